// Button and menu hints, and the developer aids that list controls and
// collect hint texts.
#include "host/core/hints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "host/core/testing/core_fixture.h"

using namespace ph;

namespace {
// The Cartridges button's table text as applyButtonHints is expected to leave it: broken at word
// boundaries into several lines joined by line feeds.
const char* kCartridgesWrapped =
    "Check if cartridges are connected.\nFirst beep is color. Low\ntone is error. Right click\nfor repeated check";
}

// Both bases are built before the members, so `hints` is bound to an existing `core` but is made
// before the constructor body adds any control.
class HintsTest : public ::testing::Test, public CoreFixture {
 protected:
  // Registers at least one control of each kind the hint code treats differently: a menu with
  // items, buttons, a check box, an up-down and a label.
  HintsTest() {
    using K = Control::Kind;
    controls().add(K::Menu, "setfile1", "Files");
    // This is the only item given a hint of its own, which the menu-select test shows in the
    // status panel.
    controls().add(K::MenuItem, "saveini1", "save_ini", "setfile1").hint = "save the settings file";
    controls().add(K::MenuItem, "btnames", "button names", "setfile1");
    // This item has no name, and the listing test expects `listMenuItems` to leave it out.
    controls().add(K::MenuItem, "", "Roller on", "setfile1");  // made at run time
    controls().add(K::Button, "btCartridges", "Cartridges");
    controls().add(K::Button, "btPrep", "prep layers");
    controls().add(K::Button, "btPlatform", "platform");
    controls().add(K::CheckBox, "cb_comm", "cb_comm");
    // The empty caption is listed as "---" by `listButtonNames`.
    controls().add(K::UpDown, "UpDown1", "");
    controls().add(K::Label, "Label3", "");
  }
  Controls& controls() { return core.controls; }
  Control& at(const char* name) { return core.controls.at(name); }
  Hints hints{core};
};

// Buttons, check boxes and up-downs get the wrapped table text with showHint on, menus get the
// text whole with showHint off, and a control missing from the table keeps an empty hint.
TEST_F(HintsTest, TableHintsAreWrappedForControlsAndWholeForMenus) {
  hints.applyButtonHints();
  EXPECT_EQ(at("btCartridges").hint, kCartridgesWrapped);
  EXPECT_TRUE(at("btCartridges").showHint);
  EXPECT_EQ(at("UpDown1").hint, "Move platform 0.5 mm up or\ndown");
  EXPECT_EQ(at("setfile1").hint, "select files");
  EXPECT_FALSE(at("setfile1").showHint);
  EXPECT_EQ(at("Label3").hint, "");  // not in the table
  EXPECT_TRUE(at("btPlatform").visible);
}

TEST_F(HintsTest, DualBoxHasItsOwnTexts) {
  // Any non-zero dualbox selects the dual-box texts, and the platform button is then hidden.
  core.s.dualbox = 1;
  hints.applyButtonHints();
  EXPECT_EQ(at("UpDown1").hint, "Move model bottom 0.5 mm\nup or down, right mouse =\nfeeder bottom");
  EXPECT_EQ(at("btPrep").hint, "setup to fill the feeder\nand model box with powder");
  EXPECT_TRUE(at("btPrep").showHint);
  EXPECT_FALSE(at("btPlatform").visible);
}

TEST_F(HintsTest, HintsFollowTheSettingAfterEveryChange) {
  // The hint refresh is deferred, so the 100 ms advance lets it run; afterwards the ParamUpdates
  // timer is expected to be off.
  core.applySettings("?printspeed=1", false);  // ButtonHints is on by default
  clock.advance(100);
  EXPECT_TRUE(at("cb_comm").showHint);
  EXPECT_FALSE(core.timers.at("ParamUpdates").enabled());

  // A hint set by hand survives a later settings text that leaves ButtonHints unchanged, so the
  // table is reapplied only when ButtonHints itself changes.
  at("cb_comm").setHint("mine", true);
  core.applySettings("?printspeed=2", false);  // unchanged setting: hints left alone
  clock.advance(100);
  EXPECT_EQ(at("cb_comm").hint, "mine");

  // Turning the setting off clears showHint on every control, and `lastButtonHints` records the
  // new value for the next comparison.
  core.applySettings("?ButtonHints=false", false);
  clock.advance(100);
  EXPECT_FALSE(at("cb_comm").showHint);
  EXPECT_FALSE(at("btCartridges").showHint);
  EXPECT_FALSE(hints.lastButtonHints);

  // Turning the setting back on writes the table text over the hand-set "mine".
  core.applySettings("?ButtonHints=true", false);
  clock.advance(100);
  EXPECT_EQ(at("cb_comm").hint, "enable or disable communication\nto ink unit");
  EXPECT_TRUE(at("cb_comm").showHint);
}

TEST_F(HintsTest, MenuHintShowsInTheSecondPanelForFiveSeconds) {
  ui.status[1] = "other";
  // btnames has no hint and the panel holds someone else's text, so it is left as it is.
  hints.menuSelectHint(&at("btnames"));  // no hint, none of ours shown: panel kept
  EXPECT_EQ(ui.status[1], "other");

  hints.menuSelectHint(&at("saveini1"));
  EXPECT_EQ(ui.status[1], "save the settings file");
  EXPECT_TRUE(hints.menuHintShown);
  // A null item means the menu closed, and the hint stays until the EndHint timer clears it 5000
  // ms later.
  hints.menuSelectHint(nullptr);  // the menu closed
  EXPECT_EQ(ui.status[1], "save the settings file");
  clock.advance(5000);
  EXPECT_EQ(ui.status[1], "");
  EXPECT_FALSE(core.timers.at("EndHint").enabled());

  // While the panel still shows our hint, choosing an item with no hint clears the panel at once
  // and stops EndHint.
  hints.menuSelectHint(&at("saveini1"));
  ui.status[1] = "save the settings file";
  hints.menuSelectHint(&at("btnames"));
  EXPECT_EQ(ui.status[1], "");
  EXPECT_FALSE(hints.menuHintShown);
  EXPECT_FALSE(core.timers.at("EndHint").enabled());
}

// Only buttons, check boxes and up-downs are listed, each as name;caption~; the menu, its items
// and the label do not appear.
TEST_F(HintsTest, ControlAndMenuLists) {
  hints.listButtonNames();
  EXPECT_EQ(log(), (std::vector<std::string>{"btCartridges;Cartridges~", "btPrep;prep layers~",
                                             "btPlatform;platform~", "cb_comm;cb_comm~", "UpDown1;---~"}));
  core.operatorLog.clear();
  // The list holds the names of menus and menu items in the order they were added.
  hints.listMenuItems();
  // The fixture's four option items come first.
  EXPECT_EQ(log(), (std::vector<std::string>{"connectcheck1", "IgnoreHopper1", "temprcontrol1", "NoColor1", "setfile1",
                                             "saveini1", "btnames"}));
}

// The expected output has one entry per function, taken from the first call with non-empty text;
// the empty call and the call indented by one space add nothing.
TEST_F(HintsTest, SethintCallsBecomeTableEntries) {
  // The process id in the name keeps parallel runs of this test from sharing a file.
  const std::string file = "sethints-" + std::to_string(getpid()) + ".cpp";
  // Binary mode keeps the CR LF endings exactly as written, so the scanner sees the carriage
  // returns.
  std::ofstream(file, std::ios::binary) << "void __fastcall TForm1::btStartClick(TObject *Sender)\r\n"
                                           "{\r\n"
                                           "  sethint(\"Start the print\");\r\n"
                                           "  sethint(\"\");\r\n"
                                           " sethint(\"one blank\");\r\n"
                                           "}\r\n"
                                           "void __fastcall TForm1::FormCreate(TObject *Sender)\r\n"
                                           "{    sethint(\"deeper\");\r\n";
  hints.listSetHintCalls(file);
  // The file is removed before the checks, so a failing expectation does not leave it behind.
  std::remove(file.c_str());
  EXPECT_EQ(log(), (std::vector<std::string>{",\"btStartClick;0~Start the print\"", ",\"FormCreate;0~deeper\""}));

  // An unreadable source gives one message box and does not ask the core to abort.
  hints.listSetHintCalls("no-such-source.cpp");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0], "cannot read from file: no-such-source.cpp");
  EXPECT_FALSE(core.abortRequested());
}

TEST_F(HintsTest, ASourceThatIsAFolderIsToldNotListedAsEmpty) {
  const std::string folder = "sethints-folder-" + std::to_string(getpid());
  // A folder opens on some systems without error, so it has to be told apart from an empty source.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  hints.listSetHintCalls(folder);
  ::rmdir(folder.c_str());
  EXPECT_EQ(ui.messages, std::vector<std::string>{"cannot read from file: " + folder + " (it is not a regular file)"});
}

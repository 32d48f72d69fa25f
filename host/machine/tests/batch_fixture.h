#pragma once
// The batch print's fixture: the print sequencer's fakes on the manual
// clock, a small hand-built job, the other subsystems' steps as recorded
// seams, and the timeline of a run (every step, burst and G-code line with
// the time it happened).
#include "host/machine/batch_print.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/machine/ink_controls.h"
#include "host/machine/tests/sequencer_fixture.h"

namespace ph {
namespace batch_test {


struct FakeSound : plat::SoundPlayer {
  std::vector<std::string> played;
  bool play(const std::string& path) override {
    played.push_back(std::filesystem::path(path).filename().string());
    return true;
  }
};

const char* const kWater = "999j7t1000,22n";
const char* const kColour = "999j7t1000,8n";
const char* const kKeepWet = "999j1000,7t2000,13n4999,19n";

// The other subsystems' steps, each as the test plays it.
struct PlayedSteps : BatchSteps {
  std::function<bool()> open, save;
  std::function<void()> skip, convertStep, homeStep, resetZStep, prepStep, dryStep, end;
  bool openModel() override { return open(); }
  void skipNextSlicing() override { skip(); }
  void convert() override { convertStep(); }
  void home() override { homeStep(); }
  void resetZ() override { resetZStep(); }
  void preparePowder() override { prepStep(); }
  void dry() override { dryStep(); }
  void endProgram() override { end(); }
  bool saveSettings() override { return save(); }
};

struct Batch : SequencerFixture {
  FakeSound sound;
  FakeInkPrint print{core};
  PlayedSteps steps;
  InkControls inkControls{core, ink, sound, print};
  BatchPrint batch{core, job, ink, marlin, motion, inkControls, seq, steps};
  std::filesystem::path previous = std::filesystem::current_path();
  // What happened, as "time what".
  std::vector<std::string> timeline;
  std::size_t inkScan = 0, gcodeScan = 0;
  bool modelOpens = true;
  bool modelConverts = true;

  Batch() {
    using K = Control::Kind;
    for (const char* n : {"btBatch", "btAllign", "btCartridges", "BurstCol", "BurstWtr"})
      core.controls.add(K::Button, n, n);
    core.controls.add(K::CheckBox, "cbkeepwet", "KeepWet").checkable = true;
    for (const char* n : {"LabBurst", "shakeLabel"}) core.controls.add(K::Label, n, "");
    core.controls.add(K::Image, "Imdrops", "").visible = false;
    addBatchPrintItems(core.controls, "pattern1", "inkjet1", "setfile1");
    batch.bindControls();
    auto record = [this](const char* what) { return [this, what] { note(what); }; };
    steps.open = [this] {
      note("open model");
      if (modelConverts) job.dmcCurrent = true;
      return modelOpens;
    };
    steps.skip = record("skip slicing");
    steps.convertStep = [this] {
      note("pattern conversion");
      job.dmcCurrent = true;
    };
    steps.homeStep = record("home");
    steps.resetZStep = [this] {
      note("Z reset");
      marlin.sendGcode("G28 Z0");
    };
    steps.prepStep = record("powder preparation");
    steps.dryStep = record("drying");
    steps.end = record("goodbye");
    steps.save = [this] {
      note("save settings");
      return true;
    };
    printSteps.onBestMatch = [this] { batch.enterBestMatch(); };
    std::filesystem::current_path(dir);
    std::fclose(std::fopen("piepkort.wav", "w"));
    core.s.xPrime = 10;
    job.dmcCurrent = false;
    writeDmc(dmcBytes({{'{', "05", "\x81\x07\x20"}, {'}', "00", ""}, {'{', "0A", "\x82\x01\x02\x30"}, {'}', "00", ""}},
                      2));
    // The alignment pattern's converted job is the same small job.
    std::filesystem::copy_file(dir + "/temp.dmc", dir + "/pattern.dmc");
    openLinks();
    t0 = clock.tickMs();
  }
  ~Batch() override { std::filesystem::current_path(previous); }
  // Cases of a table make their own fixture.
  void TestBody() override {}
  // The Marlin link's lost lines reach the sequencer and the batch, as the
  // Host wires them.
  void linesLost(const std::string& why) override {
    SequencerFixture::linesLost(why);
    batch.machineLostLines(why);
  }

  // Times count from the end of the set-up.
  std::int64_t t0 = clock.tickMs();
  void note(const std::string& what) { timeline.push_back(plat::format("%d %s", int(clock.tickMs() - t0), what)); }
  // New G-code lines and bursts go to the timeline.
  void scan() {
    collect();
    for (; gcodeScan < gcodes.size(); ++gcodeScan) note("g:" + gcodes[gcodeScan]);
    for (;;) {
      const std::size_t w = inkStream.find(kWater, inkScan), c = inkStream.find(kColour, inkScan),
                        k = inkStream.find(kKeepWet, inkScan);
      const std::size_t first = std::min({w, c, k});
      if (first == std::string::npos) break;
      note(first == w ? "water" : first == c ? "colour" : "keep-wet");
      inkScan = first + 1;
    }
  }
  void runFor(int ms) {
    scan();
    for (int t = 0; t < ms; t += 10) {
      clock.advance(10);
      scan();
    }
  }
  // The timeline up to (not including) the first entry that contains `stop`.
  std::vector<std::string> until(const std::string& stop) const {
    std::vector<std::string> out;
    for (const std::string& e : timeline) {
      if (e.find(stop) != std::string::npos) break;
      out.push_back(e);
    }
    return out;
  }
  // The time of the first entry that contains `what`; -1 when none does.
  int timeOf(const std::string& what) const {
    for (const std::string& e : timeline)
      if (e.find(what) != std::string::npos) return std::stoi(e);
    return -1;
  }
  bool happened(const std::string& what) const {
    for (const std::string& e : timeline)
      if (e.find(what) != std::string::npos) return true;
    return false;
  }
  void commandLineRun() {
    core.runMode = 'B';
    core.commandInputFile = "model.stl";
    core.markBatchPrintsModel();
  }
};

}  // namespace batch_test
}  // namespace ph

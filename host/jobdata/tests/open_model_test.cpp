// The open-model road (STL, OBJ through the mesh tools, BMP, scaling and
// wrapping), ready-made .p3d jobs and the temperature test.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/jobdata/slicer_handoff.h"
#include "platform/format.h"
#include "host/jobdata/tests/handoff_fixture.h"

using namespace ph;
using ph::test::HandoffFixture;

namespace {

struct OpenModel : HandoffFixture, ::testing::Test {
  std::vector<std::vector<std::string>> meshCalls;
  OpenModel() {
    // The fixture adds these check marks, and a disabled "View stl" button, so that tests can
    // watch an open change them.
    for (const char* n : {"scaled1", "cocooned1", "BMPlayers1"})
      core.controls.add(Control::Kind::MenuItem, n, n).checkable = true;
    core.controls.add(Control::Kind::Button, "btViewstl", "View stl").enabled = false;
  }
  // Mesh tools that write `output` in the work folder for every command.
  void meshToolsWrite(const std::string& output) {
    // Each mesh call is recorded and then writes a cube STL at `output`, so the conversion looks
    // successful to the code under test.
    steps.mesh = [this, output](const std::vector<std::string>& words) {
      meshCalls.push_back(words);
      test::writeCubeStl(at(output));
    };
  }
  // The slicer counts as started once its command line, which begins "exe: ", is logged.
  bool started() const { return logHas("exe: "); }
};

TEST_F(OpenModel, AMissingModelIsLoggedAndNothingElseHappens) {
  openFromMenu(at("gone.stl"));
  EXPECT_TRUE(logHas("no such file " + at("gone.stl")));
  EXPECT_FALSE(job.jobReady);
  EXPECT_FALSE(started());
  // A failed open leaves the job name at its default.
  EXPECT_EQ(core.s.file_name, "default");
}

TEST_F(OpenModel, CancellingTheDialogEndsTheRoad) {
  // With no file queued in ui.files, the dialog yields nothing and the open stops there.
  handoff.openModel();
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].filter,
            "stl, obj, ply and 3mf|*.stl;*.obj;*.ply;*.3mf|obj file|*.obj|stl files|*.stl|ply file|*.ply|"
            "3mf file|*.3mf|bmp files|*.bmp");
  EXPECT_TRUE(log().empty());
  EXPECT_FALSE(job.jobReady);
}

TEST_F(OpenModel, AnStlIsOpenedAndSliced) {
  const std::string model = at("Vase.stl");
  test::writeCubeStl(model);
  // An abort requested earlier is cleared by opening a model.
  core.requestAbort();
  openFromMenu(model);
  EXPECT_FALSE(core.abortRequested());
  EXPECT_TRUE(job.jobReady);
  EXPECT_TRUE(core.controls.at("btViewstl").enabled);
  EXPECT_EQ(job.jobFileName, model);
  // The job name is the model's stem; for an STL the layers repeat once.
  EXPECT_EQ(core.s.file_name, "Vase");
  EXPECT_EQ(handoff.viewerstl, model);
  EXPECT_TRUE(logHas("converting " + model + " to " + work + "/Vase.p3d"));
  EXPECT_TRUE(started());
  EXPECT_EQ(layout.djpagrepeat, 1);
}

TEST_F(OpenModel, AnObjIsConvertedByTheMeshToolsAndItsStlSliced) {
  meshToolsWrite("convertedobj.stl");
  const std::string obj = at("head scan.obj");
  test::writeBytes(obj, "v 0 0 0\n");
  openFromMenu(obj);
  ASSERT_EQ(meshCalls.size(), 1u);
  // The mesh tools get the OBJ with -O and the work folder with -D.
  EXPECT_EQ(meshCalls[0], (std::vector<std::string>{"meshkit", "-S1", "-O" + obj, "-D" + work}));
  EXPECT_TRUE(logHas("converting " + obj + " to convertedobj.stl"));
  EXPECT_EQ(core.s.file_name, "head scan");
  EXPECT_EQ(handoff.viewerstl, at("convertedobj.stl"));
  EXPECT_NE(logLine("exe: ").find("-F" + at("convertedobj.stl")), std::string::npos);
  // The slicer reads the converted STL, but the job is named after the OBJ's stem and quoted
  // because the name has a space.
  EXPECT_NE(logLine("exe: ").find("-K\"" + at("head scan.p3d") + "\""), std::string::npos);
}

TEST_F(OpenModel, AFailedObjConversionNeverSlicesAnOldConvertedFile) {
  // An earlier model's STL is in the work folder; this conversion fails.
  test::writeCubeStl(at("convertedobj.stl"));
  steps.mesh = [this](const std::vector<std::string>& words) { meshCalls.push_back(words); };
  const std::string obj = at("broken.v2.obj");
  test::writeBytes(obj, "f 1 2 3\n");
  openFromMenu(obj);
  ASSERT_EQ(meshCalls.size(), 1u);
  // The stale STL was removed before the conversion ran, so a conversion that writes nothing
  // leaves no file that could be sliced.
  EXPECT_FALSE(std::filesystem::exists(at("convertedobj.stl")));
  EXPECT_TRUE(logHas(obj + " could not be converted to convertedobj.stl; it is not sliced"));
  EXPECT_FALSE(started());
  EXPECT_EQ(ui.messages.size(), 1u);

  // An unattended run is told in the log only, and the road says it failed.
  ui.messages.clear();
  core.commandInputFile = obj;
  // Run mode 'T' answers through the log only: no message box, and openModel returns false.
  core.runMode = 'T';
  EXPECT_FALSE(handoff.openModel());
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_FALSE(started());
}

TEST_F(OpenModel, RunModeTStopsAfterTheObjConversion) {
  meshToolsWrite("a.stl");
  core.s.stlnameIsObjname = true;
  const std::string obj = at("a.obj");
  test::writeBytes(obj, "v 0 0 0\n");
  core.commandInputFile = obj;
  core.runMode = 'T';
  // In mode 'T' the conversion itself is the run's work, so openModel succeeds with the STL
  // written and nothing sliced.
  EXPECT_TRUE(handoff.openModel());  // the run's work is done
  EXPECT_TRUE(ui.dialogs.empty());
  EXPECT_EQ(meshCalls.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(at("a.stl")));
  EXPECT_FALSE(started());
}

TEST_F(OpenModel, ABitmapAsksHowOftenItsLayersRepeat) {
  const std::string bmp = at("logo.bmp");
  test::writeBytes(bmp, "BM");
  ui.inputs.push_back("3");
  openFromMenu(bmp);
  // A bitmap skips the mesh tools and goes straight to the slicer with -F, after the repeat count
  // is asked and stored.
  EXPECT_EQ(ui.prompts, std::vector<std::string>{"djpagrepeat"});
  EXPECT_EQ(layout.djpagrepeat, 3);
  EXPECT_NE(logLine("exe: ").find("-F" + bmp), std::string::npos);
}

TEST_F(OpenModel, AScaledModelIsTransformedAndWrappedBeforeSlicing) {
  meshToolsWrite("!cocooned.stl");
  std::vector<float> transform;
  steps.transform = [&](float s, float x, float y, float z, float c) { transform = {s, x, y, z, c}; };
  core.controls.at("scaled1").checked = true;
  // The five fields are scale, three rotations and the cocoon flag. Here they are logged as "S2.00
  // RX0.00 RY0.00 RZ90.00" and passed unchanged to steps.transform.
  ui.fieldAnswers.push_back({"2", "0", "0", "90", "1"});
  const std::string model = at("Bust.stl");
  test::writeCubeStl(model);
  openFromMenu(model);
  EXPECT_TRUE(logHas("S2.00 RX0.00 RY0.00 RZ90.00"));
  EXPECT_TRUE(core.controls.at("cocooned1").checked);
  EXPECT_EQ(transform, (std::vector<float>{2, 0, 0, 90, 1}));
  ASSERT_EQ(meshCalls.size(), 1u);
  // The wrapping mesh call takes the model with -F and an empty second word, unlike the OBJ
  // conversion.
  EXPECT_EQ(meshCalls[0], (std::vector<std::string>{"meshkit", "", "-F" + model, "-D" + work}));
  // The wrapped model is sliced under the opened model's name.
  EXPECT_EQ(core.s.file_name, "Bust");
  EXPECT_NE(logLine("exe: ").find("-F" + at("!cocooned.stl")), std::string::npos);

  // Wrapping that writes nothing leaves nothing to slice.
  core.operatorLog.clear();
  steps.mesh = nullptr;
  ui.fieldAnswers.push_back({"1", "0", "0", "0", "1"});
  openFromMenu(model);
  // The wrapped STL from the first open is gone before this one runs, so nothing stale is sliced
  // and the viewer gets no model.
  EXPECT_FALSE(std::filesystem::exists(at("!cocooned.stl")));
  EXPECT_FALSE(started());
  EXPECT_EQ(handoff.viewerstl, "");
}

TEST_F(OpenModel, NoColourAsksWhetherToProcessWithoutColour) {
  core.controls.at("NoColor1").checked = true;
  const std::string model = at("m.stl");
  test::writeCubeStl(model);
  // Answering Yes to the colour question sets processWithoutColor.
  ui.answers.push_back(OperatorUi::Answer::Yes);
  openFromMenu(model);
  EXPECT_EQ(ui.questions, std::vector<std::string>{"process without color?"});
  EXPECT_TRUE(handoff.processWithoutColor);
}

TEST_F(OpenModel, AHeightProfileThatFailsIsLoggedAndSlicingGoesOn) {
  core.s.powderReduce = true;
  // A failed height profile is only logged; slicing still starts.
  steps.heightProfile = [](const std::string&) { return false; };
  const std::string model = at("m.stl");
  test::writeCubeStl(model);
  openFromMenu(model);
  EXPECT_TRUE(logHas("unable to make profile from " + model));
  EXPECT_TRUE(started());
}

TEST_F(OpenModel, AHeightProfileCountsOnlyForTheModelItWasMadeFrom) {
  core.s.powderReduce = true;
  bool makes = true;
  std::vector<std::string> profiled;
  steps.heightProfile = [&](const std::string& stl) {
    profiled.push_back(stl);
    return makes;
  };
  const std::string model = at("m.stl");
  test::writeCubeStl(model);
  openFromMenu(model);
  EXPECT_EQ(profiled, std::vector<std::string>{model});
  // The profile is made once, from the opened model itself.
  EXPECT_TRUE(layout.heightProfileMade);
  // Another model whose profile fails, a missing model, a ready-made job
  // and the temperature test: none has this model's profile.
  makes = false;
  openFromMenu(model);
  EXPECT_FALSE(layout.heightProfileMade);
  struct Case {
    const char* name;
    std::function<void()> open;
    // Each case first re-makes the profile with a good open, then checks whether the other action
    // clears heightProfileMade.
    bool stillMade;  // a model that could not be opened changes nothing
  } cases[] = {
      {"missing model", [&] { openFromMenu(at("gone.stl")); }, true},
      {"without powder reduction",
       [&] {
         core.s.powderReduce = false;
         openFromMenu(model);
         core.s.powderReduce = true;
       },
       false},
      {"ready-made job",
       [&] {
         // The ready-made job ends with a fingerprint line, so it counts as finished.
         test::writeBytes(at("Ring.p3d"), "raster\x0c" "0123ABCD\r\n");
         ui.files.push_back(at("Ring.p3d"));
         handoff.openP3dFile();
       },
       false},
      {"temperature test",
       [&] {
         test::writeCubeStl(at("temprtest.stl"));
         ui.inputs.push_back("45");
         handoff.startTemperatureTest();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makes = true;
    openFromMenu(model);
    ASSERT_TRUE(layout.heightProfileMade);
    c.open();
    EXPECT_EQ(layout.heightProfileMade, c.stillMade);
  }
}

TEST_F(OpenModel, TheWallsFollowTheCocoonedCheckMark) {
  meshToolsWrite("!cocooned.stl");
  std::vector<float> transform;
  steps.transform = [&](float s, float x, float y, float z, float c) { transform = {s, x, y, z, c}; };
  const std::string model = at("m.stl");
  test::writeCubeStl(model);
  // Checked on the menu without the scale dialog: walls.
  core.controls.at("cocooned1").checked = true;
  openFromMenu(model);
  // The cocooned check mark alone gives the walls flag 1 at scale 1 with no rotation.
  EXPECT_EQ(transform, (std::vector<float>{1, 0, 0, 0, 1}));
  // The scale dialog's cocoon field sets the mark, and the walls follow it.
  core.controls.at("scaled1").checked = true;
  ui.fieldAnswers.push_back({"1.5", "0", "0", "0", "0"});
  openFromMenu(model);
  // The scale dialog's last field, 0 here, unchecks the mark and is passed on as the walls flag.
  EXPECT_FALSE(core.controls.at("cocooned1").checked);
  EXPECT_EQ(transform, (std::vector<float>{1.5f, 0, 0, 0, 0}));
}

TEST_F(OpenModel, PrepViewPreparesWithoutSlicingOnce) {
  const std::string model = at("m.stl");
  test::writeCubeStl(model);
  handoff.skipSlicing = true;
  openFromMenu(model);
  EXPECT_FALSE(started());
  // skipSlicing holds for one open only: it is cleared, so the second open slices.
  EXPECT_FALSE(handoff.skipSlicing);
  openFromMenu(model);
  EXPECT_TRUE(started());
}

TEST_F(OpenModel, ACancelledPrepViewDialogLeavesTheNextSliceAlone) {
  const std::string model = at("m.stl");
  test::writeCubeStl(model);
  handoff.skipSlicing = true;
  ui.files.push_back(std::nullopt);  // the operator cancels the dialog
  // The flag is cleared even when the dialog is cancelled, so the next open slices.
  EXPECT_FALSE(handoff.openModel());
  openFromMenu(model);
  EXPECT_TRUE(started());
}

TEST_F(OpenModel, TheFirstProgramArgumentIsOpened) {
  const std::string model = at("arg.stl");
  test::writeCubeStl(model);
  // Only the first argument is opened, without a dialog.
  handoff.programArgs = {model, "-V"};
  handoff.openCommandLineFile();
  EXPECT_TRUE(ui.dialogs.empty());
  EXPECT_EQ(core.s.file_name, "arg");
  EXPECT_TRUE(started());
}

TEST_F(OpenModel, AReadyMadeJobIsConverted) {
  steps.convert = [this] {
    ++conversions;
    job.modelFits = false;
    return ConversionOutcome::success();
  };
  test::writeBytes(at("Ring.p3d"), "raster\x0c" "0123ABCD\r\n");
  ui.files.push_back(at("Ring.p3d"));
  ui.answers.push_back(OperatorUi::Answer::No);
  handoff.openP3dFile();
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(core.s.file_name, "Ring");
  EXPECT_EQ(job.jobFileName, at("Ring.p3d"));
  EXPECT_TRUE(job.jobReady);
  // A ready-made job brings no height profile, so both ends of the profile hold 9999.
  EXPECT_EQ(layout.heightProfile[0], 9999.0f);
  EXPECT_EQ(layout.heightProfile[299], 9999.0f);
  EXPECT_TRUE(logHas("file " + at("Ring.p3d") + " fn Ring"));
  EXPECT_EQ(ui.questions, std::vector<std::string>{"model does not fit in machine, Comtinue?"});
  // Answering No to the does-not-fit question leaves the print aborted after the conversion.
  EXPECT_TRUE(core.abortRequested());
}

TEST_F(OpenModel, AReadyMadeJobTheSlicerDidNotFinishIsNotConverted) {
  // A job ending in three blanks, and an empty file, both count as unfinished: each gives one
  // message and no conversion.
  for (const std::string& end : {std::string("raster\x0c   "), std::string()}) {
    ui.messages.clear();
    test::writeBytes(at("Cut.p3d"), end);
    ui.files.push_back(at("Cut.p3d"));
    handoff.openP3dFile();
    EXPECT_EQ(conversions, 0);
    EXPECT_FALSE(job.jobReady);
    EXPECT_EQ(ui.messages, std::vector<std::string>{at("Cut.p3d") +
                                                    " is not a whole job (empty, or stopped or aborted while it was "
                                                    "sliced): not converted"});
  }
}

// The host's own pattern jobs end without a fingerprint line: the
// fingerprint only tells whether a model's slice can be reused.
TEST_F(OpenModel, AReadyMadeJobWithoutAFingerprintIsConverted) {
  int n = 0;
  // Endings without a fingerprint line, whether they end in "raster", a lowercase hex line or a
  // lone form feed, each convert; n counts the conversions and names each file.
  for (const std::string& end : {std::string("raster"), std::string("raster0123abcd\r\n"), std::string("\x0c")}) {
    ui.messages.clear();
    const std::string name = at(plat::format("allignpat%d.p3d", ++n));
    test::writeBytes(name, end);
    ui.files.push_back(name);
    handoff.openP3dFile();
    EXPECT_EQ(conversions, n);
    EXPECT_TRUE(job.jobReady);
    EXPECT_EQ(job.jobFileName, name);
    EXPECT_TRUE(ui.messages.empty());
  }
}

TEST_F(OpenModel, TheTemperatureTestSlicesItsModelAndConvertsOnTheReadyEvent) {
  core.s.startinglayer = 7;
  test::writeCubeStl(at("temprtest.stl"));
  ui.inputs.push_back("45");
  handoff.startTemperatureTest();
  // An answer of 45 sets the starting layer to 15, and the layer in force before the test, 7, is
  // saved.
  EXPECT_EQ(core.s.startinglayer, 15);
  EXPECT_EQ(handoff.savedStartingLayer, 7);
  EXPECT_TRUE(handoff.temprTestActive);
  EXPECT_EQ(core.s.file_name, "temprtest");
  EXPECT_TRUE(logHas("converting " + at("temprtest.stl") + " to " + work + "/temprtest.p3d"));
  EXPECT_TRUE(started());
  // Nothing to convert before the slicer has written the job.
  EXPECT_EQ(conversions, 0);
  // The unit codes sent end with "28,15t".
  EXPECT_EQ(unitCodes.text.substr(unitCodes.text.size() - 6), "28,15t");

  // A job the slicer did not finish is sliced again.
  core.operatorLog.clear();
  // A job whose last bytes are blanks is sliced again instead of converted.
  test::writeBytes(at("temprtest.p3d"), "job   ");
  ui.inputs.push_back("45");
  handoff.startTemperatureTest();
  EXPECT_TRUE(started());
  EXPECT_EQ(conversions, 0);

  // With the finished job in place it is converted at once; the first saved
  // starting layer stays saved.
  core.operatorLog.clear();
  test::writeBytes(at("temprtest.p3d"), "job" "89ABCDEF\r\n");
  ui.inputs.push_back("100");
  handoff.startTemperatureTest();
  // An answer of 100 gives layer 52. The saved layer is still the 7 from before the first test,
  // not 15, and the finished job is converted without the slicer.
  EXPECT_EQ(core.s.startinglayer, 52);
  EXPECT_EQ(handoff.savedStartingLayer, 7);
  EXPECT_FALSE(started());
  EXPECT_EQ(conversions, 1);

  ui.inputs.push_back("warm");
  handoff.startTemperatureTest();
  // An answer that is not a whole number is logged and the starting layer stays as it was.
  EXPECT_EQ(core.s.startinglayer, 52);
  EXPECT_TRUE(logHas("starting_temperature: not a whole number: warm"));
}

}  // namespace

namespace {

struct JobStateTest : HandoffFixture, ::testing::Test {};

TEST_F(JobStateTest, WorkFileNames) {
  core.workDir = "/tmp/";
  core.s.file_name = "Cube";
  // The .dmc always uses "temp" and the other extensions use file_name, joined directly to
  // workDir, which here ends in '/'.
  EXPECT_EQ(job.workFileName("dmc"), "/tmp/temp.dmc");
  EXPECT_EQ(job.workFileName("p3d"), "/tmp/Cube.p3d");
  job.jobFileName = "/tmp/Job.P3D";
  // Once a job file is set, the .p3d name is that file with its case kept; other extensions still
  // use file_name.
  EXPECT_EQ(job.workFileName("p3d"), "/tmp/Job.P3D");
  EXPECT_EQ(job.workFileName("stl"), "/tmp/Cube.stl");
  job.patternMode = true;
  // Pattern mode names every work file "pattern".
  EXPECT_EQ(job.workFileName("dmc"), "/tmp/pattern.dmc");
  EXPECT_EQ(job.workFileName("p3d"), "/tmp/pattern.p3d");
}

TEST_F(JobStateTest, AChangedSlicingSettingMakesTheJobStale) {
  job.jobReady = true;
  // Settings go in as "?name=value" text. Print speed leaves the job ready, while skin microns
  // makes it stale.
  core.applySettings("?printspeed=1000", false);
  EXPECT_TRUE(job.jobReady);
  core.applySettings("?skinmicrons=900", false);
  EXPECT_FALSE(job.jobReady);
}

}  // namespace

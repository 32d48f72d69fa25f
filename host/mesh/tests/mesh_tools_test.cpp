// The command interpreter, the conversion road, the parameter boxes, the
// prompts and the window's life.
#include <QImage>
#include <QPainter>

#include <sys/stat.h>

#include <filesystem>

#include "host/core/testing/file_text.h"
#include "host/mesh/tests/mesh_fixture.h"

using namespace ph;
using namespace ph::test;

namespace {

struct MeshTools_ : MeshTest {
  // A 1 x 1 square whose texture is half black, half white.
  void writeHalfTexturedSquare(const std::string& name) {
    // The left 32 of 64 columns are black, so the face's texture is not uniform; with subdivision
    // on, the square becomes more than two facets.
    QImage tex(64, 64, QImage::Format_RGB32);
    tex.fill(Qt::white);
    QPainter(&tex).fillRect(0, 0, 32, 64, Qt::black);
    ASSERT_TRUE(tex.save(QString::fromStdString(at("half.bmp")), "BMP"));
    writeText(at("half.mtl"), "newmtl t\nmap_Kd half.bmp\n");
    // One four-cornered face with a texture corner at each corner; with subdivision off it becomes
    // exactly two triangles.
    writeText(at(name),
              "mtllib half.mtl\nusemtl t\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
              "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n");
  }
};

}  // namespace

TEST_F(MeshTools_, AQuotedObjPathWithABlankAndALaterWorkFolder) {
  std::filesystem::create_directories(at("out folder"));
  writeText(at("my model.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // It is set elsewhere first, so the check below shows that -D replaced it.
  core.s.file_folder = "elsewhere";
  // The work folder is given after the model, yet the result lands in it, as the read of out
  // folder/convertedobj.stl shows.
  tools.meshCommand({"meshkit", "-O\"" + at("my model.obj") + "\"", "-D\"" + at("out folder") + "\""});
  EXPECT_EQ(core.s.file_folder, at("out folder"));
  EXPECT_TRUE(logHas("objname " + at("my model.obj")));
  EXPECT_EQ(readStl(at("out folder/convertedobj.stl")).count, 1u);
  EXPECT_TRUE(tools.skipDialogs);
}

TEST_F(MeshTools_, ScaleAndNoSubdivisionHoldForTheNextConversionOnly) {
  writeHalfTexturedSquare("a.obj");
  writeHalfTexturedSquare("b.obj");
  int call = 0;
  // The first conversion writes a.stl and the second b.stl, so each result can be checked on its
  // own.
  host.convertedName = [&call] { return std::string(call++ == 0 ? "a.stl" : "b.stl"); };
  // -S2.5 and -N apply to a.obj only; b.obj is converted with scale 1 and subdivision, as the
  // checks on maxB and b's facet count show.
  tools.meshCommand({"program", "-S2.5", "-N", "-O" + at("a.obj"), "-O" + at("b.obj")});
  const ReadStl a = readStl(at("a.stl")), b = readStl(at("b.stl"));
  ASSERT_EQ(a.facets.size(), 2u);  // no subdivision
  float maxA = 0, maxB = 0;
  for (const auto& f : a.facets) maxA = std::max({maxA, f.corner[0][0], f.corner[1][0], f.corner[2][0]});
  for (const auto& f : b.facets) maxB = std::max({maxB, f.corner[0][0], f.corner[1][0], f.corner[2][0]});
  // The square's largest x is 1, and scaling by 2.5 gives 2.5.
  EXPECT_EQ(maxA, 2.5f);
  EXPECT_EQ(maxB, 1.0f);
  EXPECT_GT(b.facets.size(), 2u);  // subdivided
  EXPECT_FALSE(tools.params.noSubdivision);
}

TEST_F(MeshTools_, OnlyTheWordMinusPSetsTheTaperedWrapping) {
  tools.meshCommand({"meshkit", "-Px"});
  EXPECT_FALSE(tools.cocoonTapered);
  // Even a first word of "-P" is not read as an option, since word 0 is always skipped.
  tools.meshCommand({"-P", "-Px"});  // word 0 is skipped
  EXPECT_FALSE(tools.cocoonTapered);
  tools.meshCommand({"meshkit", "-Px", "-P"});
  EXPECT_TRUE(tools.cocoonTapered);
}

TEST_F(MeshTools_, AFailedConversionLeavesNoStl) {
  struct Case {
    const char* obj;
    const char* says;
  } cases[] = {
      {"v 0 0 0\nv 1 0 0\nf 1 2 3\n", "model.obj line 3: vertex 3 does not exist"},
      {nullptr, "no file "},
  };
  for (const auto& c : cases) {
    // A stale output is put in place first, so a failed conversion is seen to remove it rather
    // than leave it.
    writeText(at("convertedobj.stl"), "an old model");
    core.operatorLog.clear();
    if (c.obj) writeText(at("model.obj"), c.obj);
    else std::filesystem::remove(at("model.obj"));
    EXPECT_FALSE(convert("model.obj"));
    EXPECT_FALSE(std::filesystem::exists(at("convertedobj.stl")));
    EXPECT_TRUE(logHas(c.says)) << c.says;
    EXPECT_FALSE(logHas("converted to stl"));
    // Zero progress means the progress window was closed on the failing path as well.
    EXPECT_EQ(ui.progress, 0);  // the progress window is closed
  }
}

TEST_F(MeshTools_, AnOutputThatIsNoFileIsRefusedAndStaysAsItWas) {
  namespace fs = std::filesystem;
  writeText(at("model.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  writeText(at("model.ply"),
            "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
            "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  struct Case {
    const char* output;  // convertedobj.stl takes the OBJ road, fromply.stl the PLY one
    const char* kind;
  } cases[] = {{"convertedobj.stl", "folder"},  {"convertedobj.stl", "fifo"}, {"convertedobj.stl", "link to null"},
               {"fromply.stl", "folder"},       {"fromply.stl", "fifo"},      {"fromply.stl", "link to null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + ", " + c.kind);
    const std::string out = at(c.output);
    fs::remove_all(out);
    if (std::string(c.kind) == "folder") fs::create_directory(out);  // empty: a plain remove would take it
    else if (std::string(c.kind) == "fifo") ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    else fs::create_symlink("/dev/null", out);
    core.operatorLog.clear();
    ui.messages.clear();
    // convertedobj.stl is checked through convert(), and fromply.stl through plyToStl with an
    // explicit output path.
    const bool done = std::string(c.output) == "convertedobj.stl" ? convert("model.obj")
                                                                  : tools.plyToStl(at("model.ply"), out);
    EXPECT_FALSE(done);
    // Told in the log, or in a message box by the writer.
    const std::string why = out + " (it is not a regular file)";
    EXPECT_TRUE(logHas(why) || (!ui.messages.empty() && ui.messages.back().find(why) != std::string::npos));
    // symlink_status does not follow the link, so the check sees the obstacle itself unchanged
    // rather than /dev/null.
    const fs::file_status st = fs::symlink_status(out);
    if (std::string(c.kind) == "folder") EXPECT_TRUE(fs::is_directory(st));
    else if (std::string(c.kind) == "fifo") EXPECT_TRUE(fs::is_fifo(st));
    else EXPECT_EQ(fs::read_symlink(out), "/dev/null");
    // No half-written .part file may be left beside the refused output.
    EXPECT_FALSE(fs::exists(out + ".part"));
    fs::remove_all(out);
  }
}

TEST_F(MeshTools_, TheObjParametersAreAskedInTurn) {
  // Answers are used in order, one for each prompt: mintexturearea, colmaxdist, minfacearea, then
  // brightenVtxColors.
  ui.inputs = {std::string("7"), std::string("40"), std::string(" 0.5 "), std::string("-3")};
  // Each choice takes one answer, as the ui.choices list below records: 1 changes SizerPass from
  // No to Yes and 0 keeps it. ignoreVtxColors is changed twice back to No, and -1 on
  // obj_file_is_Inside_Out ends the choices.
  ui.choiceAnswers = {1, 0, 0, 1, 1, 0, -1};
  tools.askObjToStlParameters();
  EXPECT_EQ(ui.prompts, (std::vector<std::string>{"mintexturearea", "colmaxdist", "minfacearea", "brightenVtxColors"}));
  EXPECT_EQ(tools.params.mintexturearea, 7);
  // The distance is stored squared: an answer of 40 gives 40 * 40 = 1600.
  EXPECT_EQ(tools.params.colmaxdist, 1600);
  // Blanks around " 0.5 " are accepted.
  EXPECT_EQ(tools.params.minfacearea, 0.5f);
  EXPECT_EQ(tools.state.options.brightenVtxColors, -3);
  // SizerPass: No, Change shows Yes, OK keeps it.
  EXPECT_EQ(ui.choices, (std::vector<std::string>{"SizerPass = No", "SizerPass = Yes", "ignoreTexture = No",
                                                   "ignoreVtxColors = No", "ignoreVtxColors = Yes",
                                                   "ignoreVtxColors = No", "obj_file_is_Inside_Out = No"}));
  EXPECT_TRUE(tools.state.options.SizerPass);
  EXPECT_FALSE(tools.state.options.ignoreVtxColors);

  // The distance is shown as its root; a malformed answer stops the asking.
  ui.prompts.clear();
  ui.choices.clear();
  // A cancel on the first prompt keeps 7, and "4x" is refused, so colmaxdist stays 1600 and no
  // prompts or choices follow.
  ui.inputs = {std::nullopt, std::string("4x")};
  tools.askObjToStlParameters();
  EXPECT_EQ(tools.params.mintexturearea, 7);
  EXPECT_EQ(tools.params.colmaxdist, 1600);
  EXPECT_TRUE(logHas("colmaxdist: '4x' is not a whole number"));
  EXPECT_EQ(ui.prompts.size(), 2u);
  EXPECT_TRUE(ui.choices.empty());
}

TEST_F(MeshTools_, ScaleAndRotationOfTheWrapping) {
  // The scale is asked in percent: 50 becomes 0.5.
  ui.inputs = {std::string("50")};
  tools.askCocoonScale();
  EXPECT_EQ(tools.cocoonScale, 0.5f);
  std::vector<std::string> shown;
  struct Recorder : FakeUi {};
  ui.inputs = {std::nullopt};
  tools.askCocoonScale();
  EXPECT_EQ(tools.cocoonScale, 0.5f);  // cancel keeps it

  // These are the x, y and z angles; "x" is not a number, so the z rotation stays 0 and the
  // refusal is logged.
  ui.inputs = {std::string("10"), std::string(" -2.5"), std::string("x")};
  tools.askCocoonRotation();
  EXPECT_EQ(tools.cocoonRotX, 10.0f);
  EXPECT_EQ(tools.cocoonRotY, -2.5f);
  EXPECT_EQ(tools.cocoonRotZ, 0.0f);
  EXPECT_TRUE(logHas("zrotate: 'x' is not a number"));
}

TEST_F(MeshTools_, FilePromptsGiveTheDefaultAndRaiseTheAbortOnCancel) {
  // The first dialog is cancelled and the second returns a chosen file.
  ui.files = {std::nullopt, std::string("/x/chosen.stl")};
  EXPECT_EQ(tools.askInputFile("stlfile", "/data/in.stl"), "/data/in.stl");
  EXPECT_TRUE(tools.state.meshAbortRequested());
  ASSERT_EQ(ui.dialogs.size(), 1u);
  // The filter is built from the prompt's name and the default's extension, the title shows the
  // previous value, and the dialog opens in the default's folder.
  EXPECT_EQ(ui.dialogs[0].filter, "stlfile = stl - file|*.stl");
  EXPECT_EQ(ui.dialogs[0].title, "stlfile (was /data/in.stl)");
  EXPECT_EQ(ui.dialogs[0].folder, "/data");
  // The flag is cleared here, so the check after askOutputFile shows that a chosen file does not
  // set it.
  tools.state.clearMeshAbort();
  EXPECT_EQ(tools.askOutputFile("result", "out.obj"), "/x/chosen.stl");
  EXPECT_FALSE(tools.state.meshAbortRequested());
  // Here the filter takes its extension from the default "out.obj", not from the file that was
  // chosen.
  EXPECT_EQ(ui.dialogs[1].filter, "result(obj)|*.obj");
}

TEST_F(MeshTools_, TheAbortButtonAndTheHostAbortSetTheFlag) {
  tools.controls.at("Button4").click();
  EXPECT_TRUE(tools.state.meshAbortRequested());
  tools.state.clearMeshAbort();
  tools.abortMeshTools();
  EXPECT_TRUE(tools.state.meshAbortRequested());
}

TEST_F(MeshTools_, TheRingCaptureButtonStartsHidden) {
  EXPECT_FALSE(tools.controls.at("Button2").visible);
}

TEST_F(MeshTools_, ClosingAppendsTheMemoOnlyToAnExistingLog) {
  tools.windowLog.addLine("tool line");
  // With no meshkit.log present, closing creates none.
  tools.appendLogAtClose();
  EXPECT_FALSE(std::filesystem::exists(at("meshkit.log")));
  writeText(at("meshkit.log"), "before\r\n");
  tools.appendLogAtClose();
  // The window's lines are appended right after the existing text, with no line break added after
  // "tool line".
  EXPECT_EQ(readAll(at("meshkit.log")), "before\r\ntool line");
  EXPECT_TRUE(logHas("close meshkit"));
}

TEST_F(MeshTools_, TheSecondMenuEntryShowsTheLogInTheToolsWindow) {
  bool shown = false;
  // This hook stands in for the window's show; whatever it logs counts as logged while the window
  // is open.
  tools.showWindow = [&] {
    shown = true;
    core.memoPrintf("inside");
  };
  tools.showMeshWindowWithItsLog();
  EXPECT_TRUE(shown);
  ASSERT_EQ(tools.windowLog.lines().size(), 1u);
  EXPECT_EQ(tools.windowLog.lines()[0], "inside");
  // Once the window is shut, lines go to the operator log and no longer to windowLog.
  core.memoPrintf("after");
  EXPECT_EQ(log().back(), "after");

  host.jobFile = "bust.stl";
  ui.answers = {FakeUi::Answer::Yes};
  // The job file's name is put into the question.
  tools.askRecalculateNormals();
  EXPECT_EQ(ui.questions.back(), "are you sure you want to recalculate normals in bust.stl");
}

// The window's memo shows a copy: the operator log keeps every line logged
// while the window is open, a provisional one taken back from both.
TEST_F(MeshTools_, LinesLoggedWhileTheWindowIsOpenStayInTheOperatorLogAndTheWindowShowsThem) {
  for (auto open : {&MeshTools::showMeshWindow, &MeshTools::showMeshWindowWithItsLog}) {
    tools.windowLog.clear();
    // A line starting with %o is provisional: the next line logged replaces it.
    core.memoPrintf("%obefore");
    tools.showWindow = [&] {
      core.memoPrintf("tool message");
      core.memoPrintf("%o12 percent");
      core.memoPrintf("layer 7");
    };
    // The count includes the provisional "before", which sits at index before - 1.
    const std::size_t before = log().size();
    (tools.*open)();
    EXPECT_EQ(tools.windowLog.lines(), (std::vector<std::string>{"tool message", "layer 7"}));
    const auto lines = log();
    // From before - 1 on, the log holds only "tool message" and "layer 7": each of them replaced
    // the provisional line logged just before it.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + long(before) - 1, lines.end()),
              (std::vector<std::string>{"tool message", "layer 7"}));
    core.memoPrintf("after");
    EXPECT_EQ(log().back(), "after");
    EXPECT_EQ(tools.windowLog.lines().size(), 2u);
  }
}

TEST_F(MeshTools_, TheLightingModeBakesLightsIntoTextureCopies) {
  // Two lights: a red one from above and a dim one from the side.
  writeText(at("lights.mtl"), "newmtl up\nKd 1 0 0\nnewmtl side\nKd 0.2 0.2 0.2\n");
  writeText(at("lights.obj"),
            "mtllib lights.mtl\nv 0 0 5\nv 1 0 5\nv 0 1 5\nv 5 0 0\nv 5 1 0\nv 5 0 1\n"
            "usemtl up\nf 1 2 3\nusemtl side\nf 4 5 6\n");
  QImage tex(16, 16, QImage::Format_RGB32);
  tex.fill(QColor(128, 128, 128));
  ASSERT_TRUE(tex.save(QString::fromStdString(at("skin.jpg")), "JPG"));
  writeText(at("hfd7.mtl"), "newmtl s\nmap_Kd skin.jpg\n");
  writeText(at("hfd7.obj"),
            "mtllib hfd7.mtl\nusemtl s\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
  // In lighting mode lights.obj supplies the lights and hfd7.obj the textured model; each light's
  // logged position equals the first vertex of its face.
  tools.meshCommand({"meshkit", "-X"});
  EXPECT_TRUE(logHas("side 5.00,0.00,0.00"));
  EXPECT_TRUE(logHas("up 0.00,0.00,5.00"));
  // The lighting mode sets mintexturearea to 10000 and turns on saveTextures.
  EXPECT_EQ(tools.params.mintexturearea, 10000);
  EXPECT_TRUE(tools.state.saveTextures);
  // The lit texture is written as a copy beside the original, which stays in place.
  ASSERT_TRUE(std::filesystem::exists(at("skin_a.jpg")));
  EXPECT_TRUE(logHas("converted to stl with 1 faces"));
}

TEST_F(MeshTools_, LightsBeyondTheTableAreLeftOut) {
  std::string mtl, obj = "mtllib l.mtl\n";
  for (int i = 0; i < 22; ++i) {
    mtl += "newmtl m" + std::to_string(i) + "\nKd 1 1 1\n";
    // Relative indices -3 -2 -1 name the three vertices just written; the first vertex's x is i +
    // 1, so every material's face lies in a different place.
    obj += "v " + std::to_string(i + 1) + " 0 0\nv 0 1 0\nv 0 0 1\nusemtl m" + std::to_string(i) + "\nf -3 -2 -1\n";
  }
  writeText(at("l.mtl"), mtl);
  writeText(at("lights.obj"), obj);
  tools.meshCommand({"meshkit", "-X"});
  // 22 materials exceed the table of 20; the extra ones are reported and left out, and the run
  // still goes on to look for hfd7.obj.
  EXPECT_TRUE(logHas("lights.obj: more than 20 materials; the rest make no light"));
  EXPECT_TRUE(logHas("no file " + at("hfd7.obj")));
}

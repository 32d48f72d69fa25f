// Tools that write several files put them in place only when all are
// whole: at any moment of a run (here: each line it logs, where a kill
// could come) the files of the run before are as they were and no file of
// another name is beside them.
#include "host/scantools/tests/texture_test_fixture.h"

namespace ph::test {
namespace {

// Checks the folder at every change of the log while it is attached.
struct FolderWatch : OperatorLog::View {
  std::function<void()> check;
  int checks = 0;
  void lineAdded(const std::string&) override { run(); }
  void lastLineChanged(const std::string&) override { run(); }
  void lastLineRemoved() override { run(); }
  void cleared() override {}
  void run() {
    ++checks;
    check();
  }
};

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> n;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

class RunFilesTest : public TextureTest {
 protected:
  FolderWatch watch;
  // Runs `run` with the earlier `outputs` in place, checking at each log
  // change that they are as they were (or, once one is replaced, that it is
  // the last named) and that nothing else is in the folder.
  void watchRun(const std::vector<std::string>& outputs, const std::string& placedLast, const std::function<bool()>& run) {
    for (const std::string& o : outputs) writeText(at(o), "earlier " + o);
    const std::vector<std::string> names = namesIn(dir);
    watch.check = [&] {
      EXPECT_EQ(namesIn(dir), names);
      // The one named last may be new only when all others are.
      bool allNew = true;
      for (const std::string& o : outputs)
        if (o != placedLast && readAll(at(o)) == "earlier " + o) allNew = false;
      if (!allNew) EXPECT_EQ(readAll(at(placedLast)), "earlier " + placedLast);
    };
    core.operatorLog.setView(&watch);
    EXPECT_TRUE(run());
    core.operatorLog.setView(nullptr);
    EXPECT_GT(watch.checks, 0);
    EXPECT_EQ(namesIn(dir), names);
    for (const std::string& o : outputs) EXPECT_NE(readAll(at(o)), "earlier " + o) << o;
  }
};

TEST_F(RunFilesTest, TheDepthImportPlacesItsThreeFilesTogether) {
  QImage pic(500, 640, QImage::Format_RGB32);
  for (int y = 0; y < 640; ++y)
    for (int x = 0; x < 500; ++x) pic.setPixelColor(x, y, x < 280 ? QColor(255, 255, 255) : QColor(255, 0, 0));
  ASSERT_TRUE(pic.save(QString::fromStdString(at("scan.bmp")), "BMP"));
  watchRun({"frombmp.stl", "scan.mtl", "scan.obj"}, "scan.obj", [&] { return tex.images.depthPictureToObj(at("scan.bmp")); });
}

TEST_F(RunFilesTest, TheHeadTexturePlacesItsObjOnlyWithItsPictureAndMtl) {
  std::string obj;
  const int segments = 12;
  for (int i = 0; i < segments; ++i) {
    const double a = 2 * std::numbers::pi * i / segments;
    for (double y : {0.0, 10.0}) obj += plat::format("v %.6f %.6f %.6f\n", 5 * std::sin(a), y, 5 * std::cos(a));
  }
  for (int i = 0; i < segments; ++i) {
    const int a0 = 2 * i + 1, a1 = a0 + 1, b0 = 2 * ((i + 1) % segments) + 1, b1 = b0 + 1;
    obj += plat::format("f %d %d %d\nf %d %d %d\n", a0, b0, a1, b0, b1, a1);
  }
  writeText(at("cyl.obj"), obj);
  watchRun({"head.jpg", "head.mtl", "head.obj"}, "head.obj",
           [&] { return tex.head.headTexture(at("cyl.obj"), "head", {0, 0, 0}, {0, 10, 0}); });
}

}  // namespace
}  // namespace ph::test

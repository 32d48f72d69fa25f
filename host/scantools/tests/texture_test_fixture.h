/*
 * Shared by the texture and image tool tests. The text helpers split and count lines, and
 * readPicture fails the test when a picture cannot be loaded. FakeView stands in for the mesh
 * window: it counts and records what the tools show and returns scripted colour and clipboard
 * answers. TextureTest points the mesh tools' view at its FakeView and attaches the texture tools'
 * menus, so each test gets both wired.
 */
#pragma once
// What the texture and image tool tests share: file helpers, a recording
// window and the fixture with the tools attached.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

#include "host/core/bitmaps.h"
#include "host/core/jpeg_io.h"
#include "host/core/paths.h"
#include "host/core/testing/file_text.h"
#include "host/mesh/obj_to_stl.h"
#include "host/mesh/tests/mesh_fixture.h"
#include "host/mesh/tests/stl_files.h"
#include "host/scantools/image_tools.h"
#include "host/scantools/texture_geometry.h"
#include "host/scantools/texture_tools.h"

namespace ph::test {

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

inline int countPrefix(const std::string& text, const std::string& prefix) {
  int n = 0;
  // Counts the lines that begin with the prefix; "vn" also matches "vn " lines only, never "v ".
  for (const auto& l : linesOf(text)) n += l.starts_with(prefix);
  return n;
}

// A failed load records the failure but still returns the null image, so the caller's later checks
// run on an empty picture.
inline QImage readPicture(const std::string& path) {
  QImage img;
  EXPECT_TRUE(loadPicture(img, path)) << path;
  return img;
}

// A recording window: what the tools showed, and scripted answers.
struct FakeView : MeshWindowView {
  int imageChanges = 0, pauses = 0, closed = 0;
  std::vector<std::pair<int, std::string>> previewsShown;
  std::vector<int> previewsClosed;
  // When left empty, chooseColour answers as if no colour was chosen.
  std::optional<int> colour;
  std::optional<QImage> clipboard;
  QImage lastPreview;
  void imageChanged() override { ++imageChanges; }
  // Only the slot, the caption and the last picture are kept; the flag is ignored.
  void showPreview(int slot, const QImage& p, const std::string& caption, bool) override {
    previewsShown.push_back({slot, caption});
    lastPreview = p;
  }
  void closePreview(int slot) override { previewsClosed.push_back(slot); }
  std::optional<int> chooseColour(int) override { return colour; }
  std::optional<QImage> clipboardBitmap() override { return clipboard; }
  void pause(int) override { ++pauses; }
  void closeWindow() override { ++closed; }
};

class TextureTest : public MeshTest {
 protected:
  // view is declared before tex and the body runs after both are built, so the tools see this view
  // from their first use.
  TextureTest() {
    tools.view = &view;
    tex.attachMenus(tools.controls);
  }
  std::string logText() const {
    std::string all;
    for (const std::string& l : core.operatorLog.lines()) all += l + "\n";
    return all;
  }
  FakeView view;
  TextureTools tex{core, tools};
};

}  // namespace ph::test

// The "dsp p3d" layer preview and the white-shift pattern made from it, on
// hand-built jobs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "conversion_fixture.h"
#include "host/core/bitmaps.h"
#include "host/jobdata/layer_preview.h"
#include "host/jobdata/patterns.h"
#include "pattern_reading.h"

namespace ph::testing {
namespace {

// Every layer in these hand-built jobs begins with this marker, so twoLayers, which uses it twice,
// holds exactly two layers.
const std::string kMarker = "\x1b*r1A\x1b*b2M\x1b*b";

// A plane with dots at the given x, as count, code and PackBits bytes.
std::string plane(std::initializer_list<int> xs, char code) {
  // Bits are set most significant first: x 10 lands in byte 1 with mask 0x80 >> 2 = 0x20, and x 20
  // lands in byte 2 with mask 0x08.
  std::vector<std::uint8_t> bytes;
  for (int x : xs) {
    // The vector grows to reach byte x / 8, so the xs may come in any order.
    if (bytes.size() <= std::size_t(x / 8)) bytes.resize(std::size_t(x / 8) + 1);
    bytes[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
  }
  // A plane with no dots is written as its code alone, with no count and no bytes, like the bare
  // "v" planes in twoLayers.
  if (bytes.empty()) return std::string(1, code);
  const std::string packed = packBits(bytes);
  // The count is the decimal length of the PackBits output, not of the unpacked row.
  return std::to_string(packed.size()) + code + packed;
}

// Members are built in declaration order, so preview exists before patterns takes a reference to
// it; both share the rig's core and job.
struct PreviewRig : ConversionRig {
  // The pattern print is not what these tests look at: nothing starts.
  struct Printer : PatternPrinter {
    bool startPatternPrint() override { return false; }
  } printer;
  LayerPreview preview{core, job};
  Patterns patterns{core, job, preview, printer};
  PreviewRig() { job.patternMode = true; }  // the job is "pattern.p3d"
  // The stream is a temporary that overwrites the job at p3dPath() and is closed at the end of the
  // statement, before any reader opens the file.
  void writeJob(const std::string& bytes) const { std::ofstream(p3dPath(), std::ios::binary) << bytes; }
  int at(int x, int y) const { return pixelAt(preview.picture(), x, y); }
  // Setting pageRequest before showLayer picks the layer without the "page" prompt that the
  // AskedPage test answers.
  bool show(int page) {
    preview.pageRequest = page;
    return preview.showLayer();
  }
};

// Layer 0: three rows skipped, then water at 10, cyan 11, magenta 12,
// yellow 13 and all four at 20. Layer 1: cyan at 30 in its first row.
std::string twoLayers() {
  // Each row ends with its fourth plane written as 'w', and a layer's last plane is written as
  // 'W'; "3y" is why every layer-0 dot appears on row 3.
  return "head" + kMarker + "3y" + plane({10, 20}, 'v') + plane({11, 20}, 'v') + plane({12, 20}, 'v') +
         plane({13, 20}, 'w') + "0W" + kMarker + "v" + plane({30}, 'v') + "vW" + "tail";
}

TEST(LayerPreview, EachPlaneDarkensItsDot) {
  struct Case {
    const char* what;
    int page;
    bool blackPrint;
    int water, cyan, magenta, yellow, all;
  };
  // Each case's expected colours come from one water, cyan, magenta and yellow dot plus a dot
  // where all four fall together. Page 10000 still shows layer 0, but its water is left white, so
  // the all-inks dot stops at 0x0F0F0F instead of black. With black printing, only the cyan plane
  // leaves a mark, and it prints as grey.
  const Case cases[] = {
      {"inks", 0, false, 0xF0F0F0, 0xFFFF0F, 0xFF0FFF, 0x0FFFFF, 0x000000},
      {"water left white", 10000, false, 0xFFFFFF, 0xFFFF0F, 0xFF0FFF, 0x0FFFFF, 0x0F0F0F},
      {"black printing", 0, true, 0xFFFFFF, 0xF0F0F0, 0xFFFFFF, 0xFFFFFF, 0xF0F0F0},
  };
  for (const Case& c : cases) {
    PreviewRig t;
    t.writeJob(twoLayers());
    t.core.s.blackPrint = c.blackPrint;
    ASSERT_TRUE(t.show(c.page));
    EXPECT_EQ(t.preview.page(), 0) << c.what;
    // The picture is 900 by 1000 whatever the job holds.
    EXPECT_EQ(t.preview.picture().size(), QSize(900, 1000));
    EXPECT_EQ(t.at(10, 3), c.water) << c.what;
    EXPECT_EQ(t.at(11, 3), c.cyan) << c.what;
    EXPECT_EQ(t.at(12, 3), c.magenta) << c.what;
    EXPECT_EQ(t.at(13, 3), c.yellow) << c.what;
    EXPECT_EQ(t.at(20, 3), c.all) << c.what;
    // Row 2 stays white because the three skipped rows put the first dots on row 3.
    EXPECT_EQ(t.at(10, 2), 0xFFFFFF) << c.what;
    EXPECT_EQ(t.at(30, 0), 0xFFFFFF) << c.what << ": layer 1 is not shown";
    // Each fresh rig has shown exactly one bitmap.
    EXPECT_EQ(t.ui.bitmapsShown, 1);
  }
}

TEST(LayerPreview, AskedPageAndAccumulateMode) {
  PreviewRig t;
  t.writeJob(twoLayers());
  // "20001" answers the page prompt: it selects layer 1 and also turns on accumulate mode.
  t.ui.inputs = {"20001"};
  ASSERT_TRUE(t.preview.showLayer());
  EXPECT_EQ(t.ui.prompts.back(), "page");
  EXPECT_TRUE(t.preview.accumulate);
  EXPECT_EQ(t.preview.page(), 1);
  EXPECT_EQ(t.at(30, 0), 0xFFFF0F);
  // The next layer shown is laid over the ones before.
  ASSERT_TRUE(t.show(0));
  EXPECT_EQ(t.at(30, 0), 0xFFFF0F);
  EXPECT_EQ(t.at(11, 3), 0xFFFF0F);
  // The window is given the same picture that the preview holds.
  EXPECT_EQ(t.ui.lastBitmap.pixel(30, 0), t.preview.picture().pixel(30, 0));

  PreviewRig r;
  r.writeJob(twoLayers());
  // armAccumulate sets the mode without any page being shown.
  r.preview.armAccumulate();
  EXPECT_TRUE(r.preview.accumulate);
}

TEST(LayerPreview, PageKeysInTheWindowStepThroughTheLayers) {
  PreviewRig t;
  t.writeJob(twoLayers());
  ASSERT_TRUE(t.show(0));
  ASSERT_TRUE(t.ui.bitmapStepper);
  const int shown = t.ui.bitmapsShown;
  // The stepper is the callback that the window's page keys call; +1 moves to the next layer.
  t.ui.bitmapStepper(1);
  EXPECT_EQ(t.preview.page(), 1);
  EXPECT_EQ(t.at(30, 0), 0xFFFF0F);  // layer 1's cyan dot
  t.ui.bitmapStepper(-1);
  t.ui.bitmapStepper(-1);  // nothing before the first layer
  EXPECT_EQ(t.preview.page(), 0);
  EXPECT_EQ(t.at(11, 3), 0xFFFF0F);
  // The count rises by three because the -1 at layer 0 still redraws layer 0.
  EXPECT_EQ(t.ui.bitmapsShown, shown + 3);
  EXPECT_EQ(t.ui.prompts.size(), 0u);  // no question asked on the way
}

TEST(LayerPreview, ThePictureWindowsTitleNamesTheLayerShown) {
  PreviewRig t;
  t.writeJob(twoLayers());
  ASSERT_TRUE(t.show(0));
  EXPECT_EQ(t.ui.lastBitmapTitle, "layer 0");
  t.ui.bitmapStepper(1);
  EXPECT_EQ(t.ui.lastBitmapTitle, "layer 1");
}

TEST(LayerPreview, DamagedOrMissingLayersStopWithALogLine) {
  struct Case {
    const char* what;
    std::string bytes;
    int page;
    const char* logged;
  };
  // A damaged job has a plane claiming 50 bytes with only two left in the file, or a count far
  // beyond a row. In both cases, and for a page the job lacks, show still returns true and only
  // logs.
  const Case cases[] = {
      {"a plane past the file's end", kMarker + plane({10}, 'v') + "50v\x01\x80", 0, "the file ends inside row 0"},
      {"an oversized plane", kMarker + "99999999v", 0, "a plane row of"},
      {"no such layer", twoLayers(), 5, "the job has no layer 5"},
  };
  for (const Case& c : cases) {
    PreviewRig t;
    t.writeJob(c.bytes);
    EXPECT_TRUE(t.show(c.page)) << c.what;
    EXPECT_TRUE(t.logHas(c.logged)) << c.what;
  }
  PreviewRig t;
  t.writeJob(kMarker + plane({10}, 'v') + "50v\x01\x80");
  t.show(0);
  // The dot drawn before the damaged plane stays in the picture.
  EXPECT_EQ(t.at(10, 0), 0xF0F0F0) << "what came before the damage is shown";
}

TEST(LayerPreview, StopsAtThePicturesLastRow) {
  PreviewRig t;
  // Skipping 998 rows leaves only rows 998 and 999 inside the picture; the three rows after them
  // must be dropped without error.
  std::string bytes = kMarker + "998y";
  for (int r = 0; r < 5; ++r) bytes += plane({899, 5}, 'v') + "vvw";
  t.writeJob(bytes + "W");
  ASSERT_TRUE(t.show(0));
  // x 899 is the picture's last column.
  EXPECT_EQ(t.at(899, 998), 0xF0F0F0);
  EXPECT_EQ(t.at(5, 999), 0xF0F0F0);
}

TEST(LayerPreview, AJobThatDoesNotOpenIsToldAndTheViewerClosesOnItsTimer) {
  PreviewRig t;
  // No job has been written, so the open fails and the operator is shown a message.
  EXPECT_FALSE(t.show(0));
  ASSERT_FALSE(t.ui.messages.empty());
  EXPECT_NE(t.ui.messages.back().find("cannot read from file"), std::string::npos);

  // After 1000 ms the "endbForm" timer closes the viewer once and disables itself, so 5000 ms more
  // close nothing else.
  t.core.timers.at("endbForm").start();
  t.clock.advance(1000);
  EXPECT_EQ(t.ui.bitmapsClosed, 1);
  EXPECT_FALSE(t.core.timers.at("endbForm").enabled());
  t.clock.advance(5000);
  EXPECT_EQ(t.ui.bitmapsClosed, 1);
}

TEST(WhiteShifts, WritesFortyFourSlantedPagesOfTheJob) {
  PreviewRig t;
  // Page 0: cyan at (50, 120), water at (300, 130); cyan at (60, 300) lies
  // below the rows the pattern takes.
  std::string bytes = kMarker + "120y" + "v" + plane({50}, 'v') + "vw" + "9y" + plane({300}, 'v') + "vvw" + "169y" +
                      "v" + plane({60}, 'v') + "vW";
  t.writeJob(bytes + kMarker + "0W");
  t.patterns.makeWhiteShiftJob();
  EXPECT_EQ(t.preview.pageRequest, -1);
  const auto layers = readPatternLayers(
      [&] {
        std::ifstream in(t.dir + "/blok123ww.p3d", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }());
  // Every layer is checked for 136 rows, the rows from 117 through 252, which is why row 300 is
  // left out.
  ASSERT_EQ(layers.size(), 44u);
  std::set<std::tuple<int, int, int>> dots;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    ASSERT_EQ(layers[l].rows.size(), 136u);
    for (int y = 0; y < 136; ++y)
      for (int p = 0; p < 4; ++p)
        for (int x = 0; x < 900; ++x)
          if (dotAt(layers[l].rows[std::size_t(y)].planes[std::size_t(p)], x)) dots.insert({int(l) * 10 + p, x, y});
  }
  // Cyan as it stands (row 120 - 117); water read 2 dots up and left of
  // where it is written (s = -2 around x 300).
  EXPECT_EQ(dots, (std::set<std::tuple<int, int, int>>{{1, 50, 3}, {0, 302, 15}}));
}

TEST(WhiteShifts, WithoutAJobNothingIsWritten) {
  PreviewRig t;
  t.patterns.makeWhiteShiftJob();
  // With no job to read, no output file is created and pageRequest is left at -1.
  EXPECT_FALSE(std::filesystem::exists(t.dir + "/blok123ww.p3d"));
  EXPECT_EQ(t.preview.pageRequest, -1);
}

}  // namespace
}  // namespace ph::testing

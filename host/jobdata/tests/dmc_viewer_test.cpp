// The decoder's edge cases, the "pr dmc" viewer on converted and damaged
// jobs, and the print simulation on the manual clock.
#include "host/jobdata/dmc_viewer.h"

#include <gtest/gtest.h>

#include <QImage>

#include "conversion_fixture.h"
#include "host/core/bitmaps.h"
#include "tools_fixture.h"

namespace ph::testing {
namespace {

// ---- decoder ----

struct DecodeCase {
  const char* name;
  std::vector<std::uint8_t> data;
  std::vector<std::vector<std::pair<int, int>>> columns;  // (byte, value) of each column's non-zero bytes
};

// Walks the 54 bytes of a column and keeps the index and value of each non-zero byte, so an empty
// column gives an empty list and each case can state its columns compactly.
std::vector<std::pair<int, int>> nonZero(const Column& c) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < 54; ++i)
    if (c[std::size_t(i)]) out.emplace_back(i, c[std::size_t(i)]);
  return out;
}

TEST(DmcDecoderCases, DecodeToTheirColumns) {
  // The 0xBC code is followed by the values 1 to 60; the case expects a single column holding only
  // the first 54 of them, byte i holding i + 1, as first54 builds below.
  std::vector<std::uint8_t> sixty{0xBC};
  for (int i = 1; i <= 60; ++i) sixty.push_back(std::uint8_t(i));
  std::vector<std::pair<int, int>> first54;
  for (int i = 0; i < 54; ++i) first54.emplace_back(i, i + 1);
  // In the digits case, literal 4 and 53 zeros (0x35) complete column 0; 0x80 opens a new zero
  // count, 0x22 then 0x02 gives 34 + 2 * 64 = 162 zeros, exactly three empty columns of 54;
  // literal 5 and 53 zeros then make the fifth column.
  const DecodeCase cases[] = {
      {"one literal zero and 53 zeros: one empty column", {0x81, 0x00, 0x35}, {{}}},
      {"0xBC reads 60 bytes over the middle of the window", sixty, {first54}},
      {"0xBD, 0xBE read no byte", {0xBD, 0xBE, 0x81, 0x07, 0x35}, {{{0, 7}}}},
      {"unchanged bytes after a reset are zeros", {0x81, 0x09, 0x75}, {{{0, 9}}}},
      {"zero-run digits: 34 + 2 * 64, least significant first", {0x81, 0x04, 0x35, 0x80, 0x22, 0x02, 0x81, 0x05, 0x35},
       {{{0, 4}}, {}, {}, {}, {{0, 5}}}},
  };
  CoreFixture f;
  for (const auto& c : cases) {
    const auto cols = decodeStretch(f.core, c.data);
    // Sizes are checked first with ASSERT so the loop below never indexes past either list.
    ASSERT_EQ(cols.size(), c.columns.size()) << c.name;
    for (std::size_t i = 0; i < cols.size(); ++i) EXPECT_EQ(nonZero(cols[i]), c.columns[i]) << c.name << " column " << i;
  }
}

// Bytes from memory, for stepping the decoder by hand.
struct BytesIn : DmcByteSource {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  bool readDataByte(std::uint8_t& b) override {
    // Returning false once every byte is consumed is how the decoder sees its data run out.
    if (at >= bytes.size()) return false;
    b = bytes[at++];
    return true;
  }
  int readDataBytes(std::uint8_t* dst, int n) override {
    // Stops early at the end, so the count returned is what was really copied and a short read
    // shows.
    int got = 0;
    while (got < n && readDataByte(dst[got])) ++got;
    return got;
  }
  long long dataPosition() const override { return (long long)at; }
};

TEST(DmcDecoderCases, CombinedCodeAtTheEndOfAHalfStopsThereAndRunsOnInTheNext) {
  BytesIn in;
  // 0xB5 is 0x80 + 53, a literal block, so the 53 bytes of 0x20 that follow fill bytes 0 to 52 of
  // the first column.
  in.bytes = {0xB5};
  for (int i = 0; i < 53; ++i) in.bytes.push_back(0x20);
  in.bytes.insert(in.bytes.end(), {0xC5, 0x11, 0x31, 0xBF});
  DmcDecoder d;
  d.resetDecoder(0, 64);
  d.startDecoding();
  d.decodeDmcStep(in);  // the 53 literals
  EXPECT_FALSE(d.columnReady());
  // The single literal of 0xC5 lands in byte 53, the last of 54, so the column completes there
  // while the code's 5 unchanged bytes are held for the next one.
  d.decodeDmcStep(in);  // 0xC5: its literal ends the half, 5 unchanged bytes wait
  ASSERT_TRUE(d.columnReady());
  EXPECT_FALSE(d.columnEmpty());
  EXPECT_EQ(d.completedColumn()[53], 0x11);
  EXPECT_EQ(d.pendingUnchanged(), 5);
  // The held 5 unchanged bytes go into the new column, leaving it 49 short of ready.
  d.decodeDmcStep(in);
  EXPECT_FALSE(d.columnReady());
  EXPECT_EQ(d.pendingUnchanged(), 0);
  d.decodeDmcStep(in);  // 49 zeros wait
  EXPECT_EQ(d.pendingZeros(), 49);
  // 5 unchanged plus 49 zeros (0x31) is 54, so the second column completes, and every byte of it
  // is zero.
  d.decodeDmcStep(in);  // and complete the second half
  EXPECT_TRUE(d.columnReady());
  EXPECT_TRUE(d.columnEmpty());
}

// ---- viewer ----

struct ViewerTest : ConversionFixture {
  DmcViewer viewer{core, job, *conv};
  Control& simloop() { return core.controls.at("simloop1"); }
  ViewerTest() {
    // Registered checkable so the simulation tests can set its checked state before calling
    // applySimulationSwitch.
    core.controls.add(Control::Kind::MenuItem, "simloop1", "simloop1", "options1").checkable = true;
  }
  int countLog(const std::string& text) const {
    int n = 0;
    // Counts every log line that contains the text anywhere in it.
    for (const auto& l : log()) n += l.find(text) != std::string::npos;
    return n;
  }
};

// A layer with one cyan dot and one water dot, 5 rows down.
P3dJob cyanAndWaterJob(int layers = 1) {
  P3dJob job;
  for (int l = 0; l < layers; ++l) {
    job.beginLayer();
    job.emptyRows(5);
    P3dRow r = P3dRow::dot(1, 300);
    r.set(0, 600);
    job.row(r);
    job.endLayer();
  }
  job.finish();
  return job;
}

TEST_F(ViewerTest, ConvertsAStaleJobAndPaintsItsDotsInTheirColours) {
  // The job is written but not converted, so showStretch must convert it before it can paint; the
  // input "1" answers the display_strook prompt.
  write(cyanAndWaterJob());
  ui.inputs.push_back("1");
  viewer.showStretch();
  EXPECT_TRUE(job.dmcCurrent);  // converted first
  ASSERT_EQ(ui.prompts, std::vector<std::string>{"display_strook"});
  ASSERT_EQ(ui.bitmapsShown, 1);
  EXPECT_TRUE(ui.lastBitmapModal);
  EXPECT_EQ(ui.lastBitmap.size(), QSize(1600, 300));
  const auto counts = colourCounts(ui.lastBitmap);
  // Cyan takes red away from white; water is grey; the yellow line marks
  // where the first stretch ended.
  EXPECT_EQ(counts.count(0xFFFF00), 1u);
  EXPECT_EQ(counts.count(0xC0C0C0), 1u);
  EXPECT_GT(counts.count(0x00FFFF), 0u);
  EXPECT_TRUE(logHas("stretch= 1 "));
  EXPECT_TRUE(logHas("stretch= 2 "));
  // One request paints two stretches, each logging its own minblacky line.
  EXPECT_EQ(countLog("minblacky="), 2);
}

TEST_F(ViewerTest, NegativeNumberShowsTheLastTwoStretchesOfTheFirstLayer) {
  // With two stretches per layer, -1 covers stretches 1 and 2 of the first layer and no further.
  convert(cyanAndWaterJob(2));
  ASSERT_EQ(conv->layout.stretchesPerLayer, 2);
  ui.inputs.push_back("-1");
  viewer.showStretch();
  EXPECT_TRUE(logHas("stretch= 1 "));
  EXPECT_TRUE(logHas("stretch= 2 "));
  EXPECT_FALSE(logHas("stretch= 3 "));
  EXPECT_EQ(viewer.displayStretch, -1);
}

TEST_F(ViewerTest, CancelShowsNothing) {
  convert(cyanAndWaterJob(2));
  viewer.displayStretch = 3;
  // A missing input is a cancelled prompt; the earlier displayStretch of 3 must survive it.
  ui.inputs.push_back(std::nullopt);
  viewer.showStretch();
  ASSERT_EQ(ui.prompts, std::vector<std::string>{"display_strook"});
  EXPECT_EQ(ui.bitmapsShown, 0);
  EXPECT_FALSE(logHas("stretch= "));
  EXPECT_EQ(viewer.displayStretch, 3);
}

TEST_F(ViewerTest, DamagedFilesStopWithALogLine) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* line;
  };
  const Case cases[] = {
      {"a length past the end", dmcBytes({{"00", '{', "\x81\x05\x35", 20000}}), "runs past the end of the file"},
      {"a header cut off", dmcBytes({{"00", '{', "\x81\x05\x35"}}, false) + "\xBF" "0000", "cut off by the end"},
      {"a length that is no number", dmcBytes({{"00", '{', "\x81\x05\x35"}}, false) + "\xBF" "00abcdef}",
       "has no length"},
      {"data running past its record", dmcBytes({{"00", '{', "\x81\x05\x35", 11}, {"00", '}', ""}}), "the file is damaged"},
      {"data without its end code", dmcBytes({{"00", '{', "\x81\x05\x35"}}, false), "uncompress fout"},
  };
  // Marks the .dmc as current, so each case's damaged bytes are read as written rather than
  // replaced by a conversion.
  job.dmcCurrent = true;
  for (const auto& c : cases) {
    writeBytes(dmcPath(), c.bytes);
    core.operatorLog.clear();
    // paintStretches still returns true on a damaged file; the failure shows only as the log line.
    EXPECT_TRUE(viewer.paintStretches(1)) << c.name;
    EXPECT_TRUE(logHas(c.line)) << c.name;
  }
}

TEST_F(ViewerTest, SimulationStepsWithoutAskingAndSavesTheCrossSectionsOnAbort) {
  // Water in every dot of 200 rows: the middle of every stretch is inked.
  P3dJob j;
  j.beginLayer();
  P3dRow full;
  full.planes[0].assign(300, 0xFF);
  for (int r = 0; r < 200; ++r) j.row(full);
  j.endLayer();
  j.finish();
  convert(j);
  ASSERT_GE(conv->layout.stretchesPerLayer, 3);
  simloop().checked = true;
  // Applying the switch with simloop checked starts the PrintSim timer, which then steps on the
  // manual clock.
  viewer.applySimulationSwitch();
  EXPECT_TRUE(core.timers.at("PrintSim").running());
  // The first 200 ms tick shows a non-modal bitmap without any prompt and moves displayStretch on
  // to 2.
  clock.advance(200);
  EXPECT_EQ(ui.bitmapsShown, 1);
  EXPECT_FALSE(ui.lastBitmapModal);
  EXPECT_TRUE(ui.prompts.empty());
  EXPECT_EQ(viewer.displayStretch, 2);
  clock.advance(200);
  EXPECT_EQ(ui.bitmapsShown, 1);  // every second tick
  core.requestAbort();
  // After the abort, the next tick unchecks simloop, stops the timer, logs 46 cross-section lines
  // and saves dmcseq.bmp at 2000 by 256.
  clock.advance(200);
  EXPECT_FALSE(simloop().checked);
  EXPECT_FALSE(core.timers.at("PrintSim").running());
  EXPECT_EQ(countLog("x="), 46);
  // Stretch 2, the second of layer 0, left its strip at x 0, rows 128 on.
  EXPECT_TRUE(logHas("x=0 y=128"));
  EXPECT_TRUE(logHas("x=1 y=255"));
  QImage saved;
  ASSERT_TRUE(saved.load(QString::fromStdString(dir + "/dmcseq.bmp")));
  EXPECT_EQ(saved.size(), QSize(2000, 256));
}

TEST_F(ViewerTest, SimulationEndsWhenTheJobCannotBeRead) {
  job.dmcCurrent = true;  // and no .dmc in the work folder
  simloop().checked = true;
  viewer.applySimulationSwitch();
  clock.advance(200);
  // The first tick reports the failed read once and shows nothing; the two ticks in the next 400
  // ms end the simulation.
  EXPECT_EQ(ui.messages.size(), 1u);  // the failed read is told
  EXPECT_EQ(ui.bitmapsShown, 0);
  clock.advance(400);
  EXPECT_FALSE(simloop().checked);
  EXPECT_FALSE(core.timers.at("PrintSim").running());
}

}  // namespace
}  // namespace ph::testing

// Whole conversions of small .p3d jobs: where dots land on the head, how
// layers are cut into stretches, and the .dmc that results.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "conversion_fixture.h"
#include "host/core/numbers.h"
#include "host/core/param_table.h"

namespace ph::testing {
namespace {

struct Fired {
  int column;
  int byte;
  int mask;
  bool operator==(const Fired&) const = default;
  bool operator<(const Fired& o) const { return std::tie(column, byte, mask) < std::tie(o.column, o.byte, o.mask); }
};

std::vector<Fired> firedBits(const std::vector<Column>& cols) {
  std::vector<Fired> out;
  for (std::size_t c = 0; c < cols.size(); ++c)
    for (int b = 0; b < 54; ++b)
      for (int m = 1; m < 256; m <<= 1)
        if (cols[c][std::size_t(b)] & m) out.push_back({int(c), b, m});
  return out;
}

// Records grouped by layer: a "}" ends a layer.
std::vector<std::vector<DmcRecord>> layers(const std::vector<DmcRecord>& records) {
  std::vector<std::vector<DmcRecord>> out(1);
  for (const auto& r : records) {
    out.back().push_back(r);
    if (r.type == '}') out.emplace_back();
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

P3dJob oneDotJob(int rowsAbove) {
  P3dJob job;
  job.beginLayer();
  job.emptyRows(rowsAbove);
  job.row(P3dRow::dot(0, 100));
  job.endLayer();
  job.finish();
  return job;
}

TEST_F(ConversionFixture, ScanLogsTheInkedBoxAndTheLayout) {
  P3dJob job;
  for (int l = 0; l < 2; ++l) {
    job.beginLayer();
    job.emptyRows(5);
    job.row(P3dRow::dot(0, 100));
    job.endLayer();
  }
  job.finish();
  write(job);
  conv->scanJob();
  EXPECT_TRUE(logHas("layers=2 bbox.Left=96 bbox.Right=104"));
  EXPECT_TRUE(logHas("bbox.Top=5 bbox.Bottom=5"));
  EXPECT_EQ(conv->layout.printpages, 2);
  EXPECT_EQ(conv->layout.pagetopmargin, 3);
  EXPECT_EQ(conv->layout.stretchesPerLayer, 2);  // (5 - 3 + 34) div 64 + 2
  EXPECT_EQ(conv->layout.endx1200, 1012);
  EXPECT_FALSE(conv->layout.layerThicknessDiffers);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ConversionFixture, ScanChecksLayerThicknessAndHeight) {
  core.s.layerMicrons = 250;
  core.s.MarlinMaxZ = 0.2;
  P3dJob job(26);
  for (int l = 0; l < 4; ++l) {
    job.beginLayer();
    job.endLayer();
  }
  job.finish();
  write(job);
  conv->scanJob();
  EXPECT_TRUE(conv->layout.layerThicknessDiffers);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0], "layers in file 260 microns");
  EXPECT_FALSE(conv->layout.job.modelFits);
  EXPECT_TRUE(logHas("NO FIT in Z direction 1 > 0.2"));
}

TEST_F(ConversionFixture, NewIslandsCountFromTheFirstLayer) {
  P3dJob job;
  for (int x : {100, 100, 800}) {
    job.beginLayer();
    job.emptyRows(20);
    job.row(P3dRow::dot(0, x));
    job.endLayer();
  }
  job.finish();
  write(job);
  conv->scanJob();
  const auto& n = conv->layout.newIslands;
  EXPECT_EQ(n[0], 0);
  EXPECT_EQ(n[1], 1);
  EXPECT_EQ(n[2], 0);  // on top of the layer below
  EXPECT_EQ(n[3], 1);
}

TEST_F(ConversionFixture, EachDotFiresItsNozzleBitAtItsColumn) {
  for (int cartridge : {0, 5}) {
    ConversionRig t;
    t.core.s.CartridgeDist = cartridge;
    P3dJob job;
    job.beginLayer();
    job.emptyRows(10);
    P3dRow even = P3dRow::dot(0, 100);  // band row 2
    even.set(1, 100);
    even.set(3, 100);
    job.row(even);
    job.row(P3dRow::dot(2, 100));  // band row 3
    job.endLayer();
    job.finish();
    t.convert(job);
    const auto recs = t.records();
    ASSERT_FALSE(recs.empty());
    auto fired = firedBits(decodeStretch(t.core, recs[0].data));
    std::sort(fired.begin(), fired.end());
    const int c = cartridge;
    const std::vector<Fired> want{
        {124, 33, 0x40},      // water, second line: kcmyoff[2] + 24
        {168, 41, 0x80},      // water: kcmyoff[0] + 24
        {485 + c, 20, 0x10},  // cyan: kcmyoff[4] + 24
        {521 + c, 8, 0x20},   // magenta, odd row: kcmyoff[7] + 24
        {543 + c, 20, 0x80},  // yellow: kcmyoff[8] + 24
    };
    EXPECT_EQ(fired, want) << "CartridgeDist " << cartridge;
    EXPECT_FALSE(t.logHas("new primgrens"));
  }
}

TEST_F(ConversionFixture, BridgeLayersMoveEverySecondLayerByHalfABand) {
  P3dJob job;
  for (int l = 0; l < 2; ++l) {
    job.beginLayer();
    job.emptyRows(10);
    job.row(P3dRow::dot(0, 100));
    job.endLayer();
  }
  job.finish();
  convert(job);
  const auto byLayer = layers(records());
  ASSERT_GE(byLayer.size(), 2u);
  const auto first = firedBits(decodeStretch(core, byLayer[0][0].data));
  const auto second = firedBits(decodeStretch(core, byLayer[1][0].data));
  EXPECT_NE(std::find(first.begin(), first.end(), Fired{168, 41, 0x80}), first.end());     // band row 2
  EXPECT_NE(std::find(second.begin(), second.end(), Fired{168, 45, 0x08}), second.end());  // band row 34
}

// Writes the same rows once with skip codes and once with bare row ends.
P3dJob skipJob(bool skips) {
  P3dJob job;
  for (int l = 0; l < 2; ++l) {
    job.beginLayer();
    job.emptyRows(4);
    job.row(P3dRow::dot(0, 40));
    for (int gap : {20, 150, 3}) {
      if (skips)
        job.skipRows(gap);
      else
        job.emptyRows(gap);
      job.row(P3dRow::dot(1, 60 + gap));
    }
    job.endLayer();
  }
  job.finish();
  return job;
}

TEST_F(ConversionFixture, SkipCodesAcrossBandsConvertLikeEmptyRows) {
  core.s.endskippers = 0;
  convert(skipJob(false));
  const auto plain = dmc();
  ConversionRig t;
  t.core.s.endskippers = 0;
  t.convert(skipJob(true));
  EXPECT_EQ(t.dmc(), plain);
  EXPECT_GT(plain.size(), 600u);
}

TEST_F(ConversionFixture, EveryLayerGetsAllItsStretchesAndEndsWithItsLastOne) {
  core.s.endskippers = 0;
  P3dJob job;
  for (int l = 0; l < 2; ++l) {
    job.beginLayer();
    job.emptyRows(10);
    job.row(P3dRow::dot(0, 100));
    job.emptyRows(150);
    job.row(P3dRow::dot(0, 100));
    job.endLayer(0);  // "0W" right after the last printed row
  }
  job.finish();
  convert(job);
  const int spl = conv->layout.stretchesPerLayer;
  ASSERT_EQ(spl, 4);
  std::string types;
  for (const auto& r : records()) types += r.type;
  // The conversion closes with one empty record.
  EXPECT_EQ(types,
            "((]}"
            "{{]}"
            "}");
  EXPECT_EQ(countDmcStretches(core, conv->layout.job, false).count, 10);  // the closing placeholder counts
}

TEST_F(ConversionFixture, BackwardPassesMirrorTheirRows) {
  core.s.bidirectional = true;
  P3dJob job;
  job.beginLayer();
  job.emptyRows(10);
  P3dRow two = P3dRow::dot(0, 100);
  two.set(0, 130);
  job.row(two);  // band 1, forward
  job.emptyRows(63);
  job.row(two);  // band 2 row 2, backward
  job.emptyRows(65);
  job.row(P3dRow::dot(0, 100));  // band 3; band 4 is empty and backward
  job.endLayer();
  job.beginLayer();
  job.endLayer();
  job.finish();
  convert(job);
  ASSERT_EQ(conv->layout.stretchesPerLayer, 4);
  const auto recs = records();
  std::string types;
  for (const auto& r : recs) types += r.type;
  // A layer that ends on a backward pass is closed by an empty forward
  // stretch when the next layer starts.
  EXPECT_EQ(types,
            "(<]<}"
            "{<]<"
            "}");
  auto columnsOf = [&](const DmcRecord& r) {
    std::vector<int> cols;
    for (const auto& f : firedBits(decodeStretch(core, r.data)))
      if (f.byte == 41 && f.mask == 0x80) cols.push_back(f.column);
    return cols;
  };
  EXPECT_EQ(columnsOf(recs[0]), (std::vector<int>{168, 198}));
  const auto back = columnsOf(recs[1]);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1] - back[0], 30);  // dot 130 first, 100 thirty columns later
  EXPECT_GE(back[0], 0);
  // The pair is powdered alike: the forward code is at least the backward one.
  EXPECT_GE(hexTextToInt(recs[0].code), hexTextToInt(recs[1].code));
}

TEST_F(ConversionFixture, SplitStretchPiecesDecodeToTheirPlaceInTheBand) {
  const P3dJob job = randomJob(5, 1, 40, 1400);
  core.s.endskippers = 0;
  convert(job);
  const auto whole = records();
  ConversionRig t;
  t.core.s.endskippers = 0;
  t.core.s.stretchSizeLim = 2000;
  t.convert(job);
  const auto pieces = t.records();
  ASSERT_GT(pieces.size(), whole.size());
  std::size_t p = 0;
  for (const auto& w : whole) {
    const auto want = decodeStretch(core, w.data);
    std::vector<Column> merged(want.size() + 4000);
    std::size_t lastEnd = 0;
    int count = 0;
    for (;; ++p) {
      ASSERT_LT(p, pieces.size());
      EXPECT_EQ(pieces[p].code, w.code) << "piece " << p;
      const auto cols = decodeStretch(t.core, pieces[p].data);
      std::size_t first = cols.size();
      for (std::size_t c = 0; c < cols.size(); ++c) {
        if (cols[c] == Column{}) continue;
        first = std::min(first, c);
        ASSERT_LT(c, merged.size());
        merged[c] = cols[c];
      }
      // A piece starts where the one before it ended.
      if (first < cols.size()) {
        EXPECT_GE(first, lastEnd) << "piece " << p;
      }
      lastEnd = std::max(lastEnd, cols.size());
      ++count;
      if (pieces[p].type != '!') break;
    }
    ++p;
    merged.resize(want.size());
    EXPECT_EQ(merged, want);
    if (w.data.size() > 2100) {
      EXPECT_GT(count, 1);
    }
  }
}

TEST_F(ConversionFixture, WideDenseBandKeepsEveryRow) {
  std::mt19937 rng(3);
  P3dJob job;
  job.beginLayer();
  job.emptyRows(10);
  std::vector<std::uint8_t> lastWater;
  long long waterDots = 0;
  for (int r = 0; r < 62; ++r) {
    P3dRow row;
    for (auto& plane : row.planes) {
      plane.resize(300);
      for (auto& b : plane) b = std::uint8_t(rng() | 0x10);  // no two alike in a row: all literal
      for (std::size_t i = 1; i < plane.size(); ++i)
        if (plane[i] == plane[i - 1]) plane[i] ^= 0x01;
    }
    for (auto b : row.planes[0]) waterDots += __builtin_popcount(b);
    lastWater = row.planes[0];
    job.row(row);
  }
  job.endLayer();
  job.finish();
  ASSERT_GT(job.bytes().size(), 70000u);
  core.s.stretchSizeLim = 900000;  // one record for the whole band
  convert(job);
  ASSERT_TRUE(logHas(".dmc created"));
  EXPECT_EQ(conv->parser.drops[0], waterDots);
  // The last row of the band (band row 63, odd) fires its first line's
  // nozzle from column kcmyoff[1] + 24 on.
  const auto cols = decodeStretch(core, records()[0].data);
  const ColumnBit bit = waterColumnBit(conv->nozzles.waterNozzle[0][63], true);
  ASSERT_GE(bit.byte, 0);
  std::vector<std::uint8_t> seen(lastWater.size(), 0);
  for (std::size_t d = 0; d < seen.size() * 8; ++d) {
    const std::size_t c = 68 + d;
    if (c < cols.size() && (cols[c][std::size_t(bit.byte)] & bit.mask)) seen[d / 8] |= std::uint8_t(0x80 >> (d % 8));
  }
  EXPECT_EQ(seen, lastWater);
}

TEST_F(ConversionFixture, DmcEndsRightAfterTheFinalPlaceholder) {
  // A longer .dmc from before must not show through.
  {
    std::FILE* f = std::fopen(dmcPath().c_str(), "wb");
    const std::string junk(200000, '\xBF');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  core.s.endskippers = 3;
  P3dJob job;
  for (int l = 0; l < 2; ++l) {
    job.beginLayer();
    job.emptyRows(10);
    job.row(P3dRow::dot(0, 100));
    job.emptyRows(200);  // empty stretches at the layer's end are dropped
    job.endLayer();
  }
  job.finish();
  convert(job);
  const auto bytes = dmc();
  const auto recs = records();
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(std::size_t(recs.back().offset + recs.back().length + 10), bytes.size());
  EXPECT_EQ(std::string(bytes.end() - 10, bytes.end()), std::string("\xBF"
                                                                    "00000000}"));
}

TEST_F(ConversionFixture, JobWithoutLayersIsOneEmptyRecord) {
  P3dJob job;
  job.finish();
  convert(job);
  const auto bytes = dmc();
  ASSERT_EQ(bytes.size(), 536u);
  EXPECT_EQ(std::string(bytes.begin() + 516, bytes.end()), std::string("\xBF"
                                                                       "00000010}"
                                                                       "\xBF"
                                                                       "00000000}"));
}

// A job without a dot (a model thinner than a dot, or one whose facets
// face inwards) converts its layers empty, and says so: it is no success.
TEST_F(ConversionFixture, JobWithoutInkIsConvertedEmptyAndToldAsNoInk) {
  P3dJob job;
  for (int l = 0; l < 3; ++l) {
    job.beginLayer();
    job.emptyRows(40);
    job.endLayer();
  }
  job.finish();
  write(job);
  const ConversionOutcome outcome = conv->convertJob();
  EXPECT_EQ(outcome.status, ConversionStatus::NoInk);
  EXPECT_FALSE(outcome.converted());
  EXPECT_NE(outcome.message.find("holds no ink"), std::string::npos) << outcome.message;
  EXPECT_TRUE(logHas(outcome.message));
  EXPECT_FALSE(logHas(".dmc created"));
  EXPECT_GE(conv->layout.stretchesPerLayer, 2);
  const auto recs = records();
  EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [](const DmcRecord& r) { return r.type == '}'; }), 3 + 1);
}

// An empty job of a model whose facets face inwards says so; one of an
// outward model (thinner than a dot) does not.
TEST_F(ConversionFixture, AnInkFreeJobOfAnInsideOutModelSaysTheModelIsInsideOut) {
  // A tetrahedron of volume 1/6, its corners ordered outward or inward.
  auto tetra = [](bool inward) {
    const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    std::string bytes(80, ' ');
    const std::uint32_t count = 4;
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& f : faces) {
      float rec[12] = {};
      for (int c = 0; c < 3; ++c)
        for (int a = 0; a < 3; ++a) rec[3 + 3 * c + a] = p[f[inward ? 2 - c : c]][a];
      bytes.append(reinterpret_cast<const char*>(rec), sizeof rec);
      bytes.append(2, '\0');
    }
    return bytes;
  };
  for (const bool inward : {true, false}) {
    SCOPED_TRACE(inward ? "inward" : "outward");
    const std::string model = dir + (inward ? "/spider.stl" : "/thin.stl");
    {
      std::ofstream out(model, std::ios::binary);
      out << tetra(inward);
    }
    job.jobFileName = model;
    P3dJob empty;
    empty.beginLayer();
    empty.emptyRows(40);
    empty.endLayer();
    empty.finish();
    write(empty);
    const ConversionOutcome outcome = conv->convertJob();
    EXPECT_EQ(outcome.status, ConversionStatus::NoInk);
    const std::string said = "; " + model + " is inside out (its facets face inwards, its volume is -0.166667)";
    EXPECT_EQ(outcome.message.find(said) != std::string::npos, inward) << outcome.message;
    EXPECT_NE(outcome.message.find("holds no ink: the job prints nothing"), std::string::npos);
  }
}

TEST_F(ConversionFixture, JobWithInkIsConverted) {
  write(oneDotJob(10));
  const ConversionOutcome outcome = conv->convertJob();
  EXPECT_EQ(outcome.status, ConversionStatus::Converted);
  EXPECT_EQ(outcome.message, "");
  EXPECT_TRUE(logHas(".dmc created"));
  EXPECT_TRUE(conv->layout.job.dmcCurrent);
}

// Powder is reduced only from a height profile made for the job: without
// one the job converts as with powderReduce off, and the log says so.
TEST_F(ConversionFixture, PowderReduceWithoutAHeightProfileIsOffForTheJob) {
  const P3dJob job = randomJob(21, 2, 60, 400);
  core.s.endskippers = 0;
  convert(job);
  const auto plain = dmc();
  struct Case {
    bool profileMade;
    bool sameAsPlain;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    ConversionRig t;
    t.core.s.endskippers = 0;
    t.core.s.powderReduce = true;
    t.conv->layout.heightProfileMade = c.profileMade;  // an all-zero profile: no model ahead anywhere
    t.convert(job);
    ASSERT_TRUE(t.logHas(".dmc created"));
    EXPECT_EQ(t.logHas("powderReduce is off for this job"), !c.profileMade);
    EXPECT_EQ(t.conv->layout.powderReduced, c.profileMade);
    EXPECT_EQ(t.dmc() == plain, c.sameAsPlain) << "profile made: " << c.profileMade;
  }
}

TEST_F(ConversionFixture, RepeatedPassesReadTheLayersAgain) {
  conv->layout.djpagrepeat = 2;
  core.s.endskippers = 0;
  convert(oneDotJob(10));
  EXPECT_EQ(conv->layout.printpages, 2);
  const auto byLayer = layers(records());
  ASSERT_EQ(byLayer.size(), 3u);  // two layers and the closing record
  EXPECT_EQ(byLayer[0].size(), byLayer[1].size());
}

TEST_F(ConversionFixture, FailedDmcOpenStopsTheConversion) {
  ASSERT_EQ(mkdir(dmcPath().c_str(), 0755), 0);  // a folder cannot be written as a file
  convert(oneDotJob(10));
  EXPECT_FALSE(conv->layout.job.dmcCurrent);
  EXPECT_FALSE(logHas(".dmc created"));
  EXPECT_TRUE(logHas("conversion stopped: cannot write"));
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_NE(ui.messages[0].find("unable to write to file: "), std::string::npos);
  EXPECT_FALSE(core.settingsModified());
}

TEST_F(ConversionFixture, MissingP3dLeavesTheJobAsItWas) {
  conv->layout.job.dmcCurrent = false;
  const ConversionOutcome outcome = conv->convertJob();
  EXPECT_EQ(outcome.status, ConversionStatus::Failed);
  EXPECT_NE(outcome.message.find(p3dPath()), std::string::npos) << outcome.message;
  EXPECT_FALSE(conv->layout.job.dmcCurrent);
  EXPECT_FALSE(logHas(".dmc created"));
  // The failed read is told once.
  EXPECT_EQ(std::count_if(ui.messages.begin(), ui.messages.end(),
                          [](const std::string& m) { return m.starts_with("cannot read from file: "); }),
            1);
  EXPECT_EQ(ui.progress, 110);  // the progress window is closed again
}

// The disk fills up while the .dmc is written: the conversion is no
// success, says which file it could not write, and the .dmc from before
// is still there whole (the print never meets a partial file).
TEST_F(ConversionFixture, FailedWriteKeepsTheDmcFromBefore) {
  const std::string before(3000, 'x');
  ASSERT_TRUE(core.writeTextFile(dmcPath(), before));
  write(randomJob(11, 3, 150, 900));
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 20000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ConversionOutcome outcome = conv->convertJob();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(outcome.status, ConversionStatus::Failed);
  // The system's reason in the one wording of every file written.
  EXPECT_NE(outcome.message.find("cannot write " + dmcPath() + ": file too large"), std::string::npos)
      << outcome.message;
  EXPECT_TRUE(logHas(outcome.message));
  EXPECT_FALSE(logHas(".dmc created"));
  EXPECT_FALSE(conv->layout.job.dmcCurrent);
  const auto kept = dmc();
  EXPECT_EQ(std::string(kept.begin(), kept.end()), before);
  EXPECT_FALSE(std::filesystem::exists(dmcPath() + ".part"));
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back(), "unable to write to file: " + dmcPath());
}

TEST_F(ConversionFixture, CorrectedPrimgrensIsQueuedKeptAndSaved) {
  core.s.primgrens = 12;
  core.s.IniAutoSave = true;
  core.progDir = dir + "/";
  core.s.settingsFile = dir + "/job.i3d";
  {
    std::FILE* f = std::fopen((dir + "/prismhost.i3d").c_str(), "wb");
    std::fclose(f);
  }
  convert(oneDotJob(10));
  ASSERT_TRUE(logHas(".dmc created"));
  EXPECT_NE(core.s.primgrens, 12);
  EXPECT_TRUE(logHas(plat::format("new primgrens = %d", core.s.primgrens)));
  EXPECT_NE(unitCodes.text.find(plat::format("%d,16o", core.s.primgrens)), std::string::npos);
  EXPECT_TRUE(conv->layout.job.dmcCurrent);
  EXPECT_FALSE(core.settingsModified());  // saved at once
  const auto saved = readFile(dir + "/job.i3d");
  const std::string text(saved.begin(), saved.end());
  EXPECT_NE(text.find("printpages"), std::string::npos);
  EXPECT_NE(text.find("maxstretchlen"), std::string::npos);
  // The decoder's water map follows the new value.
  DmcReader reader(core);
  EXPECT_EQ(reader.waterMap()[1], 1u << headBitPosition[std::size_t(core.s.primgrens)]);
}

TEST_F(ConversionFixture, DecoderWaterMapStaysOnTheHeadsPositions) {
  core.s.primgrens = 10;
  DmcReader reader(core);
  unsigned want = 0;
  for (int a = 10; a < 14; ++a) want |= 1u << headBitPosition[std::size_t(a)];
  EXPECT_EQ(reader.waterMap()[0xFF], want);
}

// A print under way reads the .dmc and the job's layout: no conversion or
// scan touches them; once it is over the job converts.
TEST_F(ConversionFixture, NothingIsConvertedOrScannedWhileAPrintIsUnderWay) {
  write(randomJob(3, 2, 60, 400));
  const std::string before = "the print's job";
  ASSERT_TRUE(core.writeTextFile(dmcPath(), before));
  print.underWay = true;
  conv->layout.yvLim = 123.0;
  const int pages = conv->layout.printpages;
  const std::string said = dmcPath() +
                           " and the job's layout belong to the print under way: not converted "
                           "(abort the print or let it end first)";
  const ConversionOutcome outcome = conv->convertJob();
  EXPECT_EQ(outcome.status, ConversionStatus::Failed);
  EXPECT_EQ(outcome.message, said);
  EXPECT_EQ(conv->convertP3dToDmc().message, said);
  EXPECT_EQ(conv->scanJob(), said);
  core.operatorLog.clear();
  conv->scanAndConvert();
  EXPECT_EQ(core.operatorLog.lines(), std::vector<std::string>{said});
  const auto kept = dmc();
  EXPECT_EQ(std::string(kept.begin(), kept.end()), before);
  EXPECT_EQ(conv->layout.yvLim, 123.0);
  EXPECT_EQ(conv->layout.printpages, pages);
  EXPECT_FALSE(job.dmcCurrent);

  print.underWay = false;
  EXPECT_TRUE(conv->convertJob().converted());
  EXPECT_TRUE(job.dmcCurrent);
}

}  // namespace
}  // namespace ph::testing

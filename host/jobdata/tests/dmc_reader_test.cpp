// The .dmc reader: the record chain whatever a caller read of a record's
// data, the columns of a stretch and where they end, and its shortcut over
// long zero runs against plain decoding.
#include "host/jobdata/dmc_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "host/core/testing/core_fixture.h"
#include "tools_fixture.h"

namespace ph::testing {
namespace {

struct ReaderTest : ::testing::Test {
  CoreFixture f;
  DmcReader reader{f.core};
  std::string bytes;
  void load(const std::string& b) {
    bytes = b;
    reader.take(FilePtr(fmemopen(bytes.data(), bytes.size(), "rb")));
  }
};

TEST_F(ReaderTest, NextRecordFollowsTheChainWhateverWasReadOfTheData) {
  load(dmcBytes({{"20", '{', "\x81\x05\x35"}, {"00", ']', ""}, {"1A", '}', "\x81\x07\x35\x81\x09\x35"}}));
  DmcHeader header;
  ASSERT_EQ(reader.readFileHeader(header), kDmcDataOffset);
  StretchRecordHeader rec;
  // The first record's data decoded to its end code (the next record's
  // mark), the second's not touched, the third's read in part.
  ASSERT_TRUE(reader.nextRecord(rec));
  EXPECT_EQ(rec.offset, 516);
  EXPECT_EQ(rec.text, "20000013{");
  EXPECT_EQ(rec.code, 32);
  reader.startStretch();
  while (reader.nextColumn()) {
  }
  EXPECT_FALSE(reader.dataRanOut());
  EXPECT_EQ(reader.tell(), 516 + 13 + 1);
  ASSERT_TRUE(reader.nextRecord(rec));
  EXPECT_EQ(rec.offset, 529);
  EXPECT_EQ(rec.type, ']');
  ASSERT_TRUE(reader.nextRecord(rec));
  EXPECT_EQ(rec.offset, 539);
  EXPECT_EQ(rec.code, 26);
  EXPECT_EQ(rec.length, 16);
  std::uint8_t two[2];
  EXPECT_EQ(reader.readData(two, 2), 2u);
  EXPECT_EQ(two[1], 0x07);
  // The final placeholder ends the chain without a problem.
  EXPECT_FALSE(reader.nextRecord(rec));
  EXPECT_EQ(reader.problem(), "");
}

TEST_F(ReaderTest, ColumnsOfAStretchAndTheirHeadWords) {
  // A water byte in the first column, an empty column, and a column that
  // repeats the one two back (unchanged bytes).
  std::string data = "\xA1" + std::string(32, '\0') + '\x01';  // 33 literals: byte 32 (water word 0)
  data += "\x15";                                               // 21 zeros: the column is whole
  data += "\x80\x36";  // no literal (a new zero count), 54 zeros: an empty column
  data += "\x76";                                               // 54 unchanged bytes
  load(dmcBytes({{"05", '}', data}}));
  DmcHeader header;
  reader.readFileHeader(header);
  StretchRecordHeader rec;
  ASSERT_TRUE(reader.nextRecord(rec));
  reader.startStretch();
  std::vector<std::vector<std::uint8_t>> cols;
  std::vector<std::uint16_t> water;
  while (reader.nextColumn()) {
    cols.emplace_back(reader.column(), reader.column() + 54);
    water.push_back(reader.headWords()[0].water);
  }
  EXPECT_FALSE(reader.dataRanOut());
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0][32], 1);
  EXPECT_EQ(cols[1], std::vector<std::uint8_t>(54, 0));
  EXPECT_EQ(cols[2], cols[0]);  // two back
  // The head words belong to their own column: the empty one has none.
  EXPECT_EQ(water, (std::vector<std::uint16_t>{reader.waterMap()[1], 0, reader.waterMap()[1]}));
}

TEST_F(ReaderTest, DataWithoutItsEndCodeRunsOutAtTheFileEnd) {
  load(std::string("\x81\x07\x35\x81\x09", 5));  // no file header: read from byte 0
  reader.startStretch();
  int columns = 0;
  while (reader.nextColumn()) ++columns;
  EXPECT_EQ(columns, 1);
  EXPECT_TRUE(reader.dataRanOut());
}

TEST_F(ReaderTest, ScanStretchComesBackToWhereItStarted) {
  // 48 zeros, then the second digit's 64.
  load(std::string("\x81\x07\x30\x01\xBF", 5));
  int longest = 0;
  EXPECT_GT(reader.scanStretch(longest), 0);
  EXPECT_EQ(longest, 64);
  EXPECT_EQ(reader.tell(), 0);
}

// Random stretch data of every code of the grammar, with long zero runs.
std::string randomStretch(std::mt19937& rng) {
  std::string d;
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  const int codes = 1 + pick(40);
  for (int i = 0; i < codes; ++i) {
    switch (pick(6)) {
      case 0: {  // a zero run of one to three digits
        const int digits = 1 + pick(3);
        for (int k = 0; k < digits; ++k) d += char(pick(64));
        break;
      }
      case 1:  // an unchanged run
        d += char(0x40 + pick(64));
        break;
      case 2: {  // a literal block
        const int n = pick(61);
        d += char(0x80 + n);
        for (int k = 0; k < n; ++k) d += char(pick(256));
        break;
      }
      case 3:  // a combined code and its literal
        d += char(0xC0 + pick(64));
        d += char(pick(256));
        break;
      case 4:  // the repeat flag or a reset
        d += pick(2) ? "\xBE" : "\xBD";
        break;
      default:  // a long run of empty columns
        d += char(pick(64));
        d += char(1 + pick(63));
        break;
    }
  }
  return d + "\xBF";
}

std::vector<std::vector<std::uint8_t>> columnsOf(HostCore& core, std::string data, DmcReader::ZeroRuns mode,
                                                 int& count) {
  DmcReader r(core);
  r.take(FilePtr(fmemopen(data.data(), data.size(), "rb")));
  r.startStretch(mode);
  std::vector<std::vector<std::uint8_t>> nonEmpty;
  count = 0;
  while (r.nextColumn()) {
    ++count;
    std::vector<std::uint8_t> c(r.column(), r.column() + 54);
    if (c != std::vector<std::uint8_t>(54, 0)) nonEmpty.push_back(c);
  }
  return nonEmpty;
}

// The shortcut gives an empty column for 54 of a long run's zeros: it may
// come before the column the run completes, but the columns are the same.
TEST(DmcReaderShortcut, GivesTheColumnsOfPlainDecoding) {
  CoreFixture f;
  std::mt19937 rng(20240611);
  for (int i = 0; i < 400; ++i) {
    const std::string data = randomStretch(rng);
    int plainCount = 0, skipCount = 0;
    const auto plain = columnsOf(f.core, data, DmcReader::ZeroRuns::Decode, plainCount);
    const auto skipped = columnsOf(f.core, data, DmcReader::ZeroRuns::SkipWholeColumns, skipCount);
    ASSERT_EQ(skipCount, plainCount) << "case " << i;
    ASSERT_EQ(skipped, plain) << "case " << i;
  }
}

}  // namespace
}  // namespace ph::testing

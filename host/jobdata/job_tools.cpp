/*
 * Developer tools that read the current job's files and write diagnostics: a filtered .p3d, head
 * paths as a polyline script, a painted layer, record headers, uncompressed columns, per-column
 * nozzle counts and a byte-repeat histogram. Each tool has a wrapper that picks the job's work
 * files through JobState, plus a worker that takes explicit names and returns false on failure.
 * The .dmc tools share one DmcReader, opened, walked record by record and closed within a single
 * call, so no tool leaves it open for the next. Every output goes through ToolOutput, so a tool
 * that fails halfway leaves the earlier file untouched.
 */
#include "host/jobdata/job_tools.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/core/bitmaps.h"
#include "host/core/dots.h"
#include "host/core/files.h"
#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/jobdata/conversion.h"
#include "host/jobdata/dmc_records.h"
#include "host/jobdata/job_state.h"
#include "host/jobdata/p3d_filter.h"
#include "host/jobdata/stretch_encoder.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace ph {

namespace {

// Names given relative to the current folder become absolute native paths before the platform file
// calls see them.
std::string diskPath(const std::string& name) { return nativePath(expandCurrentDir(name)); }

// A tool's output: replaced whole once every byte reached the disk, or left
// as it was. A failure is told once, naming the file.
class ToolOutput {
 public:
  // An output that cannot be opened is reported here once, so the callers only test the bool and
  // return.
  ToolOutput(HostCore& core, std::string name) : core_(core), name_(std::move(name)) {
    std::string why;
    if (!file_.open(diskPath(name_), why)) core_.reportShortWrite(name_);
  }
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;

  explicit operator bool() const { return file_.isOpen(); }
  std::FILE* get() const { return file_.stream(); }
  void write(const void* data, std::size_t n) { file_.append(data, n); }
  void write(const std::string& text) { write(text.data(), text.size()); }
  // Puts the file in place; false (told) when it was not written whole.
  bool commit() {
    if (!file_.isOpen()) return false;
    if (std::string why; file_.commit(why)) return true;
    core_.reportShortWrite(name_);
    return false;
  }

 private:
  HostCore& core_;
  std::string name_;
  plat::AtomicFile file_;
};

}  // namespace

WaterRowTable buildWaterRowTable(const Settings& s) {
  WaterRowTable t{};
  for (int w = 0; w < 22; ++w)
    for (int i = 0; i < 8; ++i) {
      const int a = s.primgrens + i;
      const int v = a >= 0 && a < 14 ? headNozzleTable[std::size_t(w)][std::size_t(a)] : 0;
      // Maps water byte w, bit i to a picture row. Head entries outside 0..13 or equal to 0 give
      // -1 (not drawn). Even entries use kcmyoff[0] and odd ones kcmyoff[2]. Example: v = 100,
      // kcmyoff[0] = 22 gives (300-100)/2 + 1000*22/44 = 100 + 500 = 600.
      t[std::size_t(w)][std::size_t(i)] = v == 0 ? -1 : (300 - v) / 2 + 1000 * s.kcmyoff[std::size_t(2 * (v % 2))] / 44;
    }
  return t;
}

JobTools::JobTools(HostCore& core, JobState& job, Conversion& conversion, const DmcHolder& print)
    : core_(core), job_(job), conversion_(conversion), print_(print), reader_(core) {}

std::string JobTools::workFolderFile(const std::string& name) const { return checkedFolder(core_.workDir + name); }

// ---- "shortp3d": the job through the conversion's stream filter ----

void JobTools::shortenJobP3d() { shortenP3d(job_.workFileName("p3d"), workFolderFile("!bshorted.p3d")); }

// Nothing is committed unless the input was read to its end and the filter closed its last row. On
// any earlier return the old output stays.
bool JobTools::shortenP3d(const std::string& p3d, const std::string& outName) {
  core_.memoPrintf("file: %s", p3d);
  std::string why;
  FilePtr in(plat::openRegularFile(diskPath(p3d), "rb", why));
  if (!in) {
    // A folder, FIFO or device is told with the reason, never waited on.
    core_.ui.showMessage(why == plat::kNotRegularFile ? plat::format("no file: %s (%s)", p3d, why)
                                                      : plat::format("no file: %s", p3d));
    return false;
  }
  ToolOutput out(core_, outName);
  if (!out) return false;
  P3dFilter filter;
  std::vector<std::uint8_t> block;
  block.reserve(1 << 16);
  std::uint8_t b;
  // Bytes are gathered in blocks of the reserved capacity (at least 64 KiB). clear() keeps that
  // capacity, so every full block is the same size.
  while (filter.filteredP3dByte(in.get(), b)) {
    block.push_back(b);
    if (block.size() == block.capacity()) {
      out.write(block.data(), block.size());
      block.clear();
    }
  }
  out.write(block.data(), block.size());
  if (std::ferror(in.get())) {
    core_.memoPrintf("shortp3d: %s could not be read to its end; nothing written", p3d);
    return false;
  }
  if (filter.endedInsideRow()) {
    core_.memoPrintf("shortp3d: a row of %s runs past the end of the file; nothing written", p3d);
    return false;
  }
  return out.commit();
}

// ---- "dmccount" ----

void JobTools::logStretchCount() {
  const StretchCount n = countDmcStretches(core_, job_, conversion_.layout.powderReduced);
  core_.logVars("countdmcstretches()", n.count, "skippedStretch", n.skipped);
  // The count stops where the record chain breaks: say so.
  std::string why;
  // The count is walked again only to learn why the record chain stopped. A .dmc that cannot be
  // opened here gives no extra line.
  if (FilePtr f{plat::openRegularFile(diskPath(job_.workFileName("dmc")), "rb", why)}) {
    reader_.take(std::move(f));
    DmcHeader h;
    reader_.readFileHeader(h);
    StretchRecordHeader rec;
    while (reader_.nextRecord(rec)) {
    }
    if (!reader_.problem().empty()) core_.memoPrintf("%s", reader_.problem());
    reader_.close();
  }
}

// ---- "dmc2rhino": the head's paths as a polyline script ----

void JobTools::writeHeadPathScript() {
  std::string script;
  if (!writePolylines(job_.workFileName("dmc"), workFolderFile("temp.txt"), &script)) return;
  // The script goes to the clipboard as it stands in the file.
  core_.ui.setClipboardText(script);
  core_.memoPrintf("done");
}

// The text is built whole first and written only if the reader hit no problem. The script is
// handed back only after the file was committed.
bool JobTools::writePolylines(const std::string& dmc, const std::string& outName, std::string* script) {
  const Settings& s = core_.s;
  core_.memoPrintf("file %s ", dmc);
  if (!reader_.open(dmc)) return false;
  ToolOutput out(core_, outName);
  if (!out) return false;
  std::string text;
  auto point = [&](double x, double y, double z) { text += plat::format("%1.2f,%1.2f,%1.2f\n", x, y, z); };
  double x = s.xMarlinBase, z = 0;
  bool first = true, bridge = false;
  // Every stretch runs between this line, 50 mm before yvHi, and yvHi. The path starts 5 mm to the
  // side of the start position.
  const double back = s.yvHi - 50;
  text += "Polyline\n";
  point(x + 5, back, 0);
  point(x, back, 0);
  StretchRecordHeader rec;
  while (reader_.nextRecord(rec)) {
    if (rec.type == '}') {
      // A '}' ends a layer: the next layer is 2 higher and starts a new polyline. Every second
      // layer is shifted by half a band (2.7093334 is half of 5.418667).
      bridge = !bridge;
      z += 2;
      text += "enter\nPolyline\n";
      point(x, back, z);
      x = s.xMarlinBase - (bridge ? 2.7093334 : 0.0);  // 32 dots
      first = true;
    } else {
      if (rec.type != '!') x -= 5.418667;  // one band of 64 dots
      // Code 3 with powderReduce set draws nothing, but x has already moved one band above, so
      // later stretches keep their places.
      if (rec.code == 3 && s.powderReduce) {
        // an empty stretch the print skips: it still moves one band
      } else if (rec.type == '<') {
        point(x, back - rec.code, z);
        point(x, s.yvHi, z);
      } else {
        if (first) {
          point(x, back, z);
          point(x, s.yvHi, z);
          first = false;
        }
        point(x, s.yvHi, z);
        point(x, back - rec.code, z);
      }
    }
  }
  reader_.close();
  text += "enter\n";
  if (!reader_.problem().empty()) {
    core_.memoPrintf("dmc2rhino: %s; nothing written", reader_.problem());
    return false;
  }
  out.write(text);
  if (!out.commit()) return false;
  if (script) *script = std::move(text);
  return true;
}

// ---- "dmcimage": one layer's decoded stretches ----

void JobTools::showLayerStretches() {
  // The .dmc is not read while the print holds it.
  if (print_.printHoldsDmc()) {
    core_.memoPrintf("file open error");
    return;
  }
  const int layer = core_.evalIntExpr(core_.askText("input", "testlayer", std::to_string(testLayer)));
  showColors = core_.askText("input", "showcolors", showColors);
  int mask = 0;
  // Letters w, c, m, y set mask bits 1, 2, 4, 8. Example: "cy" gives 2 | 8 = 10. An 'l' asks for
  // the per-layer summaries.
  for (int i = 0; i < 4; ++i)
    if (showColors.find("wcmy"[i]) != std::string::npos) mask |= 1 << i;
  core_.logVars("showcolormask", mask);
  if (!paintLayer(job_.workFileName("dmc"), layer, mask, showColors.find('l') != std::string::npos)) return;
  // The asked layer is remembered as the next default only when painting succeeded.
  testLayer = layer;
  core_.ui.showBitmap(picture, false);
}

bool JobTools::paintLayer(const std::string& dmc, int wanted, int mask, bool summaries) {
  const Settings& s = core_.s;
  nozzles_.initBandTables(s.band64);
  const WaterRowTable rows = buildWaterRowTable(s);
  if (!reader_.open(dmc)) return false;
  picture = newBitmap32(1800, 900);
  StretchRecordHeader rec;
  std::string summary;
  int layer = 0, top = 0;
  // Every record is read, even off the wanted layer, because layers are counted by '}' records.
  // Without summaries the walk stops after the wanted layer.
  while (reader_.nextRecord(rec)) {
    if (layer == wanted) {
      int colour = 0, col = -95, step = 1;
      if (rec.type == '<') {
        colour = 0x0000FF;  // red
        step = -1;
        // '<' stretches are drawn right to left, starting at their code (whole mm) turned into
        // dots and moved by kcmyoff[4] - 360. Other stretches start at column -95 and run
        // rightwards.
        col = wholeMmToDots(rec.code) + s.kcmyoff[4] - 360;
      } else if (rec.type == '!') {
        colour = 0xFF0000;  // blue
      }
      reader_.startStretch();
      while (reader_.nextColumn()) {
        const std::uint8_t* c = reader_.column();
        if (mask & 1)
          for (int w = 0; w < 22; ++w)
            for (int i = 0; i < 8; ++i) {
              const int row = rows[std::size_t(w)][std::size_t(i)];
              // Water bits come from bytes 32..53 of the column. Rows from the table outside
              // 0..999 are skipped.
              if ((c[32 + w] >> i & 1) && row >= 0 && row < 1000) setPixelAt(picture, col, row + top, colour);
            }
        for (int k = 0; k < 3; ++k) {
          if (!(mask >> (k + 1) & 1)) continue;
          // Only even nozzle rows are looked up. A nozzle index n names bit n%8 of column byte
          // n/8.
          for (int r = 0; r < 64; r += 2) {
            const int n = nozzles_.colorNozzle[std::size_t(k)][std::size_t(r)];
            if (n >= 0 && (c[n / 8] >> (n % 8) & 1)) setPixelAt(picture, col, r + top, colour);
          }
        }
        col += step;
      }
      if (reader_.dataRanOut()) core_.memoPrintf("uncompress fout");
      // Each stretch except '!' takes the next 64 rows, so stretches of one layer stack downwards.
      if (rec.type != '!') top += 64;
    }
    // Two characters per record: '*' when its code is 16 or more, then its type.
    summary += plat::format("%c%c", rec.code < 16 ? ' ' : '*', rec.type);
    if (rec.type == '}') {
      if (summaries) core_.memoPrintf("%d %s", layer, summary);
      summary.clear();
      ++layer;
      if (layer == wanted) top = 0;
      if (layer > wanted && !summaries) break;
    }
  }
  if (!reader_.problem().empty()) core_.memoPrintf("dmcimage: %s", reader_.problem());
  reader_.close();
  // A short line at the final value of top marks where the painted stretches end.
  drawSegments(picture, 0, {0, top, 100, top});
  return true;
}

// ---- "byBlocksTst": each record's header and first data bytes ----

void JobTools::logRecordHeaders() {
  const std::string name = job_.workFileName("dmc");
  if (!reader_.open(name)) return;
  StretchRecordHeader rec;
  while (reader_.nextRecord(rec)) {
    std::string hex;
    // length includes the header, so only records with more than 10 data bytes show their first
    // ten. tell() is then the position after those bytes.
    if (rec.length - kStretchHeaderBytes > 10) {
      std::uint8_t data[10];
      const std::size_t got = reader_.readData(data, sizeof data);
      for (std::size_t i = 0; i < got; ++i) hex += plat::format("%02X ", int(data[i]));
    }
    core_.memoPrintf("buf %s %08X %s", rec.text, reader_.tell(), hex);
  }
  if (!reader_.problem().empty()) core_.memoPrintf("%s", reader_.problem());
  reader_.close();
}

// ---- "pakuit": stretch data uncompressed into 54-byte columns ----

void JobTools::uncompressJob() { uncompress(job_.workFileName("dmc"), job_.workFileName("duu")); }

bool JobTools::uncompress(const std::string& dmc, const std::string& outName) {
  core_.memoPrintf("file %s ", dmc);
  if (!reader_.open(dmc)) return false;
  ToolOutput out(core_, outName);
  if (!out) return false;
  // stretchesPerLayer comes from the scan. With 0 no stretch is sought, and an empty file is
  // committed.
  for (int st = 0; st < conversion_.layout.stretchesPerLayer; ++st) {
    // The stretch starts behind the unit's "2n ... 973j" announcement.
    int number = 0;
    bool twoN = false, found = false;
    // Digits build a number, capped so that it cannot overflow int. Any other byte ends it: 'n'
    // records whether it was 2, and 'j' succeeds only for 973 after such an 'n'. Example: "2n"
    // then "973j" is found. A lone "973j" is not.
    for (int c; !found && (c = reader_.readByte()) >= 0;) {
      if (c >= '0' && c <= '9') {
        if (number < 100000000) number = number * 10 + (c - '0');
        continue;
      }
      if (c == 'n') twoN = number == 2;
      else if (c == 'j') found = twoN && number == 973;
      number = 0;
    }
    if (!found) break;
    reader_.startStretch();
    while (reader_.nextColumn()) out.write(reader_.column(), kColumnBytes);
    if (reader_.dataRanOut()) core_.memoPrintf("uncompress fout");
  }
  reader_.close();
  return out.commit();
}

// ---- "unblockdmc": a test stretch and its nozzle counts ----

void JobTools::writeTestStretch() {
  testStretch(job_.workFileName("dmc"), workFolderFile("frblk.dmc"), workFolderFile("temp.gfk"));
}

bool JobTools::testStretch(const std::string& dmc, const std::string& frblk, const std::string& gfk) {
  {
    if (!reader_.open(dmc)) return false;
    StretchRecordHeader rec;
    if (!reader_.nextRecord(rec)) {
      core_.memoPrintf("unblockdmc: %s",
                       reader_.problem().empty() ? std::string("the file holds no stretch") : reader_.problem());
      reader_.close();
      return false;
    }
    ToolOutput out(core_, frblk);
    if (!out) return false;
    // A column of 22 bytes 0xBD and 32 zeros, a column whose 32 colour
    // bytes are 0xFF, then 600 empty columns; the job's first stretch
    // follows.
    out.write(literalRunCode(0xBD, 22) + sixBitCount(0, 32) + literalRunCode(0xFF, 32) + sixBitCount(0, 32422) +
              std::string(1, char(0x80)));
    std::uint8_t buf[99];
    // The copy stops once the reader's position reaches 4449 or the data runs out. Chunks of 99
    // bytes may overshoot that position by up to 98 bytes.
    while (reader_.tell() < 4449) {
      const std::size_t n = reader_.readData(buf, sizeof buf);
      if (n == 0) break;
      out.write(buf, n);
    }
    reader_.close();
    if (!out.commit()) return false;
  }
  if (!reader_.open(frblk)) return false;
  ToolOutput out(core_, gfk);
  if (!out) {
    reader_.close();
    return false;
  }
  const auto& water = reader_.waterMap();
  std::array<std::uint32_t, 5> masks{water[0x55], water[0xAA], 0, 0, 0};
  const char* layout = "cYc CMCY  My ymm";
  // Only the upper-case C, M and Y in layout count. Position i sets bit 16+i of that colour's
  // mask. Example: layout[1] == 'Y' sets bit 17 of masks[4].
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k)
      if (layout[i] == "CMY"[k]) masks[std::size_t(2 + k)] |= 1u << (16 + i);
  reader_.startStretch();
  for (int column = 0; column < 3000 && reader_.nextColumn(); ++column) {
    std::array<int, 5> counts{};
    for (const DecodedHeadWord& w : reader_.headWords()) {
      // Water bits sit in the low 16 bits and colour bits above them, so one popcount per mask
      // counts the set nozzles of each kind. At most 3000 columns are counted.
      const std::uint32_t word = w.water | std::uint32_t(w.colour) << 16;
      for (std::size_t m = 0; m < masks.size(); ++m) counts[m] += std::popcount(word & masks[m]);
    }
    out.write(plat::format("%d %d %d %d %d %d\n", column, counts[0], counts[1], counts[2], counts[3], counts[4]));
  }
  reader_.close();
  return out.commit();
}

// ---- "equalgfk": how often a byte repeats at each distance ----

void JobTools::writeRepeatHistogram() { repeatHistogram(job_.workFileName("dmp"), workFolderFile("temp2.gfk")); }

bool JobTools::repeatHistogram(const std::string& dump, const std::string& outName) {
  FilePtr f = core_.openFile(dump, "rb").file;
  if (!f) return false;
  std::array<std::uint8_t, 512> ring{};
  std::array<long long, 512> counts{};
  long long at = 0;
  for (int c; (c = std::getc(f.get())) != EOF; ++at) {
    const auto b = std::uint8_t(c);
    // Zero bytes are never counted. The ring starts zeroed, so its unfilled slots cannot match.
    // Example: in A, B, A the third byte finds A at distance 2, so counts[2] becomes 1.
    if (b != 0)
      for (int d = 1; d < 512; ++d)
        if (ring[std::size_t((at - d) & 511)] == b) ++counts[std::size_t(d)];
    ring[std::size_t(at & 511)] = b;
    if ((at + 1) % 4096 == 0) core_.memoPrintf("proc %d", at + 1);
  }
  // The output is opened only after the whole dump has been read. A dump that cannot be opened
  // leaves the old histogram in place.
  ToolOutput out(core_, outName);
  if (!out) return false;
  out.write("\n");
  for (int d = 1; d < 512; ++d) out.write(plat::format("%d %d\n", d, counts[std::size_t(d)]));
  return out.commit();
}

}  // namespace ph

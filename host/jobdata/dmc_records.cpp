/*
 * Converts the .dmc file header to and from its fixed byte layout, parses and counts the 10-byte
 * stretch record headers, and writes the record chain during conversion. DmcRecordWriter keeps one
 * open record whose header stays a placeholder until writeStretchRecord learns its length and
 * patches it in place. It then writes a new placeholder behind the data, and that placeholder
 * becomes the next open record. startConversion must run before the first stretch to reset that
 * state, and finishConversion runs after the last to leave a placeholder where the chain ends.
 * fillDmcHeader, writeDmcHeader, readDmcHeader and takeDmcHeader carry the job's layout values
 * into the file's header and back, and countDmcStretches walks the chain by the lengths in its
 * headers.
 */
#include "host/jobdata/dmc_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/core/dots.h"
#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/jobdata/build_time.h"
#include "host/jobdata/dmc_out.h"
#include "host/jobdata/dmc_reader.h"
#include "host/jobdata/job_layout.h"
#include "host/jobdata/job_state.h"

namespace ph {

namespace {

// Little-endian: byte i takes bits 8i to 8i+7, so 0x01020304 is stored as 04 03 02 01, and getInt
// joins them back in the same order.
void putInt(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t getInt(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void putText(std::uint8_t* p, int field, const std::string& text) {
  // At most field - 1 characters, so the terminator always fits.
  const std::size_t n = std::min(text.size(), std::size_t(field - 1));
  // No terminator is written here; toBytes zeroes its whole buffer first, and those zeros end a
  // shorter text.
  std::memcpy(p, text.data(), n);
}
// A field with no zero byte gives all of its field characters.
std::string getText(const std::uint8_t* p, int field) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, std::size_t(field)));
  return std::string(reinterpret_cast<const char*>(p), end ? std::size_t(end - p) : std::size_t(field));
}

}  // namespace

// Layout: text in bytes 0-239, eachLayCode in 240-319, repeatCode in 320-399, eight ints from 400,
// the ten jumpLayers words from 432, eight more ints from 472 and endMark at 504. fromBytes reads
// the same offsets, so the two must change together.
std::array<std::uint8_t, kDmcHeaderBytes> DmcHeader::toBytes() const {
  std::array<std::uint8_t, kDmcHeaderBytes> b{};
  putText(b.data(), 240, text);
  putText(b.data() + 240, 80, eachLayCode);
  putText(b.data() + 320, 80, repeatCode);
  const std::int32_t front[] = {layerMicrons, powderPercentage, travelMs,   yvHiMicrons,
                                yvLimMicrons, movespeed,        printspeed, xMarlinBaseMicrons};
  for (int i = 0; i < 8; ++i) putInt(b.data() + 400 + 4 * i, std::uint32_t(front[i]));
  for (int i = 0; i < 10; ++i) putInt(b.data() + 432 + 4 * i, jumpLayers[std::size_t(i)]);
  const std::int32_t back[] = {printpages,   repeatpurge, repeatstretch, stretchSizeLim,
                               behindmargin, djmaxline,   buildRoomSkip, shiftLayer};
  for (int i = 0; i < 8; ++i) putInt(b.data() + 472 + 4 * i, std::uint32_t(back[i]));
  putInt(b.data() + 504, endMark);
  return b;
}

DmcHeader DmcHeader::fromBytes(const std::uint8_t* b) {
  DmcHeader h;
  h.text = getText(b, 240);
  h.eachLayCode = getText(b + 240, 80);
  h.repeatCode = getText(b + 320, 80);
  std::int32_t* front[] = {&h.layerMicrons, &h.powderPercentage, &h.travelMs,   &h.yvHiMicrons,
                           &h.yvLimMicrons, &h.movespeed,        &h.printspeed, &h.xMarlinBaseMicrons};
  for (int i = 0; i < 8; ++i) *front[i] = std::int32_t(getInt(b + 400 + 4 * i));
  for (int i = 0; i < 10; ++i) h.jumpLayers[std::size_t(i)] = getInt(b + 432 + 4 * i);
  std::int32_t* back[] = {&h.printpages,   &h.repeatpurge, &h.repeatstretch, &h.stretchSizeLim,
                          &h.behindmargin, &h.djmaxline,   &h.buildRoomSkip, &h.shiftLayer};
  for (int i = 0; i < 8; ++i) *back[i] = std::int32_t(getInt(b + 472 + 4 * i));
  h.endMark = getInt(b + 504);
  return h;
}

// h points at the 10 header bytes: 0xBF, two code characters, six decimal length digits and the
// type in h[9]. Any non-digit among the six sets length to -1, so "00012a" gives -1 while "000123"
// gives 123.
StretchHeaderFields parseStretchHeader(const char* h) {
  StretchHeaderFields f;
  f.text.assign(h + 1, kStretchHeaderBytes - 1);
  f.code = hexTextToInt(f.text.substr(0, 2));
  f.length = 0;
  for (int i = 3; i < 9; ++i) {
    if (h[i] < '0' || h[i] > '9') {
      f.length = -1;
      break;
    }
    f.length = f.length * 10 + (h[i] - '0');
  }
  f.type = h[9];
  return f;
}

// The '\0' test is needed because strchr finds the string's own terminator for '\0', which would
// count a zero byte as a type.
bool isStretchType(char c) { return c != '\0' && std::strchr("{}]!(<", c) != nullptr; }

// The code is split into two base-16 digits, and the first may go past F. For example, 57 gives
// 57/16 = 3 and 57 % 16 = 9, so "39". The clamp to 560 keeps the first index at 35 or below, which
// is the last entry of digits.
std::string powderCodeText(int code) {
  code = clampInt(code, 0, 560);
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return {digits[code / 16], digits[code % 16]};
}

void writeDmcHeader(DmcOut& out, const DmcHeader& header) {
  // The file starts with "DMC" and a zero byte, then kDmcDataOffset as a 4-byte integer, then the
  // header body.
  std::uint8_t head[8] = {'D', 'M', 'C', 0};
  putInt(head + 4, kDmcDataOffset);
  const auto body = header.toBytes();
  if (out.tell() >= kDmcDataOffset) {  // the final header, in front of the records
    out.patch(0, head, 8);
    out.patch(8, body.data(), body.size());
    return;
  }
  // Before any record exists the header is written in sequence, which leaves the position at its
  // end, where the first record goes.
  out.seek(0);
  out.write(head, 8);
  out.write(body.data(), body.size());
}

// The offset and body are read only when the first three magic bytes match and both reads are
// whole. Otherwise printRecord is left untouched, the file is rewound to its start and 0 is
// returned.
int readDmcHeader(std::FILE* file, DmcHeader& printRecord) {
  std::uint8_t magic[4] = {};
  const bool match = std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "DMC", 3) == 0;
  std::uint8_t head[4 + kDmcHeaderBytes];
  int offset = 0;
  if (match && std::fread(head, 1, sizeof head, file) == sizeof head) {
    offset = int(getInt(head));
    printRecord = DmcHeader::fromBytes(head + 4);
  }
  std::fseek(file, offset, SEEK_SET);
  return offset;
}

// Only printpages, djmaxline and buildRoomSkip are taken from the file, and each one that differs
// is logged with its old and new value before it is overwritten.
void takeDmcHeader(HostCore& core, JobLayout& layout, const DmcHeader& rec) {
  core.memoPrintf("parsing");
  if (layout.printpages != rec.printpages) core.memoPrintf("printpages:%d <- %d", layout.printpages, rec.printpages);
  if (layout.djmaxline != rec.djmaxline) core.memoPrintf("djmaxline:%d <- %d", layout.djmaxline, rec.djmaxline);
  if (layout.buildRoomSkip != rec.buildRoomSkip)
    core.memoPrintf("buildRoomSkip:%d <- %d", layout.buildRoomSkip, rec.buildRoomSkip);
  layout.printpages = rec.printpages;
  layout.djmaxline = rec.djmaxline;
  layout.buildRoomSkip = rec.buildRoomSkip;
}

// Walks from the first record by each header's length field. A header read short is counted once
// and ends the walk. With powderReduced, records whose code text is "03" and whose type is not '}'
// move from count to skippedCount.
StretchCount countDmcStretches(HostCore& core, const JobState& job, bool powderReduced) {
  DmcReader reader(core);
  // A file that does not open gives zero counts together with its failure Result.
  if (Result opened = reader.open(job.workFileName("dmc")); !opened) return {0, 0, opened};
  long long pos = reader.tell();
  int skippedCount = 0, count = 0;
  long long len = 1;
  bool prevSkipped = false;
  while (len != 0) {
    reader.skipTo(pos);
    StretchHeaderFields h;
    const std::size_t got = reader.readStretchHeader(h);
    if (got == 0) break;
    const bool cutShort = got < std::size_t(kStretchHeaderBytes);  // the file ends inside the header
    ++count;
    bool skipped = false;
    if (powderReduced && !cutShort && h.text.compare(0, 2, "03") == 0) {
      if (h.type != '}') {
        skipped = true;
        --count;
        ++skippedCount;
      }
      // Example: a '<' record with code "03" that follows a record that was not skipped is first
      // skipped, then corrected. Overall it adds 2 to count and takes 1 from skippedCount.
      if (h.type == '<' && skipped != prevSkipped) {
        count += 2;
        skippedCount -= 2;
      }
    }
    prevSkipped = skipped;
    // A length that is no number ends the walk; one shorter than a header
    // goes back into it.
    len = cutShort || h.length < 0 ? 0 : h.length;
    pos += len;
  }
  return {count, skippedCount, Result::success()};
}

// ---- the record writer ----

void DmcRecordWriter::startConversion(const ConversionSettings& settings) {
  // Must run before the first writeStretchRecord: openRecord -1 means no record is open yet, so
  // the first call only writes a placeholder and opens it.
  s_ = settings;
  openRecord = -1;
  splitList.clear();
  trailingEmpty_.clear();
  lastFilledRecord = 0;
  layerCount_ = 0;
  lastForwardCode_ = 0;
  lastForwardCodeOffset_ = 0;
  nrfilledstretch = 0;
  maxstretchbytes = 0;
  stretchColumns = 0;
  noPowderAhead = false;
  layerParity = true;
}

// Writes the 10 header bytes at offset at. The length is clamped to six digits (0 to 999999), and
// code must hold at least two characters. h has room for the terminator snprintf adds, but the
// terminator is not copied.
void DmcRecordWriter::writeHeader(long long at, const std::string& code, long long length, char type) {
  char h[kStretchHeaderBytes + 8];
  std::snprintf(h, sizeof h, "\xBF%c%c%06d%c", code[0], code[1], int(std::clamp(length, 0LL, 999999LL)), type);
  out_.patch(at, h, kStretchHeaderBytes);
}

// Closes the open record with the data written since it was opened. The current position is that
// data's end; a placeholder header is written there, and it becomes the new open record with its
// data behind it.
void DmcRecordWriter::writeStretchRecord(int kind) {
  const ConversionSettings& s = s_;
  const bool alternating = s.alternating;
  const long long end = out_.tell();
  // The code is the stretch length in whole mm, 0 to 560. With powderReduce a 3 becomes 4, and a 0
  // becomes 3 when noPowderAhead, so powderCodeText gives "03" only in that case, the code
  // countDmcStretches looks for.
  int c = int(std::clamp<long long>(wholeDotsToMm(stretchColumns), 0, 560));
  if (s.powderReduce) {
    if (c == 3) c = 4;
    if (c == 0 && noPowderAhead) c = 3;
  }
  // A kind of 0 or below gives '}', 1 gives ']', and 2 or more gives '{'.
  char type = "}]{"[clampInt(kind + 1, 1, 3) - 1];
  const std::string code = powderCodeText(c);
  highestCode = std::max(highestCode, c);
  out_.write(kPlaceholderHeader, kStretchHeaderBytes);
  const long long next = out_.tell();
  // A bridge layer's '{' becomes '(' when layerParity is false, and every backward pass becomes
  // '<', which overrides all other types.
  if (!layerParity && s.bridgelayers && type == '{') type = '(';
  if (layout_.job.backwardPass) type = '<';
  // A record longer than 14 bytes counts as a filled stretch, and maxstretchbytes keeps the
  // largest record seen.
  if (openRecord >= 0) {
    if (end - openRecord > 14) ++nrfilledstretch;
    maxstretchbytes = std::max(maxstretchbytes, end - openRecord);
  }
  ++layerCount_;
  // Each split offset closes the open record as a '!' piece that runs up to it and opens a new
  // record there. The last piece then takes the stretch's own type.
  for (long long piece : splitList) {
    if (openRecord >= 0) writeHeader(openRecord, code, piece - openRecord, '!');
    openRecord = piece;
    trailingEmpty_.clear();
  }
  splitList.clear();
  if (openRecord >= 0) {
    if (!layout_.job.backwardPass) {
      lastForwardCode_ = c;
      lastForwardCodeOffset_ = openRecord + 1;
    }
    const long long length = end - openRecord;
    writeHeader(openRecord, code, length, type);
    // A record of 13 bytes or fewer counts as empty and joins trailingEmpty_. A longer one ends
    // that run and becomes lastFilledRecord.
    if (length <= 13) {
      trailingEmpty_.push_back(openRecord);
    } else {
      trailingEmpty_.clear();
      lastFilledRecord = openRecord;
    }
    // A forward and backward pair is powdered with the larger amount.
    if (layout_.job.backwardPass && c > lastForwardCode_ && lastForwardCodeOffset_ > 0)
      out_.patch(lastForwardCodeOffset_, code.data(), 2);
  }
  // Returns to just behind the new placeholder, where the next stretch's data goes.
  out_.seek(next);
  openRecord = end;
  // Empty stretches at a layer's end: at most endskippers of them are dropped.
  const int n = int(trailingEmpty_.size());
  // Example: three trailing empty stretches with endskippers 2 give k = 1. The first empty record
  // becomes the layer's last, with '}' patched into its type byte at offset + 9. Writing then
  // resumes at the second one's data start, so the two dropped records are overwritten by what
  // comes next.
  if (!alternating && type == '}' && layerCount_ > 2 && s.endskippers > 0 && lastFilledRecord > 0 && n > 0) {
    const int k = std::max(n - s.endskippers, 0);
    const long long before = k == 0 ? lastFilledRecord : trailingEmpty_[std::size_t(k - 1)];
    const char last = '}';
    out_.patch(before + 9, &last, 1);
    openRecord = trailingEmpty_[std::size_t(k)];
    out_.seek(openRecord + kStretchHeaderBytes);
  }
  // A '}' ends the layer, so the layer count, lastFilledRecord and the run of empty records all
  // start over.
  if (type == '}') {
    layerCount_ = 0;
    lastFilledRecord = 0;
    trailingEmpty_.clear();
  }
  // Alternating output flips the direction for the next stretch.
  if (alternating) layout_.job.backwardPass = !layout_.job.backwardPass;
}

void DmcRecordWriter::finishConversion() {
  // After dropped empty stretches the open record still carries an old
  // header with records behind it: the placeholder goes there and the data
  // ends behind it, so a print stops after its last layer.
  if (openRecord < 0) return;
  out_.seek(openRecord);
  out_.write(kPlaceholderHeader, kStretchHeaderBytes);
}

void DmcRecordWriter::powderReduceCheck(int& position, int layer) {
  const ConversionSettings& s = s_;
  // Maps the position to one of 300 height-profile bins. A position equal to (addedStretch +
  // prepstretches) * band64 gives y = 27, so bin 27, and each band64 step adds about band64 *
  // 0.0847 bins.
  const double y = (position - (s.addedStretch + s.prepstretches) * s.band64) * 0.9999 * 254 * (1.0 / 3000) - 3 + 30;
  const int bin = clampInt(int(std::trunc(std::clamp(y, -1e9, 1e9))), 0, 299);
  // The layer's height in mm less 0.25: layer 10 at 100 microns gives 0.75.
  const float h = float(double(layer) * s.layerMicrons * 0.001 - 0.25);
  auto& powdered = layout_.powderedHeights;
  // Only a stretch of more than 10 columns raises bins bin-1 to bin+1 to h. The position advances
  // either way.
  if (stretchColumns > 10)
    for (int b = bin - 1; b <= bin + 1; ++b) {
      const auto i = std::size_t(clampInt(b, 0, 299));
      powdered[i] = std::max(h, powdered[i]);
    }
  position += s.band64;
  if (!s.powderReduce) return;
  // Looks ahead over bins bin+8 to bin+17, or up to bin+25 for an alternating forward pass.
  // noPowderAhead is set when h is above all of them, and always in dual box mode.
  const int last = s.alternating && !layout_.job.backwardPass ? bin + 25 : bin + 17;
  float v = layout_.heightProfile[std::size_t(clampInt(bin + 8, 0, 299))];
  for (int b = bin + 9; b <= last; ++b) v = std::max(v, layout_.heightProfile[std::size_t(clampInt(b, 0, 299))]);
  // A backward pass keeps the decision of its forward partner.
  if (!(layout_.job.backwardPass && s.bidirectional)) noPowderAhead = h > v || core_.dualBoxMode();
}

DmcHeader DmcRecordWriter::fillDmcHeader() const {
  const ConversionSettings& s = s_;
  DmcHeader h;
  h.eachLayCode = s.EachLayCode;
  h.repeatCode = s.repeatcode;
  h.layerMicrons = s.layerMicrons;
  h.powderPercentage = s.powderPercentage;
  h.travelMs = saturatedInt(1000 * moveTime(s.yvHi - layout_.yvLim, s.movespeed, 1000.0));
  h.yvHiMicrons = saturatedInt(1000 * s.yvHi);
  h.yvLimMicrons = saturatedInt(1000 * layout_.yvLim);
  h.movespeed = s.movespeed;
  h.printspeed = s.printspeed;
  h.xMarlinBaseMicrons = saturatedInt(1000 * s.xMarlinBase);
  // One bit per layer with new islands, for the first 300 layers. For example, layer 37 sets bit 5
  // of jumpLayers[1]; the ten 32-bit words hold 320 bits.
  for (int l = 0; l < std::min(layout_.printpages, 300); ++l)
    if (layout_.newIslands[std::size_t(l)] > 0) h.jumpLayers[std::size_t(l / 32)] |= 1u << (l % 32);
  h.printpages = layout_.printpages;
  h.repeatpurge = s.repeatpurge;
  h.repeatstretch = s.repeatstretch;
  h.stretchSizeLim = s.stretchSizeLim;
  h.behindmargin = s.behindmargin;
  h.djmaxline = layout_.djmaxline;
  h.buildRoomSkip = layout_.buildRoomSkip;
  h.shiftLayer = s.shiftLayer;
  return h;
}

}  // namespace ph

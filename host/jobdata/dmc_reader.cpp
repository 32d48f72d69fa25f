/*
 * Reads a .dmc file: readFileHeader places the walk after the header, nextRecord steps from record
 * to record by their stored lengths, and startStretch with nextColumn decodes a record's data into
 * 54-byte columns. The reader is the decoder's byte source, so decoding reads straight from the
 * file at its current position; scanStretch decodes a stretch once for its counts and seeks back.
 * Problems met by the walk are kept in problem_, cleared at each call.
 */
#include "host/jobdata/dmc_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/format.h"

namespace ph {

namespace {

constexpr int kReadBufferBytes = 1 << 16;
constexpr int kColumnBytesRead = 54;
// More zeros than this pending: a whole empty column lies ahead even when
// the run starts inside a column.
constexpr long long kSkippableZeros = 3 * kColumnBytesRead;
const std::array<std::uint8_t, kColumnBytesRead> kEmptyColumn{};

}  // namespace

Result DmcReader::open(const std::string& name) {
  close();
  problem_.clear();
  auto [file, opened] = core_->openFile(name, "rb");
  if (!file) return opened;
  file_ = std::move(file);
  // Before any reading: the record walks skip forward through this buffer.
  std::setvbuf(file_.get(), nullptr, _IOFBF, kReadBufferBytes);
  size_ = fileSize(file_.get());
  DmcHeader header;
  // Read only to set nextRecordAt_; the header itself is dropped.
  readFileHeader(header);
  return opened;
}

void DmcReader::take(FilePtr file) {
  file_ = std::move(file);
  size_ = file_ ? fileSize(file_.get()) : -1;
  // The record walk starts wherever the handed-over file stands.
  nextRecordAt_ = tell();
  problem_.clear();
}

void DmcReader::close() {
  file_.reset();
  size_ = -1;
  nextRecordAt_ = 0;
}

long long DmcReader::tell() const { return filePos(file_.get()); }

void DmcReader::seek(long long pos) {
  if (file_) fseeko(file_.get(), off_t(pos), SEEK_SET);
}

void DmcReader::skipTo(long long pos) {
  if (!file_) return;
  const long long gap = pos - tell();
  // Backward gaps and those beyond one buffer are seeked; shorter forward ones are read and thrown
  // away.
  if (gap < 0 || gap > kReadBufferBytes) {
    seek(pos);
    return;
  }
  std::uint8_t sink[4096];
  for (long long left = gap; left > 0;) {
    const std::size_t got = std::fread(sink, 1, std::size_t(std::min<long long>(left, sizeof sink)), file_.get());
    if (got == 0) {
      // The file ends before pos: stand there as a seek would.
      seek(pos);
      return;
    }
    left -= static_cast<long long>(got);
  }
}

long long DmcReader::readFileHeader(DmcHeader& printRecord) {
  if (!file_) return 0;
  seek(0);
  nextRecordAt_ = readDmcHeader(file_.get(), printRecord);
  problem_.clear();
  return nextRecordAt_;
}

bool DmcReader::bytesLeftAtMost(long long n) const {
  const long long pos = tell();
  return file_ && pos >= 0 && size_ >= 0 && size_ - pos <= n;
}

std::size_t DmcReader::readStretchHeader(StretchHeaderFields& header) {
  char h[kStretchHeaderBytes] = {};
  return readStretchHeader(header, h);
}

std::size_t DmcReader::readStretchHeader(StretchHeaderFields& header, char* h) {
  const std::size_t got = file_ ? std::fread(h, 1, kStretchHeaderBytes, file_.get()) : 0;
  header = got == std::size_t(kStretchHeaderBytes) ? parseStretchHeader(h) : StretchHeaderFields{};
  // The text leaves out the first byte, the record mark, and keeps whatever was read even when the
  // header is short; the fields are parsed only from a full header.
  header.text.assign(h + (got > 0 ? 1 : 0), got > 0 ? got - 1 : 0);
  return got;
}

bool DmcReader::nextRecord(StretchRecordHeader& h) {
  problem_.clear();
  if (!file_) return false;
  seek(nextRecordAt_);
  h.offset = nextRecordAt_;
  StretchHeaderFields fields;
  char bytes[kStretchHeaderBytes] = {};
  const std::size_t got = readStretchHeader(fields, bytes);
  if (got == 0) return false;  // the file ends at a record boundary
  if (got < std::size_t(kStretchHeaderBytes)) {
    problem_ = plat::format("record at %lld: its header is cut off by the end of the file", h.offset);
    return false;
  }
  if (std::uint8_t(bytes[0]) != 0xBF) {
    problem_ = plat::format("record at %lld does not start with a record mark", h.offset);
    return false;
  }
  h.text = fields.text;
  h.code = fields.code;
  h.type = fields.type;
  if (fields.length < 0) {
    problem_ = plat::format("record at %lld has no length: \"%s\"", h.offset, h.text);
    return false;
  }
  h.length = fields.length;
  if (h.length == 0) return false;  // the final placeholder
  // A length shorter than its own header or reaching past the file is refused, e.g. length 5000 at
  // offset 1000 in a 5500-byte file. Only a good record moves nextRecordAt_, so a failed call
  // leaves the walk in place.
  if (h.length < kStretchHeaderBytes || h.offset + h.length > size_) {
    problem_ = plat::format("record at %lld runs past the end of the file (length %lld, file %lld bytes)", h.offset,
                            h.length, size_);
    return false;
  }
  nextRecordAt_ = h.offset + h.length;
  return true;
}

std::size_t DmcReader::readData(std::uint8_t* buffer, std::size_t n) {
  return file_ ? std::fread(buffer, 1, n, file_.get()) : 0;
}

int DmcReader::readByte() {
  // getc_unlocked skips the stream lock on each byte; -1 stands for the end.
  const int c = file_ ? getc_unlocked(file_.get()) : EOF;
  return c == EOF ? -1 : c;
}

bool DmcReader::readDataByte(std::uint8_t& b) {
  const int c = readByte();
  if (c < 0) return false;
  b = std::uint8_t(c);
  return true;
}

int DmcReader::readDataBytes(std::uint8_t* dst, int n) {
  return n > 0 ? int(readData(dst, std::size_t(n))) : 0;
}

void DmcReader::step() {
  decoder_.decodeDmcStep(*this);
  // The decoder keeps one overflow at a time, and it is taken after each step so each is told
  // once.
  if (auto o = decoder_.takeOverflow(); o && core_) {
    core_->memoPrintf(" nuls overflow %d %d %d\n", o->count, o->byte, o->decoded);
    core_->logVars("pos(fc)", int(o->position));
  }
}

void DmcReader::startStretch(ZeroRuns zeroRuns) {
  // The decoder starts over with the primgrens and band64 the settings hold now.
  decoder_.resetDecoder(core_->s.primgrens, core_->s.band64);
  decoder_.startDecoding();
  zeroRuns_ = zeroRuns;
  droppedColumn_ = false;
}

bool DmcReader::nextColumn() {
  decoder_.clearDecodedColumn();
  droppedColumn_ = false;
  while (decoder_.decoding()) {
    // The end of the data stops the stretch only once the pending runs are spent.
    if (decoder_.atEnd() && decoder_.pendingZeros() == 0 && decoder_.pendingUnchanged() == 0) return false;
    // In skip mode a long zero run yields an empty column without stepping through it; column()
    // then returns kEmptyColumn.
    if (zeroRuns_ == ZeroRuns::SkipWholeColumns && decoder_.pendingZeros() > kSkippableZeros) {
      decoder_.dropEmptyColumn();
      droppedColumn_ = true;
      return true;
    }
    step();
    if (decoder_.columnReady()) return true;
  }
  return false;
}

const std::uint8_t* DmcReader::column() const {
  return droppedColumn_ ? kEmptyColumn.data() : decoder_.completedColumn();
}

int DmcReader::scanStretch(int& longest) {
  const long long pos = tell();
  decoder_.resetDecoder(core_->s.primgrens, core_->s.band64);
  decoder_.startDecoding();
  int steps = 0;
  longest = 0;
  while (decoder_.decoding()) {
    step();
    ++steps;
    longest = int(std::max<long long>(longest, decoder_.pendingZeros()));
    // Data that ends before its end code ends the stretch here.
    if (decoder_.atEnd() && decoder_.pendingZeros() == 0 && decoder_.pendingUnchanged() == 0) break;
  }
  // Back to where the stretch started, so it can be decoded again for its columns.
  seek(pos);
  return steps;
}

const std::array<std::uint16_t, 256>& DmcReader::waterMap() { return decoder_.waterMapFor(core_->s.primgrens); }

}  // namespace ph

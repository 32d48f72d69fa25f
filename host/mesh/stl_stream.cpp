/*
 * Streams binary STL files one facet record at a time and converts facet attributes between the
 * two colour conventions. StlReader::open reads the head, takes the stated count from bytes 80 to
 * 83 and works out the number of whole records from the file size. next() then hands out facets
 * until that number is reached, and rewind() starts again after the head. StlWriter::open copies a
 * head into a plat::AtomicFile, and write() appends facets and counts them. finish() patches the
 * count at byte 80 and closes the file, place() moves it onto the target, and commit() runs both
 * in that order.
 */
#include "host/mesh/stl_stream.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/core/paths.h"
#include "platform/regular_file.h"

namespace ph {

namespace {
// 1 MiB stdio buffer. Both classes keep it in a member vector so it lives as long as the stream
// that uses it.
constexpr std::size_t kBufferBytes = 1 << 20;

// Swaps the 5-bit fields in bits 0-4 and 10-14, keeps green in bits 5-9 and drops bit 15; for
// example 0x001F becomes 0x7C00.
std::uint16_t swapRedBlue(std::uint16_t a) {
  return std::uint16_t((a & 0x3E0) | (a & 0x1F) << 10 | (a & 0x7C00) >> 10);
}
}  // namespace

// ---- colours ----

StlColours StlColours::of(const unsigned char head[kStlHeadSize]) {
  static const char key[] = "COLOR=";
  StlColours c;
  // The colour bytes of a key at the end of the 80 bytes reach into the
  // count, as the slicer reads them.
  for (std::size_t i = 0; i + 6 <= 80; ++i) {
    // Only the six key bytes are compared, so the string's terminator is not part of the match.
    if (std::memcmp(head + i, key, 6) != 0) continue;
    const unsigned char* rgb = head + i + 6;
    // The loop does not stop at a match, so the last "COLOR=" in the head sets the default.
    c.headerColour = true;
    // Keeps the top 5 bits of each byte; bytes 255, 128, 0 give 31<<10 | 16<<5 | 0 = 0x7E00.
    c.headerDefault = std::uint16_t((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | (rgb[2] >> 3));
  }
  return c;
}

std::uint16_t StlColours::toStandard(std::uint16_t a) const {
  // A file without "COLOR=" is already in the standard convention. In a "COLOR=" file every result
  // has bit 15 set.
  if (!headerColour) return a;
  if (a & 0x8000) return std::uint16_t(headerDefault | 0x8000);
  return std::uint16_t(swapRedBlue(a) | 0x8000);
}

std::uint16_t StlColours::fromStandard(std::uint16_t s) const {
  if (!headerColour) return s;
  // The inverse of toStandard: an own colour gets its red and blue swapped back and loses bit 15.
  // For example, white 0xFFFF becomes 0x7FFF, and anything without bit 15 becomes the head's
  // default (0x8000).
  if (s & 0x8000) return swapRedBlue(s);
  return 0x8000;
}

vect3 facetNormal(const stlFacet& f) {
  const vect3 n = vect3FromFloats(f.normal);
  // Only an all-zero stored normal counts as missing.
  if (n.x != 0.0 || n.y != 0.0 || n.z != 0.0) return n;
  return facetNormalOf(vect3FromFloats(f.corner[0]), vect3FromFloats(f.corner[1]), vect3FromFloats(f.corner[2]));
}

bool finiteCorners(const stlFacet& f) {
  for (const auto& c : f.corner)
    for (float v : c)
      if (!std::isfinite(v)) return false;
  return true;
}

bool sameFile(const std::string& a, const std::string& b) {
  // A name that cannot be stat'ed (a file not yet made, for example) never matches here.
  struct stat sa {}, sb {};
  if (stat(nativePath(expandCurrentDir(a)).c_str(), &sa) != 0) return false;
  if (stat(nativePath(expandCurrentDir(b)).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool namesSameFile(const std::string& a, const std::string& b) {
  // The string comparison comes first, so two spellings of an output that does not exist yet are
  // still caught.
  return nativePath(expandCurrentDir(a)) == nativePath(expandCurrentDir(b)) || sameFile(a, b);
}

// ---- reader ----

bool StlReader::open(const std::string& name, const std::string& shown) {
  // Every field is reset, so one reader can be opened again for another file.
  name_ = shown.empty() ? name : shown;
  failed_ = false;
  read_ = records_ = 0;
  headCount_ = 0;
  asciiText_ = false;
  std::memset(head_, 0, sizeof head_);
  file_ = core_.openFile(name, "rb").file;
  if (!file_) return false;
  struct stat st {};
  // openFile accepts directories and devices, so the opened stream is checked to be a regular
  // file.
  if (fstat(fileno(file_.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    file_.reset();
    core_.ui.showMessage("cannot read from file: " + name_ + " (not a file)");
    return false;
  }
  buffer_.resize(kBufferBytes);
  // setvbuf must come before the first read on the stream.
  std::setvbuf(file_.get(), buffer_.data(), _IOFBF, buffer_.size());
  const long long size = st.st_size;
  const std::size_t got = std::fread(head_, 1, kStlHeadSize, file_.get());
  if (size >= kStlHeadSize && got == std::size_t(kStlHeadSize)) {
    headCount_ = std::uint32_t(head_[80]) | std::uint32_t(head_[81]) << 8 | std::uint32_t(head_[82]) << 16 |
                 std::uint32_t(head_[83]) << 24;
    // Trailing bytes that do not fill a record are left out: a 254-byte file gives (254 - 84) / 50
    // = 3 records, assuming an 84-byte head. A file shorter than the head keeps 0 records.
    records_ = std::uint64_t(size - kStlHeadSize) / kStlFacetSize;
  }
  // An ASCII STL begins with "solid" and is text through what would be a
  // binary file's count (or ends before it).
  asciiText_ = got >= 5 && std::memcmp(head_, "solid", 5) == 0;
  for (std::size_t i = 0; i < got && asciiText_; ++i)
    asciiText_ = head_[i] == '\t' || head_[i] == '\n' || head_[i] == '\r' || (head_[i] >= 32 && head_[i] < 127);
  // A binary file whose head happens to start with "solid" and is all printable stays binary when
  // its count bytes match the records the file holds.
  if (asciiText_ && got == std::size_t(kStlHeadSize) && headCount_ == records_) asciiText_ = false;
  // A short head is zeroed, so colours() finds no "COLOR=" key in partly read bytes.
  if (got < std::size_t(kStlHeadSize)) std::memset(head_, 0, sizeof head_);
  return true;
}

bool StlReader::next(stlFacet& f) {
  // Reading stops at the number of records found at open time, even if the file has grown since.
  if (!file_ || read_ >= records_) return false;
  unsigned char bytes[kStlFacetSize];
  if (std::fread(bytes, 1, sizeof bytes, file_.get()) != sizeof bytes) {
    // The file got shorter while it was read, or the device failed.
    if (!failed_) core_.memoPrintf("cannot read from file: %s (it ends after %llu facets)", name_,
                                   static_cast<unsigned long long>(read_));
    failed_ = true;
    // Lowering records_ to what was read makes later calls return false without reading, and the
    // message is given only once.
    records_ = read_;
    return false;
  }
  f = stlFacetFromBytes(bytes);
  ++read_;
  return true;
}

bool StlReader::rewind() {
  if (!file_) return false;
  read_ = 0;
  // failed_ is left as it was, so a failed read stays visible after a rewind.
  return std::fseek(file_.get(), kStlHeadSize, SEEK_SET) == 0;
}

void StlReader::noteCountMismatch() {
  if (records_ != headCount_)
    core_.memoPrintf("%s: its head counts %u facets, the file holds %llu", name_, unsigned(headCount_),
                     static_cast<unsigned long long>(records_));
}

// ---- writer ----

StlWriter::StlWriter(HostCore& core, std::string target) : core_(core), target_(std::move(target)) {}

bool StlWriter::open(const unsigned char head[kStlHeadSize]) {
  std::string why;
  if (!file_.open(nativePath(expandCurrentDir(target_)), why)) {
    // Told as openFile tells a file it cannot make.
    core_.ui.showMessage("unable to write to file: " +
                         (why == plat::kNotRegularFile ? target_ + " (" + why + ")" : target_));
    return false;
  }
  buffer_.resize(kBufferBytes);
  std::setvbuf(file_.stream(), buffer_.data(), _IOFBF, buffer_.size());
  count_ = 0;
  // The copied head includes the source's count bytes; finish overwrites them.
  file_.append(head, kStlHeadSize);
  return true;
}

void StlWriter::write(const stlFacet& f) {
  if (!file_.isOpen()) return;
  unsigned char bytes[kStlFacetSize];
  stlFacetToBytes(f, bytes);
  file_.append(bytes, sizeof bytes);
  ++count_;
}

bool StlWriter::commit() { return finish() && place(); }

bool StlWriter::finish() {
  if (!file_.isOpen()) return false;
  unsigned char count[4];
  // Little-endian: a count of 300 is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) count[i] = static_cast<unsigned char>(count_ >> (8 * i));
  // Seeks back from the end of the facets to the count field. When this fails, why stays empty and
  // the message falls back to "cannot write".
  bool done = std::fseek(file_.stream(), 80, SEEK_SET) == 0 && file_.append(count, 4);
  std::string why;
  if (done) done = file_.finish(why);
  if (!done) {
    core_.memoPrintf("unable to write to file: %s (%s)", target_, why.empty() ? std::string("cannot write") : why);
    file_.discard();
  }
  return done;
}

bool StlWriter::place() {
  std::string why;
  if (file_.place(why)) return true;
  core_.memoPrintf("unable to write to file: %s (%s)", target_, why);
  // A file that cannot be placed is removed rather than left under its temporary name.
  file_.discard();
  return false;
}

void StlWriter::discard() { file_.discard(); }

}  // namespace ph

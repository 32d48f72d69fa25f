/*
 * Reads an ASCII or binary PLY file into the model. readHeader turns the header into element and
 * property descriptions, and readElement reads each element in order. It stores scaled vertex
 * positions and byte colours, and fans each face of three or more corners into triangles coloured
 * from the face or from the mean of its vertex colours. One buffer, refilled by getByte, readBytes
 * and fill, serves header lines, ASCII tokens and binary values. Common fixed binary layouts go
 * first through vertexLoop and faceLoop, which stop at a record they cannot take so the plain loop
 * resumes there.
 */
#include "host/mesh/ply_reader.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <sys/stat.h>

#include "host/core/host_core.h"
#include "host/core/paths.h"
#include "host/core/texts.h"
#include "host/mesh/mesh_text.h"
#include "platform/large_pages.h"

namespace ph {

namespace {

// A count or index as the file gave it: a whole number in full
// ("4294967295", never "4.29497e+09"), anything else as it reads.
std::string numberText(double v) {
  // 4294967295 prints in full as %.0f; 2.5 and 1e20 fall to %g, giving 2.5 and 1e+20.
  if (v == std::floor(v) && std::fabs(v) < 1e18) return plat::format("%.0f", v);
  return plat::format("%g", v);
}

// A header that has not ended within this many bytes is not a PLY header.
constexpr std::size_t kHeaderLimit = 1 << 20;

// Classic and sized type names are both accepted; an unknown word leaves type untouched and gives
// false.
bool typeOf(const std::string& word, PlyType& type) {
  static const struct {
    const char* name;
    PlyType type;
  } names[] = {{"char", PlyType::Int8},     {"int8", PlyType::Int8},       {"uchar", PlyType::UInt8},
               {"uint8", PlyType::UInt8},   {"short", PlyType::Int16},     {"int16", PlyType::Int16},
               {"ushort", PlyType::UInt16}, {"uint16", PlyType::UInt16},   {"int", PlyType::Int32},
               {"int32", PlyType::Int32},   {"uint", PlyType::UInt32},     {"uint32", PlyType::UInt32},
               {"float", PlyType::Float32}, {"float32", PlyType::Float32}, {"double", PlyType::Float64},
               {"float64", PlyType::Float64}};
  for (const auto& n : names)
    if (word == n.name) {
      type = n.type;
      return true;
    }
  return false;
}

std::size_t sizeOf(PlyType t) {
  switch (t) {
    case PlyType::Int8:
    case PlyType::UInt8: return 1;
    case PlyType::Int16:
    case PlyType::UInt16: return 2;
    case PlyType::Int32:
    case PlyType::UInt32:
    case PlyType::Float32: return 4;
    case PlyType::Float64: return 8;
  }
  return 4;
}

bool isIntegral(PlyType t) { return t != PlyType::Float32 && t != PlyType::Float64; }

// A colour channel as 0..255: integers as they stand (16-bit ones scaled
// down), floating-point ones as 0..1.
int channelOf(double v, PlyType t) {
  // Float 0.5 becomes 0.5 * 255 + 0.5 = 128; 16-bit 65535 becomes 65535 / 257 = 255; an 8-bit -5
  // becomes 0.
  if (t == PlyType::Float32 || t == PlyType::Float64) v = v * 255.0 + 0.5;
  else if (t == PlyType::Int16 || t == PlyType::UInt16) v = v / 257.0;
  if (!(v > 0.0)) return 0;  // NaN too
  return v >= 255.0 ? 255 : int(v);
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::string_view rest = line;
  for (;;) {
    const std::string_view w = cutWordView(rest);
    if (w.empty()) break;
    words.emplace_back(w);
  }
  return words;
}

// Index of the first property of these names, -1 when none.
int propertyIndex(const PlyElement& e, std::initializer_list<const char*> names) {
  // The names are tried in the order given, so "red" anywhere in the record beats an "r" that
  // comes before it.
  for (const char* n : names)
    for (std::size_t i = 0; i < e.properties.size(); ++i)
      if (e.properties[i].name == n) return int(i);
  return -1;
}

// A binary value of a fixed layout: bytes as the file has them, swapped
// when the file's byte order is not the machine's.
template <class T, bool Swap>
T load(const unsigned char* p) {
  // Only 1, 2 and 4-byte types are loaded here. The bytes are copied out rather than read in
  // place, since records sit at any offset in the buffer.
  if constexpr (sizeof(T) == 1) {
    return T(*p);
  } else {
    using U = std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint32_t>;
    U u;
    std::memcpy(&u, p, sizeof u);
    if constexpr (Swap) {
      if constexpr (sizeof(T) == 2) u = U(__builtin_bswap16(u));
      else u = __builtin_bswap32(u);
    }
    return std::bit_cast<T>(u);
  }
}

// Byte offsets of the properties from..to-1 of a record, counted from the first.
std::size_t bytesBetween(const PlyElement& e, int from, int to) {
  // For float x, y, z and uchar red, the offset of red, bytesBetween(e, 0, 3), is 12.
  std::size_t n = 0;
  for (int i = from; i < to; ++i) n += sizeOf(e.properties[std::size_t(i)].type);
  return n;
}

}  // namespace

// Logs the reason against the file name and always gives false, so callers can return it directly.
bool PlyReader::refuse(const std::string& why) {
  st_.core.memoPrintf("%s: %s", name_, why);
  return false;
}

// Refills the buffer in 64 KiB blocks when it is used up, giving -1 when nothing more could be
// read; bytesFetched_ counts every byte taken from the file.
int PlyReader::getByte() {
  if (bufPos_ == bufEnd_) {
    if (buf_.empty()) buf_.resize(1 << 16);
    bufEnd_ = std::fread(buf_.data(), 1, buf_.size(), file_);
    bufPos_ = 0;
    bytesFetched_ += std::int64_t(bufEnd_);
    if (bufEnd_ == 0) return -1;
  }
  return buf_[bufPos_++];
}

// Makes n unread bytes contiguous: the unread tail moves to the front, and the buffer grows to at
// least n or 1 MiB before reading. Pointers into buf_ taken before a fill are not valid after it.
// Gives false when the file ends first, and the bytes read stay buffered.
bool PlyReader::fill(std::size_t n) {
  if (bufEnd_ - bufPos_ >= n) return true;
  std::memmove(buf_.data(), buf_.data() + bufPos_, bufEnd_ - bufPos_);
  bufEnd_ -= bufPos_;
  bufPos_ = 0;
  if (buf_.size() < std::max<std::size_t>(n, 1 << 20)) buf_.resize(std::max<std::size_t>(n, 1 << 20));
  while (bufEnd_ < n) {
    const std::size_t got = std::fread(buf_.data() + bufEnd_, 1, buf_.size() - bufEnd_, file_);
    if (got == 0) return false;
    bufEnd_ += got;
    bytesFetched_ += std::int64_t(got);
  }
  return true;
}

std::int64_t PlyReader::bytesLeft() const {
  // Bytes of the file not yet consumed: size 1000, 700 fetched and 50 unread in the buffer leave
  // 350. Zero when the size is unknown.
  return std::max<std::int64_t>(0, fileSize_ - bytesFetched_ + std::int64_t(bufEnd_ - bufPos_));
}

bool PlyReader::readBytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    // getByte refills and consumes one byte; stepping back returns it to the buffer.
    if (bufPos_ == bufEnd_ && getByte() >= 0) --bufPos_;  // refill
    if (bufPos_ == bufEnd_) return false;
    const std::size_t take = std::min(n, bufEnd_ - bufPos_);
    std::memcpy(out, buf_.data() + bufPos_, take);
    bufPos_ += take;
    out += take;
    n -= take;
  }
  return true;
}

// One header line of any length; CR, LF and CR LF end it.
bool PlyReader::headerLine(std::string& line) {
  line.clear();
  for (;;) {
    const int c = getByte();
    // At the end of the file a partial last line still counts; an empty one means no line.
    if (c < 0) return !line.empty();
    if (c == '\n') break;
    if (c == '\r') {
      const int next = getByte();
      // A CR not followed by LF ends the line too, and the peeked byte goes back.
      if (next >= 0 && next != '\n') --bufPos_;
      break;
    }
    line.push_back(char(c));
    // An overlong line gives false with more than kHeaderLimit characters kept, which lets
    // readHeader tell it from a missing end_header.
    if (line.size() > kHeaderLimit) return false;
  }
  ++line_;
  return true;
}

bool PlyReader::readHeader() {
  std::string line;
  std::size_t headerBytes = 0;
  if (!headerLine(line) || trimView(line) != "ply") return refuse("not a PLY file (no \"ply\" on its first line)");
  bool formatSeen = false;
  for (;;) {
    if (!headerLine(line)) {
      if (line.size() > kHeaderLimit)
        return refuse(plat::format("header line %d: longer than %llu characters, the limit of a header", line_ + 1,
                                   static_cast<unsigned long long>(kHeaderLimit)));
      return refuse("the header has no end_header line");
    }
    // Each line counts one more byte for its end, whether LF, CR or CR LF.
    headerBytes += line.size() + 1;
    if (headerBytes > kHeaderLimit)
      return refuse(plat::format("header line %d: the header is longer than %llu characters, its limit", line_,
                                 static_cast<unsigned long long>(kHeaderLimit)));
    // Header lines are echoed to the memo, cut to 200 characters.
    st_.core.memoPrintf("%s", line.size() > 200 ? line.substr(0, 200) + " ..." : line);
    const std::vector<std::string> w = wordsOf(line);
    // A texture is not read: its colours are lost, which the operator hears once.
    if (w.size() >= 3 && w[0] == "comment" && lowerCase(w[1]) == "texturefile" && !textureTold_) {
      textureTold_ = true;
      st_.core.memoPrintf("%s: texture file %s is not read; only vertex and face colours are used", name_, w[2]);
    }
    if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
    auto bad = [&](const std::string& what) { return refuse(plat::format("header line %d: %s", line_, what)); };
    if (w[0] == "end_header") break;
    if (w[0] == "format") {
      if (w.size() < 2) return bad("format without a name");
      if (w[1] == "ascii") format_ = PlyFormat::Ascii;
      else if (w[1] == "binary_little_endian") format_ = PlyFormat::BinaryLittleEndian;
      else if (w[1] == "binary_big_endian") format_ = PlyFormat::BinaryBigEndian;
      else return refuse(plat::format("unsupported format %s", w[1]));
      formatSeen = true;
    } else if (w[0] == "element") {
      double count = 0.0;
      // A count must be a whole number from 0 to 2147483647, so "3.5" or "-1" is refused.
      if (w.size() != 3 || !parseNumber(w[2], count) || count < 0.0 || count != std::floor(count) ||
          count > double(std::numeric_limits<std::int32_t>::max()))
        return bad("element needs a name and a count of 0 to 2147483647");
      elements_.push_back({w[1], std::int64_t(count), {}});
    } else if (w[0] == "property") {
      if (elements_.empty()) return bad("property before any element");
      PlyProperty p;
      if (w.size() >= 2 && w[1] == "list") {
        if (w.size() != 5) return bad("a list property needs a count type, an item type and a name");
        // A list's count type must be an integer type; its item type may be any.
        if (!typeOf(w[2], p.countType) || !isIntegral(p.countType))
          return bad(plat::format("unknown list count type %s", w[2]));
        if (!typeOf(w[3], p.type)) return bad(plat::format("unknown property type %s", w[3]));
        p.list = true;
        p.name = w[4];
      } else {
        if (w.size() != 3) return bad("a property needs a type and a name");
        if (!typeOf(w[1], p.type)) return bad(plat::format("unknown property type %s", w[1]));
        p.name = w[2];
      }
      elements_.back().properties.push_back(p);
    } else {
      return bad(plat::format("unknown header word %s", w[0]));
    }
  }
  if (!formatSeen) return refuse("the header has no format line");
  // From here line_ numbers ASCII data lines from 1, and asciiToken advances it at each newline.
  line_ = 0;
  if (format_ == PlyFormat::Ascii) line_ = 1;
  return true;
}

// Skips blanks and line ends, counting each LF, then takes characters up to the next blank. A
// token of more than 65 characters, or none at all, gives false.
bool PlyReader::asciiToken(std::string& token) {
  token.clear();
  int c = getByte();
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
    if (c == '\n') ++line_;
    c = getByte();
  }
  while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
    if (token.size() > 64) return false;
    token.push_back(char(c));
    c = getByte();
  }
  // The delimiter is put back so the next call counts it if it is a line end.
  if (c >= 0) --bufPos_;
  return !token.empty();
}

bool PlyReader::readValue(PlyType type, double& value) {
  // In ASCII any number text is accepted, whatever the declared type.
  if (format_ == PlyFormat::Ascii) {
    std::string token;
    return asciiToken(token) && parseNumber(token, value);
  }
  unsigned char b[8];
  const std::size_t n = sizeOf(type);
  if (!readBytes(b, n)) return false;
  if (format_ == PlyFormat::BinaryBigEndian) std::reverse(b, b + n);
  std::uint64_t u = 0;
  // After the reversal for big-endian files the bytes are least significant first: Int16 bytes
  // 0xFE 0xFF give 0xFFFE, read as -2.
  for (std::size_t i = n; i-- > 0;) u = u << 8 | b[i];
  switch (type) {
    case PlyType::Int8: value = std::int8_t(u); break;
    case PlyType::UInt8: value = std::uint8_t(u); break;
    case PlyType::Int16: value = std::int16_t(u); break;
    case PlyType::UInt16: value = std::uint16_t(u); break;
    case PlyType::Int32: value = std::int32_t(u); break;
    case PlyType::UInt32: value = std::uint32_t(u); break;
    case PlyType::Float32: {
      const std::uint32_t u32 = std::uint32_t(u);
      float f;
      std::memcpy(&f, &u32, 4);
      value = f;
      break;
    }
    case PlyType::Float64: std::memcpy(&value, &u, 8); break;
  }
  return true;
}

// Reads one element's records. Vertex and face elements are checked against the header first and
// then stored. The records of any other element are still parsed so that the position reaches the
// next element, but their values are dropped.
bool PlyReader::readElement(const PlyElement& e) {
  ObjModel& m = st_.model;
  const bool isVertex = e.name == "vertex";
  const bool isFace = e.name == "face";
  Roles roles;
  roles.x = propertyIndex(e, {"x"}), roles.y = propertyIndex(e, {"y"}), roles.z = propertyIndex(e, {"z"});
  roles.red = propertyIndex(e, {"red", "diffuse_red", "r"});
  roles.green = propertyIndex(e, {"green", "diffuse_green", "g"});
  roles.blue = propertyIndex(e, {"blue", "diffuse_blue", "b"});
  roles.coloured = roles.red >= 0 && roles.green >= 0 && roles.blue >= 0;
  roles.indices = propertyIndex(e, {"vertex_indices", "vertex_index"});
  const int ix = roles.x, iy = roles.y, iz = roles.z, ir = roles.red, ig = roles.green, ib = roles.blue;
  const bool coloured = roles.coloured;
  const int iIndices = roles.indices;
  if (isVertex) {
    if (haveVertices_) return refuse("a second vertex element");
    if (ix < 0 || iy < 0 || iz < 0) return refuse("the vertex element has no x, y and z");
    if (e.count >= std::int64_t(m.indexLimit))
      return refuse(plat::format("%lld vertices: more than %d cannot be read", (long long)e.count, m.indexLimit - 1));
    if (coloured) anyColour_ = true;
    haveVertices_ = true;
  }
  if (isFace) {
    if (iIndices < 0 || !e.properties[std::size_t(iIndices)].list)
      return refuse("the face element has no vertex_indices list");
    if (!haveVertices_) return refuse("the face element comes before the vertex element");
    if (coloured) anyColour_ = true;
  }
  if (!isVertex && !isFace && e.properties.empty()) return true;  // nothing to read
  reserveFor(e, roles);
  std::int64_t first = 0;  // the first record the plain loop reads
  // Binary vertex and face elements try the fast loops first unless usePlainReading is set. These
  // give how many records they stored, or -1 after a stop. The plain loop starts at that record,
  // so a record a fast loop left is read again and any fault in it is reported here.
  if (format_ != PlyFormat::Ascii && !usePlainReading) {
    if (isVertex) first = readVerticesFast(e, roles);
    else if (isFace) first = readFacesFast(e, roles);
    if (first < 0) return false;
    (isVertex ? fastRecords_.vertices : fastRecords_.faces) += first;
  }
  const double scale = st_.scale;
  std::vector<double> values(e.properties.size());
  std::vector<std::int64_t> corners;
  const std::int64_t vertexCount = std::int64_t(m.allobjv.size());
  for (std::int64_t r = first; r < e.count; ++r) {
    for (std::size_t p = 0; p < e.properties.size(); ++p) {
      const PlyProperty& prop = e.properties[p];
      auto ended = [&] {
        if (format_ == PlyFormat::Ascii)
          return refuse(plat::format("line %d: %s %lld, %s: not a number or the file ends", line_, e.name,
                                     (long long)r, prop.name));
        return refuse(plat::format("the file ends inside %s %lld of %lld", e.name, (long long)r, (long long)e.count));
      };
      if (!prop.list) {
        if (!readValue(prop.type, values[p])) return ended();
        continue;
      }
      double n = 0.0;
      if (!readValue(prop.countType, n)) return ended();
      // A list length must be whole and no more than kPlyMaxCorners; it is checked before the
      // entries are read.
      if (n < 0.0 || n > double(kPlyMaxCorners) || n != std::floor(n))
        return refuse(plat::format("%s %lld: a list of %s entries (0 to %d are read)", e.name, (long long)r,
                                   numberText(n), int(kPlyMaxCorners)));
      // Only the face's index list is kept; the entries of other lists are read and dropped.
      const bool keep = isFace && int(p) == iIndices;
      if (keep) corners.clear();
      for (std::int64_t k = 0; k < std::int64_t(n); ++k) {
        double v = 0.0;
        if (!readValue(prop.type, v)) return ended();
        if (!keep) continue;
        // An index must be a whole number naming a vertex already read; a NaN fails the first
        // test.
        if (!(v >= 0.0 && v < double(vertexCount)) || v != std::floor(v))
          return refuse(plat::format("face %lld: vertex index %s is out of range (0 to %lld)", (long long)r,
                                     numberText(v), (long long)vertexCount - 1));
        corners.push_back(std::int64_t(v));
      }
    }
    if (isVertex) {
      const float p[3] = {float(values[std::size_t(ix)] * scale), float(values[std::size_t(iy)] * scale),
                          float(values[std::size_t(iz)] * scale)};
      // Coordinates are checked after scaling, since a finite value can overflow a float once
      // scaled or narrowed.
      for (float v : p)
        if (!std::isfinite(v))
          return refuse(plat::format("%svertex %lld: a coordinate beyond the range of a float (3.4e38)",
                                     format_ == PlyFormat::Ascii ? plat::format("line %d: ", line_) : std::string(),
                                     (long long)r));
      m.allobjv.push_back({p[0], p[1], p[2]});
      // Colours are stored only for a coloured vertex element, then one per vertex, parallel to
      // allobjv.
      if (coloured)
        m.allvtxcolor.push_back({double(channelOf(values[std::size_t(ir)], e.properties[std::size_t(ir)].type)),
                                 double(channelOf(values[std::size_t(ig)], e.properties[std::size_t(ig)].type)),
                                 double(channelOf(values[std::size_t(ib)], e.properties[std::size_t(ib)].type))});
    } else if (isFace && corners.size() >= 3) {
      MeshColour colour = kNoColour;
      if (coloured) {
        colour = channelOf(values[std::size_t(ir)], e.properties[std::size_t(ir)].type) |
                 channelOf(values[std::size_t(ig)], e.properties[std::size_t(ig)].type) << 8 |
                 channelOf(values[std::size_t(ib)], e.properties[std::size_t(ib)].type) << 16;
      } else if (!m.allvtxcolor.empty()) {
        std::int64_t sum[3] = {0, 0, 0};
        for (std::int64_t c : corners) {
          const vect3& vc = m.allvtxcolor[std::size_t(c)];
          sum[0] += std::int64_t(vc.x);
          sum[1] += std::int64_t(vc.y);
          sum[2] += std::int64_t(vc.z);
        }
        const std::int64_t n = std::int64_t(corners.size());
        colour = MeshColour(sum[0] / n | (sum[1] / n) << 8 | (sum[2] / n) << 16);
      }
      // An n-corner face makes n - 2 triangles, all checked against the limit before any is added.
      if (!m.roomForFaces(std::int64_t(corners.size()) - 2))
        return refuse(plat::format("face %lld: more than %lld triangles, the limit of a model", (long long)r,
                                   (long long)m.faceLimit));
      // A fan from the first corner: corners 0, 1, 2, 3 give the triangles (0, 1, 2) and (0, 2,
      // 3).
      for (std::size_t j = 2; j < corners.size(); ++j) {
        objFace f;
        const std::int64_t idx[3] = {corners[0], corners[j - 1], corners[j]};
        for (int k = 0; k < 3; ++k) {
          f.positions[k] = m.allobjv[std::size_t(idx[k])];
          f.vertex[k] = std::int32_t(idx[k]);
        }
        f.colour = colour;
        f.material = ObjModel::kDefaultMaterial;
        m.faces.push_back(f);
      }
      ++faceCount_;
    }
    if (progressStop(r)) return false;
  }
  return true;
}

// The progress line and the abort, every 16,384 records.
bool PlyReader::progressStop(std::int64_t r) {
  // True only on records 16383, 32767 and so on, and then only after a stop request, which is
  // logged.
  if ((r & 0x3FFF) != 0x3FFF) return false;
  st_.meshProgress();
  st_.core.ui.processEvents();
  if (!st_.stopRequested()) return false;
  refuse("stopped");
  return true;
}

// Room for the element's records, as many as the header says but never
// more than the rest of the file can hold (a face counted only when it has
// three corners).
void PlyReader::reserveFor(const PlyElement& e, const Roles& roles) {
  // The reservation is the header count capped by bytesLeft over the smallest possible record, so
  // a header claiming too many records reserves no more than the file could hold.
  const bool isVertex = e.name == "vertex", isFace = e.name == "face";
  if (!isVertex && !isFace) return;
  std::int64_t least = 0;  // bytes of the smallest record that counts
  for (std::size_t p = 0; p < e.properties.size(); ++p) {
    const PlyProperty& prop = e.properties[p];
    const bool ascii = format_ == PlyFormat::Ascii;  // "0 " at least
    // An ASCII value takes at least a digit and a separator, and a binary one its type's size (the
    // count's, for a list).
    least += ascii ? 2 : std::int64_t(sizeOf(prop.list ? prop.countType : prop.type));
    // The index list counts with three entries at least, since shorter faces are not stored.
    if (isFace && int(p) == roles.indices) least += 3 * (ascii ? 2 : std::int64_t(sizeOf(prop.type)));
  }
  // Binary float x, y, z with uchar colours make 15 bytes a record, so a header count of 1000000
  // with 1500 bytes left reserves 100.
  const std::int64_t n = std::min(e.count, bytesLeft() / std::max<std::int64_t>(least, 1));
  ObjModel& m = st_.model;
  if (isVertex) {
    m.allobjv.reserve(m.allobjv.size() + std::size_t(n));
    if (roles.coloured) m.allvtxcolor.reserve(m.allvtxcolor.size() + std::size_t(n));
    return;
  }
  const std::int64_t room = std::max<std::int64_t>(0, m.faceLimit - std::int64_t(m.faces.size()));
  m.faces.reserve(m.faces.size() + std::size_t(std::min(n, room)));
  // Filling the face list is mostly first touches of its pages.
  plat::adviseLargePages(m.faces.data() + m.faces.size(), (m.faces.capacity() - m.faces.size()) * sizeof(objFace));
}

// True when the file's byte order differs from the machine's, as for a big-endian file on a
// little-endian machine.
bool PlyReader::swapBytes() const {
  return (format_ == PlyFormat::BinaryBigEndian) != (std::endian::native == std::endian::big);
}

// float x, y and z, byte colours when coloured, any other single values.
std::int64_t PlyReader::readVerticesFast(const PlyElement& e, const Roles& roles) {
  // Any list, non-float coordinates or non-byte colours give 0, leaving every record to the plain
  // loop.
  for (const PlyProperty& p : e.properties)
    if (p.list) return 0;
  auto is = [&](int i, PlyType t) { return e.properties[std::size_t(i)].type == t; };
  if (!is(roles.x, PlyType::Float32) || !is(roles.y, PlyType::Float32) || !is(roles.z, PlyType::Float32)) return 0;
  if (roles.coloured &&
      !(is(roles.red, PlyType::UInt8) && is(roles.green, PlyType::UInt8) && is(roles.blue, PlyType::UInt8)))
    return 0;
  return swapBytes() ? vertexLoop<true>(e, roles) : vertexLoop<false>(e, roles);
}

template <bool Swap>
std::int64_t PlyReader::vertexLoop(const PlyElement& e, const Roles& roles) {
  // The record size, since all properties are single values here.
  const std::size_t size = bytesBetween(e, 0, int(e.properties.size()));
  const std::size_t ox = bytesBetween(e, 0, roles.x), oy = bytesBetween(e, 0, roles.y),
                    oz = bytesBetween(e, 0, roles.z);
  const std::size_t oc[3] = {bytesBetween(e, 0, std::max(roles.red, 0)), bytesBetween(e, 0, std::max(roles.green, 0)),
                             bytesBetween(e, 0, std::max(roles.blue, 0))};
  ObjModel& m = st_.model;
  const double scale = st_.scale;
  std::int64_t r = 0;
  while (r < e.count) {
    // When the file ends inside a record, the records stored so far are returned for the plain
    // loop to report.
    if (!fill(size)) return r;
    // All whole records in the buffer are read in one batch with no further space checks.
    const std::int64_t batch = std::min<std::int64_t>(e.count - r, std::int64_t((bufEnd_ - bufPos_) / size));
    const unsigned char* p = buf_.data() + bufPos_;
    for (std::int64_t k = 0; k < batch; ++k, ++r, p += size) {
      const float q[3] = {float(double(load<float, Swap>(p + ox)) * scale),
                          float(double(load<float, Swap>(p + oy)) * scale),
                          float(double(load<float, Swap>(p + oz)) * scale)};
      // A non-finite coordinate stops before this record with bufPos_ at its start, so the plain
      // loop rereads and reports it.
      if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2])) {
        bufPos_ = std::size_t(p - buf_.data());
        return r;
      }
      m.allobjv.push_back({q[0], q[1], q[2]});
      if (roles.coloured) m.allvtxcolor.push_back({double(p[oc[0]]), double(p[oc[1]]), double(p[oc[2]])});
      if ((r & 0x3FFF) == 0x3FFF && progressStop(r)) return -1;
    }
    bufPos_ = std::size_t(p - buf_.data());
  }
  return r;
}

// One list (the corners: a uchar, int or uint count of int or uint
// indices), byte colours when coloured, any other single values.
std::int64_t PlyReader::readFacesFast(const PlyElement& e, const Roles& roles) {
  // Only the index list may be a list, and colours must be bytes. The count must be a uchar, int
  // or uint and the indices int or uint; any other layout gives 0.
  for (std::size_t p = 0; p < e.properties.size(); ++p)
    if (e.properties[p].list && int(p) != roles.indices) return 0;
  auto is = [&](int i, PlyType t) { return e.properties[std::size_t(i)].type == t; };
  if (roles.coloured &&
      !(is(roles.red, PlyType::UInt8) && is(roles.green, PlyType::UInt8) && is(roles.blue, PlyType::UInt8)))
    return 0;
  const PlyProperty& list = e.properties[std::size_t(roles.indices)];
  const bool swap = swapBytes();
  auto byIndex = [&]<class Count>(Count*) -> std::int64_t {
    if (list.type == PlyType::Int32)
      return swap ? faceLoop<true, Count, std::int32_t>(e, roles) : faceLoop<false, Count, std::int32_t>(e, roles);
    if (list.type == PlyType::UInt32)
      return swap ? faceLoop<true, Count, std::uint32_t>(e, roles) : faceLoop<false, Count, std::uint32_t>(e, roles);
    return 0;
  };
  switch (list.countType) {
    case PlyType::UInt8: return byIndex(static_cast<std::uint8_t*>(nullptr));
    case PlyType::Int32: return byIndex(static_cast<std::int32_t*>(nullptr));
    case PlyType::UInt32: return byIndex(static_cast<std::uint32_t*>(nullptr));
    default: return 0;
  }
}

template <bool Swap, class Count, class Index>
std::int64_t PlyReader::faceLoop(const PlyElement& e, const Roles& roles) {
  // A record: single values, the count, the indices, single values.
  const int li = roles.indices;
  // prefix is the bytes before the count and suffix the bytes after the indices; with the count
  // and indices they make up the record.
  const std::size_t prefix = bytesBetween(e, 0, li), suffix = bytesBetween(e, li + 1, int(e.properties.size()));
  // A colour byte's place: from the record's start, or from the list's end.
  std::size_t colourAt[3] = {0, 0, 0};
  bool afterList[3] = {false, false, false};
  const int channels[3] = {roles.red, roles.green, roles.blue};
  for (int c = 0; c < 3 && roles.coloured; ++c) {
    // A colour after the list is counted from the end of the indices, since the list length varies
    // per record.
    afterList[c] = channels[c] > li;
    colourAt[c] = afterList[c] ? bytesBetween(e, li + 1, channels[c]) : bytesBetween(e, 0, channels[c]);
  }
  ObjModel& m = st_.model;
  const std::int64_t vertexCount = std::int64_t(m.allobjv.size());
  const bool meanColour = !roles.coloured && !m.allvtxcolor.empty();
  std::int64_t r = 0;
  for (; r < e.count; ++r) {
    // fill is called only when the bytes are lacking, as it moves the unread bytes.
    if (bufEnd_ - bufPos_ < prefix + sizeof(Count) && !fill(prefix + sizeof(Count))) return r;
    const std::int64_t count = std::int64_t(load<Count, Swap>(buf_.data() + bufPos_ + prefix));
    // A bad count, a bad index or no room for the triangles returns r with bufPos_ still at this
    // record's start, so the plain loop rereads it and gives the reason.
    if (count < 0 || count > kPlyMaxCorners) return r;
    const std::size_t n = std::size_t(count);
    const std::size_t whole = prefix + sizeof(Count) + n * sizeof(Index) + suffix;
    if (bufEnd_ - bufPos_ < whole && !fill(whole)) return r;
    // The record pointer is taken after the last fill, which may have moved the buffer.
    const unsigned char* rec = buf_.data() + bufPos_;
    const unsigned char* at = rec + prefix + sizeof(Count);
    if (polygon_.size() < n) polygon_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::int64_t v = std::int64_t(load<Index, Swap>(at + k * sizeof(Index)));
      if (v < 0 || v >= vertexCount) return r;
      polygon_[k] = v;
    }
    if (n >= 3) {
      if (!m.roomForFaces(std::int64_t(n) - 2)) return r;
      MeshColour colour = kNoColour;
      if (roles.coloured) {
        const unsigned char* tail = at + n * sizeof(Index);
        int ch[3];
        for (int c = 0; c < 3; ++c) ch[c] = (afterList[c] ? tail : rec)[colourAt[c]];
        colour = ch[0] | ch[1] << 8 | ch[2] << 16;
      } else if (meanColour) {
        std::int64_t sum[3] = {0, 0, 0};
        for (std::size_t k = 0; k < n; ++k) {
          const vect3& vc = m.allvtxcolor[std::size_t(polygon_[k])];
          sum[0] += std::int64_t(vc.x);
          sum[1] += std::int64_t(vc.y);
          sum[2] += std::int64_t(vc.z);
        }
        if (n == 3) {  // a division by a constant
          colour = MeshColour(sum[0] / 3 | (sum[1] / 3) << 8 | (sum[2] / 3) << 16);
        } else {
          const std::int64_t c = std::int64_t(n);
          colour = MeshColour(sum[0] / c | (sum[1] / c) << 8 | (sum[2] / c) << 16);
        }
      }
      for (std::size_t j = 2; j < n; ++j) {
        objFace& f = m.faces.emplace_back();
        const std::int64_t idx[3] = {polygon_[0], polygon_[j - 1], polygon_[j]};
        for (int k = 0; k < 3; ++k) {
          f.positions[k] = m.allobjv[std::size_t(idx[k])];
          f.vertex[k] = std::int32_t(idx[k]);
        }
        f.colour = colour;
        f.material = ObjModel::kDefaultMaterial;
      }
      ++faceCount_;
    }
    // The record is consumed only once all of it has been stored.
    bufPos_ += whole;
    if ((r & 0x3FFF) == 0x3FFF && progressStop(r)) return -1;
  }
  return r;
}

// Resets the reader's state, opens the file, reads the header and every element in order, and
// requires a vertex element. A lack of memory anywhere is reported and left to notEnoughMemory. On
// every path the read buffers are released and the scale is reset to 1.
bool PlyReader::loadPly(const std::string& path) {
  name_ = path;
  elements_.clear();
  haveVertices_ = anyColour_ = false;
  faceCount_ = 0;
  fastRecords_ = {};
  line_ = 0;
  bufPos_ = bufEnd_ = 0;
  ObjModel& m = st_.model;
  textureTold_ = false;
  std::string why;
  FilePtr f = openRegularFile(path, why);
  if (!f) {
    st_.scale = 1.0f;
    return refuse("cannot read from file (" + why + ")");
  }
  file_ = f.get();
  struct stat info {};
  // A failed fstat leaves the size at 0, so reserveFor reserves nothing.
  fileSize_ = ::fstat(fileno(file_), &info) == 0 ? std::int64_t(info.st_size) : 0;
  bytesFetched_ = 0;
  bool ok = false;
  try {
    ok = readHeader();
    for (std::size_t i = 0; ok && i < elements_.size(); ++i) ok = readElement(elements_[i]);
    if (ok && !haveVertices_) ok = refuse("the file has no vertex element");
  } catch (const std::bad_alloc&) {
    st_.core.ui.showMessage(name_ + ": insufficient memory");
    ok = st_.notEnoughMemory(name_);
  }
  // fread comes up short both at the end of the file and on a read error; ferror tells the error.
  if (ok && std::ferror(file_)) ok = refuse("the file could not be read");
  file_ = nullptr;
  // The read buffer grows to a megabyte for the fixed layouts; not kept.
  std::vector<unsigned char>().swap(buf_);
  std::vector<std::int64_t>().swap(polygon_);
  st_.scale = 1.0f;
  if (ok) {
    if (!anyColour_) st_.core.memoPrintf("%s has no colours: its faces take the slicer's default colour", name_);
    // idxv records the vertex count, and the model is marked as having vertex colours whether or
    // not the file had any.
    m.idxv = std::int32_t(m.allobjv.size());
    m.hasVertexColors = true;
    st_.core.logVars("facecount", int(faceCount_), "vertexcount", int(m.allobjv.size()), "triangles",
                     int(m.faces.size()));
  }
  return ok;
}

}  // namespace ph

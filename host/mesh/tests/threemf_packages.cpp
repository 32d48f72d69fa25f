/*
 * Builds 3MF packages for the tests: `model` wraps resources and build items in a model part,
 * `writeZip` stores named parts through libzip, and `writeRepeatedPart` writes a one-entry zip64
 * archive by hand. In that archive, one compressed piece is repeated `count` times, so a part of
 * many megabytes comes from a small file.
 */
#include "host/mesh/tests/threemf_packages.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <fstream>

namespace ph::test {

const char kRels[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Target=\"/3D/3dmodel.model\" "
    "Id=\"rel0\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\" /></Relationships>";

std::string model(const std::string& resources, const std::string& build, const std::string& unit) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"" + unit +
         "\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
         "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\">\n<resources>\n" +
         resources + "</resources>\n<build>\n" + build + "</build>\n</model>\n";
}

void writeZip(const std::string& path, const std::map<std::string, std::string>& parts) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, bytes] : parts) {
    // With freep 0, libzip neither takes nor frees the bytes; `parts` must outlive `zip_close`,
    // which is where the data is read.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// The stream is flushed whole after each piece, so that the same
// compressed piece can be repeated; the sizes go in the zip format's 64-bit
// field.
void writeRepeatedPart(const std::string& path, const std::string& name, const std::string& head,
                       const std::string& piece, std::uint64_t count, const std::string& tail) {
  z_stream z{};
  // Window bits of -15 give raw deflate with no zlib header or trailer, the form a zip entry
  // holds.
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  auto pack = [&](const std::string& in, int flush) {
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    char buf[1 << 16];
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
    return out;
  };
  // Z_FULL_FLUSH ends on a byte boundary and drops the dictionary, so the piece's bytes decode the
  // same after the head or after another copy of themselves; only the tail finishes the stream.
  const std::string packedHead = pack(head, Z_FULL_FLUSH);
  const std::string packedPiece = pack(piece, Z_FULL_FLUSH);
  const std::string packedTail = pack(tail, Z_FINISH);
  deflateEnd(&z);
  auto crcOf = [](const std::string& t) { return crc32(0, reinterpret_cast<const Bytef*>(t.data()), uInt(t.size())); };
  uLong crc = crcOf(head);
  const uLong pieceCrc = crcOf(piece);
  // The CRC is extended by the piece's CRC once per copy, e.g. 300 combines for 300 copies,
  // without building the text.
  for (std::uint64_t i = 0; i < count; ++i) crc = crc32_combine(crc, pieceCrc, z_off_t(piece.size()));
  crc = crc32_combine(crc, crcOf(tail), z_off_t(tail.size()));
  const std::uint64_t size = head.size() + count * piece.size() + tail.size();
  const std::uint64_t packed = packedHead.size() + count * packedPiece.size() + packedTail.size();

  auto le = [](std::string& t, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) t += char(v >> (8 * i) & 0xFF);
  };
  std::string sizes;  // the zip64 field
  // Extra field header id 1 (zip64) with 16 bytes of data: the uncompressed and compressed sizes,
  // 8 bytes each.
  le(sizes, 1, 2);
  le(sizes, 16, 2);
  le(sizes, size, 8);
  le(sizes, packed, 8);
  // Version 4.5, no flags, deflated, no date, the CRC, the sizes (in the
  // zip64 field), the name's and the field's lengths.
  auto common = [&](std::string& t) {
    for (const std::uint64_t v : {45, 0, 8}) le(t, v, 2);
    le(t, 0, 4);
    le(t, crc, 4);
    // All-ones 32-bit sizes send readers to the zip64 field for the real ones.
    le(t, 0xFFFFFFFF, 4);
    le(t, 0xFFFFFFFF, 4);
    le(t, name.size(), 2);
    le(t, sizes.size(), 2);
  };
  std::string local;
  le(local, 0x04034b50, 4);
  common(local);
  local += name + sizes;
  std::string central;
  le(central, 0x02014b50, 4);
  le(central, 45, 2);
  common(central);
  // Comment length 2, disk 2, internal attributes 2, external attributes 4 and local header offset
  // 4 make these 14 zero bytes.
  central.append(14, '\0');  // no comment, disk 0, no attributes, at offset 0
  central += name + sizes;
  std::string end;
  le(end, 0x06054b50, 4);
  le(end, 0, 4);
  le(end, 1, 2);
  le(end, 1, 2);
  le(end, central.size(), 4);
  // The central directory starts right after the local header and the packed data.
  le(end, local.size() + packed, 4);
  le(end, 0, 2);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << local << packedHead;
  for (std::uint64_t i = 0; i < count; ++i) f << packedPiece;
  f << packedTail << central << end;
  f.close();
  // Checked after close, so a failed final write also fails the test.
  ASSERT_TRUE(f.good());
}

}  // namespace ph::test

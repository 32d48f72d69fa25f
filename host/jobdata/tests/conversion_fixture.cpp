/*
 * Builds a conversion in a work folder of its own and reads its .dmc back. The rig's constructor
 * fills the bit tables and sets the core's work folder before the conversion is made; convert
 * writes the .p3d and runs it; the destructor removes the folder. parseRecords walks the written
 * record chain, and decodeStretch feeds one stretch through the .dmc reader column by column.
 */
#include "conversion_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace ph::testing {

// A file that cannot be opened reads as an empty vector.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string makeWorkDir() {
  // mkdtemp replaces the six X's in place, so the name must be a writable array; realpath then
  // makes it absolute.
  char name[] = "workXXXXXX";
  if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
  char* real = realpath(name, nullptr);
  std::string dir = real;
  free(real);
  return dir;
}

std::vector<Column> decodeStretch(HostCore& core, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes = data;
  // The reader's stretch ends at the 0xBF code, so one is appended when the data lacks it.
  if (bytes.empty() || bytes.back() != 0xBF) bytes.push_back(0xBF);
  DmcReader reader(core);
  reader.take(FilePtr(fmemopen(bytes.data(), bytes.size(), "rb")));
  reader.startStretch();
  std::vector<Column> cols;
  while (reader.nextColumn()) {
    Column c;
    std::copy(reader.column(), reader.column() + 54, c.begin());
    cols.push_back(c);
  }
  return cols;
}

ConversionRig::ConversionRig() {
  tables.fillBitTables();
  dir = makeWorkDir();
  core.workDir = dir + "/";
  conv = std::make_unique<Conversion>(core, tables, job, print);
}

ConversionRig::~ConversionRig() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir, ec);
}

void ConversionRig::convert(const P3dJob& job) {
  write(job);
  conv->convertJob();
}

std::vector<DmcRecord> parseRecords(const std::vector<std::uint8_t>& bytes) {
  std::vector<DmcRecord> out;
  // Each record is 0xBF, two code characters, a six-digit length, a type character, then data; the
  // length counts the 10 header bytes too, so a length of 30 holds 20 data bytes.
  std::size_t at = 516;
  while (at + 10 <= bytes.size()) {
    DmcRecord r;
    r.offset = (long long)at;
    if (bytes[at] != 0xBF) throw std::runtime_error("record without 0xBF at " + std::to_string(at));
    r.code = std::string(bytes.begin() + long(at) + 1, bytes.begin() + long(at) + 3);
    r.length = std::stoi(std::string(bytes.begin() + long(at) + 3, bytes.begin() + long(at) + 9));
    r.type = char(bytes[at + 9]);
    // A zero length would never advance the walk; it marks the end.
    if (r.length == 0) break;  // the final placeholder
    if (at + std::size_t(r.length) > bytes.size()) throw std::runtime_error("record past the end");
    r.data.assign(bytes.begin() + long(at) + 10, bytes.begin() + long(at) + r.length);
    out.push_back(r);
    at += std::size_t(r.length);
  }
  return out;
}

bool ConversionRig::logHas(const std::string& text) const {
  for (const auto& l : log())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

P3dJob randomJob(unsigned seed, int layersCount, int rowsPerLayer, int width) {
  std::mt19937 rng(seed);
  P3dJob job;
  for (int l = 0; l < layersCount; ++l) {
    job.beginLayer();
    job.emptyRows(6 + int(rng() % 5));
    for (int r = 0; r < rowsPerLayer; ++r) {
      if (rng() % 9 == 0) {
        job.skipRows(1 + int(rng() % 80));
        continue;
      }
      P3dRow row;
      for (int p = 0; p < 4; ++p) {
        if (rng() % 4 == 0) continue;
        // from and to are dot positions; bytes cover to/8+1, so to=100 gives 13 bytes.
        const int from = int(rng() % unsigned(width / 2)), to = from + int(rng() % unsigned(width / 2));
        auto& bytes = row.planes[std::size_t(p)];
        bytes.assign(std::size_t(to / 8 + 1), 0);
        for (int x = from / 8; x <= to / 8; ++x)
          bytes[std::size_t(x)] = rng() % 3 ? std::uint8_t(rng()) : std::uint8_t(rng() % 2 ? 0xFF : 0x55);
      }
      job.row(row);
    }
    job.endLayer();
  }
  job.finish();
  return job;
}

}  // namespace ph::testing

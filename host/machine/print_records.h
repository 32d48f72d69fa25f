#pragma once
// The print's walk through the records of the job's .dmc, through the one
// .dmc reader: the stretch headers in file order, the seek to a starting
// layer, the skip over empty stretches, the record data in blocks.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/core/host_core.h"
#include "host/jobdata/dmc_reader.h"
#include "host/jobdata/dmc_records.h"

namespace ph {

class PrintRecords {
 public:
  PrintRecords() = default;
  // The core's settings decode a stretch read ahead (scanStretch).
  explicit PrintRecords(HostCore& core) : reader_(core) {}
  bool isOpen() const { return reader_.isOpen(); }
  // A .dmc opened for the print, read past its file header.
  void take(FilePtr file) { reader_.take(std::move(file)); }
  void close() { reader_.close(); }
  long tell() const { return long(reader_.tell()); }

  // The header at the file's position; the bytes read, fewer than a header
  // at the end of the file.
  std::size_t readHeader(StretchHeaderFields& header) { return reader_.readStretchHeader(header); }

  // Moves past `layers` layers from the first record. An empty string when
  // it got there; else what went wrong (the file then stands at the data
  // start, or at the record that could not be read).
  std::string seekLayer(int layers);

  // Past the run of empty stretches at the file's position (powder code
  // "03", not a layer's end), and for bidirectional pairs back by one when
  // the run is odd. Returns the bands the head moves on (left), and whether
  // the next record is a return pass (nullopt: no header left to read).
  struct Skipped {
    int bands = 0;
    std::optional<bool> backwardNext;
  };
  Skipped skipEmptyStretches(bool powderReduce, bool keepPairs);

  // Up to `n` bytes of the current record's data; 0 at the file's end.
  std::size_t readData(std::uint8_t* buffer, std::size_t n) { return reader_.readData(buffer, n); }

  // Decodes the stretch ahead without moving the print's place; longest
  // receives its longest zero run. Returns the decode steps.
  int scanStretch(int& longest) { return reader_.scanStretch(longest); }

  // No more than 20 bytes left: the closing header, or less.
  bool nearlyEnded() const { return reader_.bytesLeftAtMost(20); }

 private:
  DmcReader reader_;
};

}  // namespace ph

/*
 * Walks the .dmc's stretch records through its one reader: seekLayer counts layer-end records
 * ('}') from the data start to reach a starting layer, and skipEmptyStretches steps over a run of
 * powder-code "03" stretches, leaving the reader at the first record it did not skip.
 */
#include "host/machine/print_records.h"

#include "platform/format.h"

namespace ph {

std::string PrintRecords::seekLayer(int layers) {
  if (!reader_.isOpen()) return "";
  DmcHeader record;
  const long long dataStart = reader_.readFileHeader(record);
  long long pos = dataStart;
  std::string problem;
  while (layers > 0) {
    // A header and at least one byte after it.
    reader_.seek(pos);
    StretchHeaderFields header;
    const bool whole = reader_.readStretchHeader(header) == std::size_t(kStretchHeaderBytes) && reader_.readByte() >= 0;
    if (!whole || header.length == 0) {
      // The end of the file, or the record that closes it.
      problem = "past EOF";
      pos = dataStart;
      break;
    }
    // A length shorter than a header could not carry pos past this record, so the walk stops
    // there.
    if (header.length < kStretchHeaderBytes || !isStretchType(header.type)) {
      problem = plat::format("seek layer error %d", layers);
      break;
    }
    if (header.type == '}') --layers;
    pos += header.length;
  }
  reader_.seek(pos);
  return problem;
}

PrintRecords::Skipped PrintRecords::skipEmptyStretches(bool powderReduce, bool keepPairs) {
  Skipped out;
  if (!reader_.isOpen()) return out;
  int count = 0;
  long long lastSkipped = -1;
  long long pos = reader_.tell();
  for (;;) {
    pos = reader_.tell();
    StretchHeaderFields header;
    if (reader_.readStretchHeader(header) != std::size_t(kStretchHeaderBytes)) break;
    // Set from the last header read, so it stays nullopt only when no header could be read.
    out.backwardNext = header.type == '<';
    const bool atEnd = reader_.readByte() < 0;
    if (powderReduce && header.text.compare(0, 2, "03") == 0 && !atEnd && header.length >= kStretchHeaderBytes) {
      if (header.type != '}') {
        ++count;
        ++out.bands;
        lastSkipped = pos;
        reader_.seek(pos + header.length);
        continue;
      }
      // A layer's end stops the run; its stretches stay skipped.
      count = 0;
    }
    break;
  }
  reader_.seek(pos);
  // An odd run under keepPairs goes back to its last skipped stretch so passes stay paired: three
  // skipped give two bands.
  if (keepPairs && powderReduce && count % 2 == 1 && lastSkipped >= 0) {
    reader_.seek(lastSkipped);
    --out.bands;
  }
  return out;
}

}  // namespace ph

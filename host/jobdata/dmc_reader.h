#pragma once
// The one reader of .dmc files. It owns the open file, its position, the
// walk along the record chain and the decoding of a stretch's data; the
// print, the viewer, the job tools and the stretch count use its verbs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/core/files.h"
#include "host/core/host_core.h"
#include "host/core/result.h"
#include "host/jobdata/dmc_decoder.h"
#include "host/jobdata/dmc_records.h"

namespace ph {

class HostCore;

// The header of one stretch record of the chain.
struct StretchRecordHeader {
  long long offset = 0;  // of its 0xBF
  std::string text;      // the nine characters after the 0xBF
  int code = 0;          // powder code: the stretch length in mm
  long long length = 0;  // of the whole record, header included
  char type = 0;
};

class DmcReader : private DmcByteSource {
 public:
  // Reads records and data; decoding columns needs the reader made with
  // the HostCore (its settings and log).
  DmcReader() = default;
  explicit DmcReader(HostCore& core) : core_(&core) {}
  DmcReader(DmcReader&&) noexcept = default;
  DmcReader& operator=(DmcReader&&) noexcept = default;

  // ---- the file

  // Opens the file for reading through HostCore::openFile (a failure is
  // told there) and reads its file header: the reader stands at the first
  // record.
  Result open(const std::string& name);
  // Takes a file the caller opened; the chain goes on from its position.
  void take(FilePtr file);
  void close();
  bool isOpen() const { return bool(file_); }
  long long tell() const;
  void seek(long long pos);
  // Moves forward to pos: a short way is read through the file's buffer
  // (a seek and a read per record cost more than reading past their
  // data), a long way or back is a seek.
  void skipTo(long long pos);
  // Back to the start: reads the file header again into printRecord and
  // stands at the first record, whose offset it returns.
  long long readFileHeader(DmcHeader& printRecord);
  // No more than n bytes behind the position.
  bool bytesLeftAtMost(long long n) const;

  // ---- records

  // The 10 header bytes at the position, parsed when whole (the text holds
  // what was read behind the 0xBF); the bytes read.
  std::size_t readStretchHeader(StretchHeaderFields& header);
  // The next record of the chain (the first one after open or
  // readFileHeader, then the one behind the record returned last), the
  // reader at its data. A record is taken only when its header is whole,
  // starts with 0xBF, its length a number of at least 10 and the record
  // lies within the file; false at the final placeholder, the file's end,
  // and a broken chain (then problem() says where and why).
  bool nextRecord(StretchRecordHeader& record);
  // What broke the chain the last walk met (kept after close()).
  const std::string& problem() const { return problem_; }
  // Up to n bytes at the position; 0 at the file's end.
  std::size_t readData(std::uint8_t* buffer, std::size_t n);
  // One byte at the position; -1 at the file's end.
  int readByte();

  // ---- a stretch's columns

  // SkipWholeColumns: while more than three columns of zeros are pending,
  // one is given without stepping through it (a viewer's shortcut over the
  // head's empty travel; it may give that empty column before the one the
  // run completes).
  enum class ZeroRuns { Decode, SkipWholeColumns };
  // Decodes from the position: after nextRecord, the record's data.
  void startStretch(ZeroRuns zeroRuns = ZeroRuns::Decode);
  // The next column; false when the stretch ended (its end code, or the
  // file's end: dataRanOut()).
  bool nextColumn();
  // The column given last: 54 bytes.
  const std::uint8_t* column() const;
  // Its 22 head words (all zero for an empty column).
  const std::array<DecodedHeadWord, 22>& headWords() const { return decoder_.decodedColumn(); }
  // The file ended before the stretch's end code.
  bool dataRanOut() const { return decoder_.atEnd(); }
  // Decodes one stretch from the position without keeping it and comes
  // back; longest receives the largest pending zero count seen. Returns
  // the steps taken.
  int scanStretch(int& longest);
  // Water byte of the colour layout -> the head's 16-bit wiring, for the
  // primgrens of now.
  const std::array<std::uint16_t, 256>& waterMap();

 private:
  bool readDataByte(std::uint8_t& b) override;
  int readDataBytes(std::uint8_t* dst, int n) override;
  long long dataPosition() const override { return tell(); }
  std::size_t readStretchHeader(StretchHeaderFields& header, char* bytes);
  void step();

  HostCore* core_ = nullptr;
  FilePtr file_;
  long long size_ = -1;
  long long nextRecordAt_ = 0;
  std::string problem_;
  DmcDecoder decoder_;
  ZeroRuns zeroRuns_ = ZeroRuns::Decode;
  bool droppedColumn_ = false;
};

}  // namespace ph

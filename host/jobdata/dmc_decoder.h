#pragma once
// The step-wise decoder of .dmc stretch data: turns the encoded stream back
// into 54-byte nozzle columns and the 22 head words of each column. It owns
// no file: DmcReader (dmc_reader.h) owns the file and drives it.
#include <array>
#include <cstdint>
#include <optional>

namespace ph {

struct DecodedHeadWord {
  std::uint16_t water = 0;
  std::uint16_t colour = 0;
};

// Where the decoder's bytes come from.
class DmcByteSource {
 public:
  virtual ~DmcByteSource() = default;
  // False at the end of the data.
  virtual bool readDataByte(std::uint8_t& b) = 0;
  // The number of bytes read (0 at the end of the data).
  virtual int readDataBytes(std::uint8_t* dst, int n) = 0;
  virtual long long dataPosition() const = 0;
};

class DmcDecoder {
 public:
  // Zeroes the window and every count, position, flag and the running sum;
  // rebuilds the water map when primgrens changed since it was built.
  void resetDecoder(int primgrens, int band64);
  // One step on the source's bytes. Sets decoding until the end code.
  void decodeDmcStep(DmcByteSource& in);
  void startDecoding() { decoding_ = true; }

  bool decoding() const { return decoding_; }
  bool columnReady() const { return columnReady_; }  // a half was completed in the last step
  bool columnEmpty() const { return columnEmpty_; }  // ... and it held only zeros
  bool atEnd() const { return atEnd_; }              // a read met the end of the data
  // The completed half (valid while columnReady).
  const std::uint8_t* completedColumn() const { return window_.data() + completedHalf_ * 54; }
  // The head words of the non-empty halves completed since the last clear.
  const std::array<DecodedHeadWord, 22>& decodedColumn() const { return decodedColumn_; }
  void clearDecodedColumn() { decodedColumn_ = {}; }
  long long pendingZeros() const { return zeroRun_; }
  long long pendingUnchanged() const { return sameRun_; }
  long long pendingLiterals() const { return literals_; }
  // Takes one whole empty column off a long zero run without stepping
  // through it.
  void dropEmptyColumn() { zeroRun_ = zeroRun_ > 54 ? zeroRun_ - 54 : 0; }
  // Water byte of the colour layout -> the head's 16-bit wiring.
  const std::array<std::uint16_t, 256>& waterMap() const { return waterMap_; }
  // The same for primgrens, built anew when it changed; decoding goes on.
  const std::array<std::uint16_t, 256>& waterMapFor(int primgrens) {
    if (waterMapPrimgrens_ != primgrens) buildWaterMap(primgrens);
    return waterMap_;
  }

  // A zero count too large to be true, cut to 1 by the step that read it;
  // taken (and cleared) by the caller, which tells it.
  struct Overflow {
    long long count = 0;
    int byte = 0;
    long long decoded = 0;
    long long position = 0;
  };
  std::optional<Overflow> takeOverflow() {
    auto o = overflow_;
    overflow_.reset();
    return o;
  }

 private:
  void buildWaterMap(int primgrens);
  void applyRun(int halfEnd);
  void completeHalf(int half);
  bool readByte(DmcByteSource& in, std::uint8_t& b);
  int readBytes(DmcByteSource& in, std::uint8_t* dst, int n);

  std::array<std::uint8_t, 108> window_{};
  int pos_ = 0;
  long long zeroRun_ = 0, sameRun_ = 0, literals_ = 0;
  int zeroShift_ = 0, sameShift_ = 0;
  long long savedZero_ = 0, savedSame_ = 0;  // counts of a combined code waiting for its literal
  bool repeat_ = false;
  bool decoding_ = false, columnReady_ = false, columnEmpty_ = false, atEnd_ = false;
  int band64_ = 64;
  int completedHalf_ = 0;
  unsigned long long runningSum_ = 0;
  long long decodedBytes_ = 0;
  std::array<DecodedHeadWord, 22> decodedColumn_{};
  std::array<std::uint16_t, 256> waterMap_{};
  int waterMapPrimgrens_ = -99999;
  std::optional<Overflow> overflow_;
};

}  // namespace ph

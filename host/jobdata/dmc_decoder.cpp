/*
 * Decodes one code per step into a 108-byte window of two 54-byte halves; a step that fills a half
 * sums it and, unless it is all zeros, unpacks its 22 head words. Codes 0x00-0x3F are zero runs,
 * 0x40-0x7F unchanged runs, 0x80-0xBF literal counts and three control codes, 0xC0-0xFF one
 * literal plus a short run. Runs are applied over later steps and never cross a half boundary.
 */
#include "host/jobdata/dmc_decoder.h"

#include <algorithm>
#include <cstring>

#include "host/jobdata/nozzle_tables.h"

namespace ph {

void DmcDecoder::buildWaterMap(int primgrens) {
  // Positions past the head's 14 wired ones drive nothing.
  for (int v = 0; v < 256; ++v) {
    unsigned w = 0;
    for (int i = 0; i < 8; ++i) {
      // Bit i of v drives head bit headBitPosition[primgrens + i], and bits that fall outside the
      // table are dropped; with primgrens 2, bit 0 takes entry 2.
      const long long a = (long long)primgrens + i;
      if ((v & (1 << i)) && a >= 0 && a < int(headBitPosition.size())) w |= 1u << headBitPosition[std::size_t(a)];
    }
    waterMap_[std::size_t(v)] = std::uint16_t(w);
  }
  waterMapPrimgrens_ = primgrens;
}

void DmcDecoder::resetDecoder(int primgrens, int band64) {
  // The initial waterMapPrimgrens_ of -99999 forces a build on the first reset.
  if (waterMapPrimgrens_ != primgrens) buildWaterMap(primgrens);
  band64_ = band64;
  window_.fill(0);
  pos_ = 0;
  zeroRun_ = sameRun_ = literals_ = 0;
  zeroShift_ = sameShift_ = 0;
  savedZero_ = savedSame_ = 0;
  repeat_ = false;
  decoding_ = columnReady_ = columnEmpty_ = atEnd_ = false;
  overflow_.reset();
  runningSum_ = 0;
  decodedBytes_ = 0;
}

bool DmcDecoder::readByte(DmcByteSource& in, std::uint8_t& b) {
  if (in.readDataByte(b)) return true;
  atEnd_ = true;
  return false;
}

int DmcDecoder::readBytes(DmcByteSource& in, std::uint8_t* dst, int n) {
  if (n <= 0) return 0;
  const int got = in.readDataBytes(dst, n);
  if (got < n) atEnd_ = true;
  return got;
}

// Pending zeros, then pending unchanged bytes, up to halfEnd.
void DmcDecoder::applyRun(int halfEnd) {
  const int room = halfEnd - pos_;
  if (room <= 0) return;
  if (zeroRun_ > 0) {
    const int n = int(std::min<long long>(zeroRun_, room));
    std::memset(window_.data() + pos_, 0, std::size_t(n));
    pos_ += n;
    zeroRun_ -= n;
    decodedBytes_ += n;
  } else if (sameRun_ > 0) {
    const int n = int(std::min<long long>(sameRun_, room));
    if (repeat_) {
      // Repeat copies the byte just before, wrapping from 0 to 107, so the run repeats one byte;
      // it holds for this one run only.
      for (int i = 0; i < n; ++i, ++pos_) window_[std::size_t(pos_)] = window_[std::size_t((pos_ + 107) % 108)];
      sameShift_ = 0;
      repeat_ = false;
    } else {
      pos_ += n;  // the half keeps the bytes of two columns back
    }
    sameRun_ -= n;
    decodedBytes_ += n;
  }
}

void DmcDecoder::completeHalf(int half) {
  const std::uint8_t* p = window_.data() + half * 54;
  unsigned long long sum = 0;
  for (int i = 0; i < 54; ++i) sum += p[i];
  runningSum_ += sum;
  columnReady_ = true;
  completedHalf_ = half;
  columnEmpty_ = sum == 0;
  if (columnEmpty_) return;
  auto& decodedColumn = decodedColumn_;
  if (band64_ == 64) {
    // With band64 64, bytes 32..53 are water bytes mapped to the head's wiring and bytes 0..31 are
    // 16 little-endian colour words; otherwise bytes 0..43 are 22 little-endian water words.
    for (int k = 0; k < 22; ++k) {
      decodedColumn[std::size_t(k)].water = waterMap_[p[32 + k]];
      if (k < 16) decodedColumn[std::size_t(k)].colour = std::uint16_t(p[2 * k] | p[2 * k + 1] << 8);
    }
  } else {
    for (int k = 0; k < 22; ++k) decodedColumn[std::size_t(k)].water = std::uint16_t(p[2 * k] | p[2 * k + 1] << 8);
  }
}

void DmcDecoder::decodeDmcStep(DmcByteSource& in) {
  columnReady_ = false;
  const int before = pos_;
  int halfEnd = pos_ < 54 ? 54 : 108;
  if (zeroRun_ > 0 || sameRun_ > 0) {
    applyRun(halfEnd);
  } else {
    std::uint8_t b;
    if (readByte(in, b)) {
      if (literals_ > 0) {
        window_[std::size_t(pos_++)] = b;
        ++decodedBytes_;
        if (--literals_ == 0) {
          zeroRun_ = savedZero_;
          sameRun_ = savedSame_;
          savedZero_ = savedSame_ = 0;
        }
      } else if (b >= 0x80 && b <= 0xBF) {
        zeroShift_ = sameShift_ = 0;
        int count = b - 0x80;
        // Counts above 60 carry no literal: 0xBD clears the window and restarts at half 0, 0xBE
        // makes the next unchanged run a repeat, 0xBF ends decoding.
        if (count > 60) count = 0;
        repeat_ = b == 0xBE;
        if (b == 0xBD) {
          window_.fill(0);
          pos_ = 0;
          halfEnd = 54;
        }
        if (b == 0xBF) decoding_ = false;
        const int now = std::min(count, halfEnd - pos_);
        const int got = readBytes(in, window_.data() + pos_, now);
        pos_ += got;
        decodedBytes_ += got;
        literals_ = count - got;
      } else if (b < 0x40) {
        sameShift_ = 0;
        // A zero code right after another shifts by six more bits and replaces the count, so 0x05
        // then 0x02 give 5 zeros and then 128; any other code restarts the shift.
        zeroRun_ = (long long)(b & 63) << zeroShift_;
        zeroShift_ += 6;
        if (zeroRun_ > 65536) {
          overflow_ = Overflow{zeroRun_, int(b), decodedBytes_, in.dataPosition()};
          zeroRun_ = 1;
          zeroShift_ = 0;
        }
      } else if (b < 0x80) {
        zeroShift_ = 0;
        sameRun_ = (long long)(b - 0x40) << sameShift_;
        // The unchanged shift stops growing at 48 so the count stays within long long.
        if (sameShift_ < 48) sameShift_ += 6;
      } else {
        zeroShift_ = sameShift_ = 0;
        const long long count = b & 31;
        const bool zeros = (b & 0x20) != 0;
        std::uint8_t lit;
        if (readByte(in, lit)) {
          window_[std::size_t(pos_++)] = lit;
          ++decodedBytes_;
          (zeros ? zeroRun_ : sameRun_) = count;
          applyRun(halfEnd);
        } else {
          // Without its literal, the run count waits in a saved field and is restored once the
          // literal arrives.
          literals_ = 1;
          (zeros ? savedZero_ : savedSame_) = count;
        }
      }
    }
  }
  if (pos_ >= 108) {
    pos_ = 0;
    completeHalf(1);
  } else if (pos_ == 54 && before != 54) {
    completeHalf(0);
  }
}

}  // namespace ph

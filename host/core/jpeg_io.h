#pragma once
// JPEG files through libjpeg. Errors never end the program: a file that
// cannot be read or written gives false.
#include <QImage>

#include <string>

#include "platform/atomic_file.h"

namespace ph {

// Reads a JPEG (colour, grey or CMYK) into an RGB32 picture. False for a
// missing, truncated or damaged file (libjpeg's warnings of corrupt data
// count as damage: the picture would be padded), another kind of file, a
// FIFO or device, a header that claims more pixels than the file can hold,
// or a picture too large to hold; `out` is then left unchanged and `why`,
// when given, says what was wrong.
bool readJpegFile(const std::string& name, QImage& out, std::string* why = nullptr);
// The same from the bytes of a JPEG file held in memory.
bool readJpegBytes(const std::string& bytes, QImage& out, std::string* why = nullptr);

// libjpeg's default quality.
inline constexpr int kDefaultJpegQuality = 75;

// Writes the picture as a colour JPEG at the given quality (1 to 100).
// False when the picture is empty or the file cannot be written; the file
// is then left as it was.
bool writeJpegFile(const QImage& picture, const std::string& name, int quality = kDefaultJpegQuality);
// Its first half, for a run of several files: the picture encoded into an
// open AtomicFile, which is finished (not placed); false with `why`.
bool finishJpegFile(const QImage& picture, plat::AtomicFile& file, int quality, std::string& why);

}  // namespace ph

#include "host/core/jpeg_io.h"

#include "platform/atomic_file.h"
#include "platform/regular_file.h"

#include <sys/stat.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>

#include <jpeglib.h>
// jerror.h after jpeglib.h: it names the message codes.
#include <jerror.h>

namespace ph {

namespace {

// Pictures above this many pixels (1 GiB as RGB32) are refused rather than
// allocated: a damaged header can claim up to 65500 x 65500.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

// libjpeg's default error handler exits the program; this one jumps back to
// the call that armed `jump`.
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  // libjpeg's text of the message that ended the decoding.
  char text[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    // Stray bytes between markers and unknown versions of the JFIF or
    // Adobe markers leave a whole picture.
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
      ++cinfo->err->num_warnings;
      return;
    // Every other warning is corrupt data (a file cut short, an end marker
    // in the middle of the data, a bad code): libjpeg would pad the picture
    // with grey, and it must not pass for a whole one.
    default: errorExit(cinfo);
  }
}

void outputMessage(j_common_ptr) {}

void installErrors(ErrorMgr& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.emit_message = emitMessage;
  err.pub.output_message = outputMessage;
}

// Converts one decoded row to RGB32. CMYK with an Adobe marker is stored
// inverted (0 = full ink), as Adobe's programs write it.
void rowToPixels(const JSAMPLE* src, QRgb* dst, int width, J_COLOR_SPACE space, bool adobe) {
  for (int x = 0; x < width; ++x) {
    switch (space) {
      case JCS_GRAYSCALE:
        dst[x] = qRgb(src[x], src[x], src[x]);
        break;
      case JCS_RGB:
        dst[x] = qRgb(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
        break;
      default: {  // JCS_CMYK
        const JSAMPLE* p = src + 4 * x;
        int c = p[0], m = p[1], y = p[2], k = p[3];
        if (!adobe) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        dst[x] = qRgb(c * k / 255, m * k / 255, y * k / 255);
        break;
      }
    }
  }
}

// setjmp is armed here, so nothing in this function owns an object with a
// destructor while libjpeg runs: a jump out of libjpeg skips no cleanup. The
// caller destroys `cinfo` and closes the file.
// The picture comes from the file, or (file null) from `bytes` in memory.
bool decode(jpeg_decompress_struct& cinfo, ErrorMgr& err, std::FILE* file, const std::string* bytes,
            long long fileBytes, QImage& img) {
  if (setjmp(err.jump)) return false;
  jpeg_create_decompress(&cinfo);
  if (file)
    jpeg_stdio_src(&cinfo, file);
  else
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<unsigned long>(bytes->size()));
  jpeg_read_header(&cinfo, TRUE);
  // Huffman-coded data takes at least one bit per 8 x 8 block of each
  // component (its DC code): a header that claims more blocks than the file
  // has bits lies about its size, and is refused before anything is
  // allocated for it.
  if (!cinfo.arith_code) {
    long long blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
      blocks += (long long)cinfo.comp_info[c].width_in_blocks * cinfo.comp_info[c].height_in_blocks;
    if (blocks / 8 > fileBytes) {
      std::snprintf(err.text, sizeof err.text, "the header claims %u x %u pixels, more than %lld bytes can hold",
                    cinfo.image_width, cinfo.image_height, fileBytes);
      return false;
    }
  }
  int components = 0;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; components = 1; break;
    case JCS_YCbCr:
    case JCS_RGB: cinfo.out_color_space = JCS_RGB; components = 3; break;
    case JCS_CMYK:
    case JCS_YCCK: cinfo.out_color_space = JCS_CMYK; components = 4; break;
    default: return false;
  }
  jpeg_start_decompress(&cinfo);
  const int width = static_cast<int>(cinfo.output_width);
  const int height = static_cast<int>(cinfo.output_height);
  if (cinfo.output_components != components) return false;
  if (std::int64_t(width) * height > kMaxPixels) {
    std::snprintf(err.text, sizeof err.text, "%d x %d pixels, more than a picture may have", width, height);
    return false;
  }
  img = QImage(width, height, QImage::Format_RGB32);
  if (img.isNull()) return false;
  // Pool memory: freed with cinfo, also after a jump.
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              static_cast<JDIMENSION>(width * components), 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    if (jpeg_read_scanlines(&cinfo, row, 1) != 1) return false;
    rowToPixels(row[0], reinterpret_cast<QRgb*>(img.scanLine(y)), width, cinfo.out_color_space,
                cinfo.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

// Same setjmp rule as decode().
bool encode(jpeg_compress_struct& cinfo, ErrorMgr& err, std::FILE* file, const QImage& rgb, int quality) {
  if (setjmp(err.jump)) return false;
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(rgb.width());
  cinfo.image_height = static_cast<JDIMENSION>(rgb.height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (quality != kDefaultJpegQuality) jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.image_width * 3, 1);
  while (cinfo.next_scanline < cinfo.image_height) {
    const auto* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(static_cast<int>(cinfo.next_scanline)));
    JSAMPLE* dst = row[0];
    for (int x = 0; x < rgb.width(); ++x) {
      dst[3 * x] = static_cast<JSAMPLE>(qRed(src[x]));
      dst[3 * x + 1] = static_cast<JSAMPLE>(qGreen(src[x]));
      dst[3 * x + 2] = static_cast<JSAMPLE>(qBlue(src[x]));
    }
    jpeg_write_scanlines(&cinfo, row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

bool decodeJpeg(std::FILE* file, const std::string* bytes, long long sourceBytes, QImage& out, std::string* why) {
  jpeg_decompress_struct cinfo{};
  ErrorMgr err;
  installErrors(err);
  cinfo.err = &err.pub;
  QImage img;
  const bool ok = decode(cinfo, err, file, bytes, sourceBytes, img);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) {
    if (why) *why = err.text[0] ? std::string("damaged: ") + err.text : std::string("no picture libjpeg can read");
    return false;
  }
  out = std::move(img);
  return true;
}

}  // namespace

bool readJpegFile(const std::string& name, QImage& out, std::string* why) {
  std::string problem;
  // A FIFO is never waited on, a device never read.
  std::FILE* file = plat::openRegularFile(name, "rb", problem);
  if (!file) {
    if (why) *why = problem;
    return false;
  }
  struct stat st {};
  const long long fileBytes = fstat(fileno(file), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  const bool ok = decodeJpeg(file, nullptr, fileBytes, out, why);
  std::fclose(file);
  return ok;
}

bool readJpegBytes(const std::string& bytes, QImage& out, std::string* why) {
  return decodeJpeg(nullptr, &bytes, static_cast<long long>(bytes.size()), out, why);
}

bool writeJpegFile(const QImage& picture, const std::string& name, int quality) {
  if (picture.isNull()) return false;
  // Shares the pixels when the picture already is RGB32.
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  if (rgb.isNull()) return false;
  // A cut-off JPEG would later pass for a picture: the file is replaced
  // whole or not at all.
  plat::AtomicFile file;
  std::string why;
  return file.open(name, why) && finishJpegFile(rgb, file, quality, why) && file.place(why);
}

bool finishJpegFile(const QImage& picture, plat::AtomicFile& file, int quality, std::string& why) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  if (rgb.isNull() || !file.isOpen()) {
    file.discard();
    why = "no picture to write";
    return false;
  }
  jpeg_compress_struct cinfo{};
  ErrorMgr err;
  installErrors(err);
  cinfo.err = &err.pub;
  const bool ok = encode(cinfo, err, file.stream(), rgb, quality);
  jpeg_destroy_compress(&cinfo);
  if (!ok) {
    file.discard();
    why = "the picture could not be encoded";
    return false;
  }
  return file.finish(why);
}

}  // namespace ph

/*
 * Turns a picture file, or a picture file's bytes held in memory, into a non-empty RGB32 QImage
 * for a texture. The extension picks the road: JPEG names go to the JPEG reader, and every other
 * picture goes through decodeWithQt and then asTexture. asTexture paints transparent parts onto
 * white. takePicture is the last step of both loaders, so the caller's bitmap is only replaced by
 * a picture that has pixels. loadImageConverted puts the operator messages for a missing,
 * non-regular or undecodable file in front of loadTexture.
 */
#include "host/mesh/mesh_pictures.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <memory>

#include "host/core/host_core.h"
#include "host/core/jpeg_io.h"
#include "host/core/paths.h"
#include "host/mesh/mesh_text.h"

namespace ph {

namespace {

// The host's native path, decoded from the local 8-bit file-name encoding by QFile::decodeName so
// that Qt opens the same file the OS would.
QString qtPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(nativePath(path))); }

// Decoded through QImage; the format by the name's extension, else by
// content. `open` gives a new device on the picture's bytes for each try.
template <class Open>
QImage decodeWithQt(const std::string& name, Open open) {
  const std::string ext = extensionOf(name);
  QByteArray format;
  // Only these extensions name a format; "a.targa" gives "tga", while "a.xyz" leaves the format
  // empty so that the first read already guesses by content.
  if (ext == "tga" || ext == "targa") format = "tga";
  else if (ext == "tif" || ext == "tiff") format = "tiff";
  else if (ext == "png" || ext == "gif" || ext == "bmp") format = QByteArray::fromStdString(ext);
  std::unique_ptr<QIODevice> device = open();
  QImageReader reader(device.get(), format);
  QImage img = reader.read();
  // A named format that fails is tried once more by content, on a fresh device because the first
  // reader has used up the old one. An empty format was a content read already and is not
  // repeated. For example, a PNG saved as "x.bmp" fails as bmp and then decodes as PNG.
  if (img.isNull() && !format.isEmpty()) {
    std::unique_ptr<QIODevice> again = open();
    QImageReader byContent(again.get());
    img = byContent.read();
  }
  return img;
}

// Transparent parts come out white, as on paper.
QImage onWhite(const QImage& img) {
  QImage out(img.size(), QImage::Format_RGB32);
  // QImage gives a null image when the pixels cannot be allocated; that null result goes back up
  // and takePicture refuses it.
  if (out.isNull()) return out;
  out.fill(Qt::white);
  // Default source-over painting blends each pixel by its alpha over the white fill, so
  // half-transparent parts come out lightened.
  QPainter p(&out);
  p.drawImage(0, 0, img);
  p.end();
  return out;
}

// A picture decoded through QImage as the texture takes it: RGB32, what
// is transparent on white.
QImage asTexture(QImage img) {
  if (img.isNull()) return img;
  // onWhite already yields RGB32; an opaque image is converted in place only when it is in another
  // format.
  if (img.hasAlphaChannel()) return onWhite(img);
  if (img.format() != QImage::Format_RGB32) img.convertTo(QImage::Format_RGB32);
  return img;
}

bool isJpegName(const std::string& name) {
  const std::string ext = extensionOf(name);
  return ext == "jpg" || ext == "jpeg";
}

bool takePicture(QImage& bitmap, QImage img) {
  // A zero-sized image counts as a failure just like a null one; on failure the bitmap keeps its
  // old picture.
  if (img.isNull() || img.width() <= 0 || img.height() <= 0) return false;
  bitmap = std::move(img);
  return true;
}

}  // namespace

bool loadTexture(QImage& bitmap, const std::string& file) {
  QImage img;
  if (isJpegName(file)) {
    if (!readJpegFile(nativePath(file), img)) return false;
  } else {
    img = asTexture(decodeWithQt(file, [&] { return std::make_unique<QFile>(qtPath(file)); }));
  }
  return takePicture(bitmap, std::move(img));
}

bool loadTextureBytes(QImage& bitmap, const std::string& bytes, const std::string& name) {
  QImage img;
  if (isJpegName(name)) {
    if (!readJpegBytes(bytes, img)) return false;
  } else {
    // The bytes are read where they are, not copied.
    const QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    // Each try builds a new QBuffer over the same `data`, which lives until decodeWithQt has
    // returned; QBuffer takes a non-const array pointer, hence the cast.
    img = asTexture(decodeWithQt(name, [&] { return std::make_unique<QBuffer>(const_cast<QByteArray*>(&data)); }));
  }
  return takePicture(bitmap, std::move(img));
}

bool loadImageConverted(HostCore& core, QImage& bitmap, const std::string& file) {
  if (!fileExists(file)) {
    core.ui.showMessage(plat::format("no file %s", file));
    return false;
  }
  // An empty reason means a regular file; any other text is shown in brackets, such as "can not
  // convert x.png (a folder)".
  if (const std::string why = regularFileProblem(file); !why.empty()) {
    core.ui.showMessage(plat::format("can not convert %s (%s)", file, why));
    return false;
  }
  if (!loadTexture(bitmap, file)) {
    core.ui.showMessage("can not convert " + file);
    return false;
  }
  return true;
}

}  // namespace ph

// The 3MF reader's files: the package opened by libzip (or an unpacked
// model part), its relationships and whole parts read with their limits,
// and the pictures of its textures.
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/core/host_core.h"
#include "host/core/paths.h"
#include "host/mesh/mesh_pictures.h"
#include "host/mesh/mesh_text.h"
#include "host/mesh/threemf_reader.h"

namespace ph {

namespace {

// Pictures larger than this are not read into memory.
constexpr std::uint64_t kPictureLimit = std::uint64_t(1) << 28;
// The relationship type whose Target names the package's root model part.
const char kModelRelType[] = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";

// zip_discard closes the archive without writing anything back to it.
struct ZipCloser {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};

}  // namespace

// Reads a whole part into out, at most limit bytes, or kRelationshipsLimit for a relationships
// part. Missing is not told, since a caller may fall back; Damaged and TooLarge are told, and
// TooLarge leaves out empty.
ThreeMfReader::PartRead ThreeMfReader::readPart(const std::string& part, std::string& out, std::uint64_t limit) {
  auto* z = static_cast<zip_t*>(zip_);
  std::string name = part;
  while (!name.empty() && name[0] == '/') name.erase(0, 1);
  // A part ending in "rels" counts as relationships, so its own smaller limit applies.
  const bool relationships = extensionOf(name) == "rels";
  if (relationships) limit = std::min(limit, kRelationshipsLimit);
  // Entry names carry no leading '/', which the loop above strips; the lookup ignores case.
  const zip_int64_t index = zip_name_locate(z, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return PartRead::Missing;
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(z, zip_uint64_t(index), 0), zip_fclose);
  if (!f) {
    refuse(plat::format("part %s cannot be read: %s", part, std::string(zip_strerror(z))));
    return PartRead::Damaged;
  }
  out.clear();
  char buf[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) {
      refuse(plat::format("part %s is damaged: %s", part, std::string(zip_file_strerror(f.get()))));
      return PartRead::Damaged;
    }
    if (n == 0) break;
    // Checked before appending, so out never passes the limit. A limit of 1 << 28 is reported as
    // 256 MB.
    if (out.size() + std::uint64_t(n) > limit) {
      refuse(plat::format("part %s is larger than %llu MB, the limit of a %s part", part,
                          (unsigned long long)(limit >> 20), relationships ? "relationships" : "package"));
      out.clear();
      return PartRead::TooLarge;
    }
    out.append(buf, std::size_t(n));
  }
  return PartRead::Read;
}

// Starts a read from nothing: the document, the parts and the counters of all limits are cleared,
// then a name ending in "3mf" is read as a package, any other as one unpacked model part.
bool ThreeMfReader::read(const std::string& path) {
  name_ = path;
  // Also run on bad_alloc, to free what was read before the message is told.
  auto clear = [this] {
    doc_ = ThreeMfDocument{};
    modelPart_.clear();
    pendingParts_.clear();
    pendingRefs_.clear();
    verticesHeld_ = trianglesHeld_ = propertiesHeld_ = recordsHeld_ = 0;
  };
  clear();
  layersTold_ = false;
  std::string why;
  FilePtr f = openRegularFile(path, why);
  // A missing file gets a short message; any other cause is passed on in its own words.
  if (!f) return refuse(why == std::strerror(ENOENT) ? std::string("no such file") : "cannot read from file (" + why + ")");
  try {
    if (extensionOf(path) == "3mf") return readPackage(std::move(f));
    return readUnpacked(std::move(f));
  } catch (const std::bad_alloc&) {
    // What was read goes first, so that the message finds room.
    clear();
    return st_.notEnoughMemory(name_);
  }
}

bool ThreeMfReader::readPackage(FilePtr file) {
  // libzip takes the descriptor of the regular file opened above.
  const int fd = ::dup(fileno(file.get()));
  file.reset();
  int error = 0;
  // On failure libzip does not take the descriptor, so it is closed here.
  std::unique_ptr<zip_t, ZipCloser> z(fd < 0 ? nullptr : zip_fdopen(fd, ZIP_RDONLY, &error));
  if (!z) {
    if (fd >= 0) ::close(fd);
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    const std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return refuse("not a 3MF package (" + why + ")");
  }
  // zip_ tells readPart and loadPictures that a package is open; Reset clears it on every return
  // from this function, error or not.
  zip_ = z.get();
  struct Reset {
    void*& p;
    ~Reset() { p = nullptr; }
  } reset{zip_};
  // The package's relationships name the model part.
  std::string rels;
  // A package without relationships is still read; only one that is too large stops here.
  const PartRead relsRead = readPart("_rels/.rels", rels, kRelationshipsLimit);
  if (relsRead == PartRead::TooLarge) return false;
  if (relsRead == PartRead::Read) {
    QXmlStreamReader xml(QByteArray::fromStdString(rels));
    // The first relationship of the model type wins.
    while (!xml.atEnd() && modelPart_.empty()) {
      xml.readNext();
      if (!xml.isStartElement() || xml.name() != u"Relationship") continue;
      const QXmlStreamAttributes a = xml.attributes();
      if (a.value(QLatin1StringView("Type")) == QLatin1StringView(kModelRelType))
        modelPart_ = a.value(QLatin1StringView("Target")).toString().toStdString();
    }
  }
  // The usual name of the model part, when the relationships name none or are missing.
  if (modelPart_.empty()) modelPart_ = "/3D/3dmodel.model";
  // partName gives the name a leading '/', which parseMember drops with substr(1) to match the
  // entry names.
  modelPart_ = partName(modelPart_);
  // A model part is parsed as it is decompressed.
  auto parseMember = [&](const std::string& part, bool root) {
    std::string name = part.substr(1);
    const zip_int64_t index = zip_name_locate(z.get(), name.c_str(), ZIP_FL_NOCASE);
    if (index < 0)
      return refuse(root ? plat::format("the package has no model part %s", part)
                         : plat::format("the package has no model part %s, which a component names", part));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> member(zip_fopen_index(z.get(), zip_uint64_t(index), 0),
                                                             zip_fclose);
    if (!member) return refuse(plat::format("part %s cannot be read: %s", part, std::string(zip_strerror(z.get()))));
    bool damaged = false;
    // damaged separates a failed read from a refusal by the parser, which has already told its own
    // reason.
    const bool ok = parsePart(part, [&](char* buf, std::size_t n) -> long long {
      const zip_int64_t got = zip_fread(member.get(), buf, n);
      if (got < 0) damaged = true;
      return got;
    });
    if (!ok && damaged)
      refuse(plat::format("part %s is damaged: %s", part, std::string(zip_file_strerror(member.get()))));
    return ok;
  };
  if (!parseMember(modelPart_, true)) return false;
  // Parts named by components or build items in other parts are read after the root, then their
  // references are set.
  if (!resolveParts([&](const std::string& part) { return parseMember(part, false); })) return false;
  return loadPictures();
}

// Parses a loose model part, the root, then any parts it names, read as files under the package's
// root folder, and then the pictures of its textures.
bool ThreeMfReader::readUnpacked(FilePtr file) {
  // An unpacked package: the model part stands in the "3D" folder of the
  // package's root.
  const std::string root = parentDir(parentDir(name_));
  auto parseFile = [&](std::FILE* in, const std::string& part) {
    return parsePart(part, [&](char* buf, std::size_t n) -> long long {
      const std::size_t got = std::fread(buf, 1, n, in);
      // A short count with no error is the end of the file and gives 0, as the package reader
      // does.
      if (got == 0 && std::ferror(in)) return -1;
      return (long long)got;
    });
  };
  if (!parseFile(file.get(), "/3D/" + fileNamePart(name_))) return false;
  file.reset();
  const bool ok = resolveParts([&](const std::string& part) {
    std::string why;
    // Part names begin with '/', so they are joined to the root directly.
    FilePtr other = openRegularFile(root + part, why);
    if (!other) return refuse(plat::format("model part %s cannot be read (%s)", root + part, why));
    return parseFile(other.get(), part);
  });
  return ok && loadPictures();
}

// Gives every texture its decoded picture. A texture that cannot be read is told and keeps a null
// picture, which makes emitObject give its faces the default material; this never fails the read.
bool ThreeMfReader::loadPictures() {
  // Textures that name one picture decode it once.
  std::unordered_map<std::string, QImage> decoded;
  for (auto& [id, tex] : doc_.textures) {
    // The cache holds failures too, so a path is tried and told only once.
    if (auto known = decoded.find(tex.path); known != decoded.end()) {
      tex.picture = known->second;
      continue;
    }
    bool found = false;
    if (zip_) {
      std::string part = tex.path;
      // A relative path is relative to the model part's folder.
      if (part.empty() || part[0] != '/') part = parentDir(modelPart_) + "/" + part;
      std::string bytes;
      found = readPart(part, bytes, kPictureLimit) == PartRead::Read;
      // Decoded where it was read, in memory: no file is made for it.
      if (found) found = loadTextureBytes(tex.picture, bytes, tex.path);
    } else {
      const std::string folder = parentDir(name_);
      std::string path = tex.path;
      std::replace(path.begin(), path.end(), '\\', '/');
      while (!path.empty() && path[0] == '/') path.erase(0, 1);
      // Tried in order: the folder above the part's, as the package's root; the part's folder;
      // and, for a path beginning "3D/", the part's folder without that prefix.
      for (const std::string& candidate : {parentDir(folder) + "/" + path, folder + "/" + path,
                                           path.rfind("3D/", 0) == 0 ? folder + "/" + path.substr(3) : std::string()}) {
        if (candidate.empty() || !fileExists(candidate)) continue;
        const std::string why = regularFileProblem(candidate);
        if (why.empty()) found = loadTexture(tex.picture, candidate);
        else st_.core.memoPrintf("%s: texture %s (%s)", name_, candidate, why);
        // The first candidate that exists decides, even when it is no regular file.
        break;
      }
    }
    if (!found)
      st_.core.memoPrintf("%s: texture %s cannot be read: its faces take the slicer's default colour", name_, tex.path);
    // Failures are stored with a null picture.
    decoded.emplace(tex.path, tex.picture);
  }
  return true;
}


}  // namespace ph

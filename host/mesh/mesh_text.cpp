/*
 * Text and path helpers for the mesh readers. The trimming and word-cutting functions work on
 * string_views that borrow the caller's text. The rest split off file extensions and base names,
 * and check for regular files. regularFileProblem gives the mesh tools' own wording.
 * openRegularFile and LineReader::open both fall back to it when the platform layer reports
 * plat::kNotRegularFile, so callers see "a folder" or "not a regular file".
 */
#include "host/mesh/mesh_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "host/core/paths.h"
#include "host/core/texts.h"
#include "platform/regular_file.h"

namespace ph {

std::string_view trimView(std::string_view text) {
  // Every byte up to and including the space counts as blank, so tabs, CR and other control
  // characters are trimmed. The unsigned cast keeps bytes above 127 from comparing as negative and
  // being trimmed too.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Only spaces and tabs separate words. On " v 1 2" the first call returns "v" and leaves " 1 2".
// When only blanks remain it returns an empty word and leaves the text empty.
std::string_view cutWordView(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::size_t j = i;
  while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
  const std::string_view word = text.substr(i, j - i);
  text.remove_prefix(j);
  return word;
}

std::string extensionOf(const std::string& path) {
  const std::string name = fileNamePart(path);
  // The dot is searched in the name part only, so a folder like "a.d/file" gives no extension;
  // "x.PNG" gives "png".
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : lowerCase(name.substr(dot + 1));
}

std::string coreNameOf(const std::string& path) {
  const std::string name = fileNamePart(path);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace ph

namespace ph {

std::string regularFileProblem(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links. A failure is told in the system's strerror wording for errno.
  if (::stat(nativePath(expandCurrentDir(path)).c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "";
}

FilePtr openRegularFile(const std::string& path, std::string& why) {
  why.clear();
  FilePtr f(plat::openRegularFile(nativePath(expandCurrentDir(path)), "rb", why));
  // The mesh tools' own words: "a folder" or "not a regular file".
  if (!f && why == plat::kNotRegularFile) why = regularFileProblem(path);
  return f;
}

bool LineReader::open(const std::string& name) {
  const bool opened = plat::LineReader::open(nativePath(expandCurrentDir(name)), name);
  if (!opened && why() == plat::kNotRegularFile) setWhy(regularFileProblem(name));
  return opened;
}

}  // namespace ph

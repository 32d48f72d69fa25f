/*
 * Builds the slicer's argument lists and the signatures that tie a .p3d job to the model and
 * settings it was sliced from. sliceArguments and previewArguments share the settings options, and
 * commandText makes a loggable line of either. sourceSignature folds the model's size, date,
 * content CRC and the CRC of fingerprintText into eight hex digits; cachedSignature and
 * jobFingerprint read such digits back from the end of a .p3d, and jobUsable tells a whole job
 * from an empty or blank-ended one.
 */
#include "host/jobdata/slicer_command.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <random>

#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "platform/fingerprint.h"
#include "platform/format.h"
#include "platform/regular_file.h"

namespace ph {

std::string quoteIfBlank(const std::string& path) {
  return path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
}

// Returns the text before the first separator outside double quotes and leaves the rest in text;
// quotes stay in the returned part. Split at ',', "a,b",c returns "a,b" with its quotes and leaves
// c; with no such separator all of text is returned and text becomes empty.
std::string splitArgument(std::string& text, char separator) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == separator && !quoted) {
      std::string head = text.substr(0, i);
      text.erase(0, i + 1);
      return head;
    }
  }
  std::string head;
  head.swap(text);
  return head;
}

namespace {

bool isOption(const std::string& arg, char letter) { return arg.size() >= 2 && arg[0] == '-' && arg[1] == letter; }

// Options whose value is a path: shown quoted when it holds a blank.
bool isPathOption(const std::string& arg) {
  return isOption(arg, 'F') || isOption(arg, 'V') || isOption(arg, 'K') || isOption(arg, 'R');
}

void addSettings(std::vector<std::string>& a, const SlicerJob& j, bool withOutput) {
  a.push_back(plat::format("-L%d", j.layerMicrons));
  a.push_back(plat::format("-W%d", j.waterpixel));
  a.push_back(plat::format("-S%d", j.sumpixel));
  a.push_back(plat::format("-C%d", j.colorweight));
  a.push_back(plat::format("-D%d", j.skinmicrons));
  if (withOutput) a.push_back("-K" + j.output);
  a.push_back(plat::format("-E%d", j.defaultcolor));
}

}  // namespace

std::vector<std::string> sliceArguments(const SlicerJob& j) {
  std::vector<std::string> a{j.program};
  // A negative hazeRemove goes out as a positive -U ahead of the model; a positive skinClear adds
  // a second -U at the end.
  if (j.hazeRemove < 0) a.push_back(plat::format("-U%d", -j.hazeRemove));
  a.push_back("-F" + j.model);
  addSettings(a, j, true);
  if (!j.colourCube.empty()) a.push_back("-R" + j.colourCube);
  if (j.skinClear > 0) a.push_back(plat::format("-U%d", j.skinClear));
  if (j.instanceNumber >= 2) a.push_back(plat::format("-I%d", j.instanceNumber));
  return a;
}

std::vector<std::string> previewArguments(const SlicerJob& j) {
  std::vector<std::string> a{j.program, "-V" + j.model};
  addSettings(a, j, false);
  if (j.skinClear > 0) a.push_back(plat::format("-U%d", j.skinClear));
  if (j.exportSlices) a.push_back("-J");
  return a;
}

std::string fingerprintText(const std::vector<std::string>& argv) {
  std::string t;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Model, output and instance are left out, and the rest are joined with no separator: prog -U3
    // -Fm.stl -L100 gives -U3-L100.
    if (isOption(a, 'F') || isOption(a, 'K') || isOption(a, 'I')) continue;
    t += a;
  }
  return t;
}

std::string commandText(const std::vector<std::string>& argv) {
  std::string t;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (i > 0) t += ' ';
    if (i == 0) t += quoteIfBlank(a);
    else if (isPathOption(a)) t += a.substr(0, 2) + quoteIfBlank(a.substr(2));
    else t += a;
  }
  return t;
}

std::string sliceSignature(std::uint32_t modelSize, std::int32_t dateCode, std::uint16_t crc, std::uint32_t content) {
  // Size 0x100, date code 0, CRC 1 (shifted to 0x40) and content 0 give 0x140, written 00000140.
  const std::uint32_t v = modelSize ^ std::uint32_t(dateCode) ^ (std::uint32_t(crc) << 6) ^ content;
  return plat::format("%08X", v);
}

std::string sourceSignature(const std::string& path, std::uint16_t crc) {
  struct stat st {};
  const std::string p = nativePath(path);
  const auto content = stat(p.c_str(), &st) == 0 ? plat::fileContentCrc(p) : std::nullopt;
  // A random R-number cannot equal the eight hex digits read back from a job, so the model is
  // sliced again.
  if (!content) {
    static std::minstd_rand random{std::random_device{}()};
    return plat::format("R%d", int(random() % 99999));
  }
  // The slicer keeps the size as a 32-bit number: the low 32 bits count.
  return sliceSignature(std::uint32_t(std::uint64_t(st.st_size)), plat::fileDateCode(p), crc, *content);
}

std::string cachedSignature(const std::string& p3dPath) {
  std::string why;
  std::FILE* f = plat::openRegularFile(nativePath(p3dPath), "rb", why);
  if (!f) return "?";
  unsigned char tail[10];
  const bool got = std::fseek(f, -10, SEEK_END) == 0 && std::fread(tail, 1, 10, f) == 10;
  std::fclose(f);
  // Non-hex bytes among the first eight become '0'; "?" never equals a computed signature.
  if (!got || tail[9] != 0x0A) return "?";
  std::string sig = "00000000";
  for (int i = 0; i < 8; ++i)
    if (isHexDigit(char(tail[i]))) sig[std::size_t(i)] = char(tail[i]);
  return sig;
}

bool jobUsable(const std::string& p3dPath) {
  struct stat st {};
  const std::string p = nativePath(p3dPath);
  if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  // One or two bytes count as usable unread; otherwise three blanks at the end mark the job as not
  // whole.
  if (st.st_size < 3) return true;
  std::string why;
  std::FILE* f = plat::openRegularFile(p, "rb", why);
  if (!f) return false;
  char tail[3];
  const bool got = std::fseek(f, -3, SEEK_END) == 0 && std::fread(tail, 1, 3, f) == 3;
  std::fclose(f);
  return got && std::string(tail, 3) != "   ";
}

std::string jobFingerprint(const std::string& p3dPath) {
  std::string why;
  std::FILE* f = plat::openRegularFile(nativePath(p3dPath), "rb", why);
  if (!f) return "";
  char tail[10];
  const bool got = std::fseek(f, -10, SEEK_END) == 0 && std::fread(tail, 1, 10, f) == 10;
  std::fclose(f);
  // Stricter than cachedSignature: exactly eight digits or capitals A to F, then CR LF, or an
  // empty string.
  if (!got || tail[8] != '\r' || tail[9] != '\n') return "";
  for (int i = 0; i < 8; ++i)
    if (!std::isdigit(static_cast<unsigned char>(tail[i])) && !(tail[i] >= 'A' && tail[i] <= 'F')) return "";
  return std::string(tail, 8);
}

}  // namespace ph

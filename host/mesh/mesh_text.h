#pragma once
// Small text and file helpers of the mesh readers: strict number reading,
// blank splitting, file extensions, opening only regular files and reading
// them by lines.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/host_core.h"
#include "platform/line_reader.h"
#include "platform/number_text.h"

namespace ph {

// The one strict number reading (platform/number_text.h): "1e-400" reads
// as 0, "nan", "inf" and anything but a whole number are refused.
using plat::parseNumber;
// The text without leading and trailing blanks and control characters.
std::string_view trimView(std::string_view text);
// Cuts the next word (up to a blank or tab) off the front of the text.
std::string_view cutWordView(std::string_view& text);
// The extension of a file name: after the last "." of its name part,
// lower-cased; "" when the name has no ".". "a.b.png" gives "png".
std::string extensionOf(const std::string& path);
// The name part (after the last "/" or "\") without its extension.
std::string coreNameOf(const std::string& path);

// "" when the path names a regular file (symbolic links followed), else
// why it is not one: "no such file", "a folder", "not a regular file".
std::string regularFileProblem(const std::string& path);
// Opens a regular file for reading through platform's openRegularFile, with
// the host's path rules. A folder, FIFO or device is refused without
// waiting on it; `why` then says why (null result).
FilePtr openRegularFile(const std::string& path, std::string& why);

// The longest line a mesh reader takes (OBJ, MTL and their options files).
using plat::kMaxLineBytes;

// The one line reader (platform/line_reader.h), opening by the host's path
// rules and telling a name that is no file in the mesh tools' words.
class LineReader : public plat::LineReader {
 public:
  using plat::LineReader::LineReader;
  bool open(const std::string& name);
};

}  // namespace ph

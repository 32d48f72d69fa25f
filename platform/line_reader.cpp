/*
 * Streams lines from a FILE through a 64 KiB buffer that readLine refills with fread, counting
 * lines as it goes. It stops for good at the first line over kMaxLineBytes or the first read
 * error. open resets all state for a new file, and the view form of next points into a member
 * string.
 */
#include "platform/line_reader.h"

#include <cstring>

#include "platform/regular_file.h"

namespace plat {

bool LineReader::open(const std::string& path, const std::string& name) {
  name_ = name.empty() ? path : name;
  why_.clear();
  owned_.reset(openRegularFile(path, "rb", why_));
  file_ = owned_.get();
  buf_.clear();
  pos_ = end_ = 0;
  number_ = 0;
  failed_ = Result::Line;
  return file_ != nullptr;
}

LineReader::Result LineReader::next(std::string& line) {
  line.clear();
  if (!file_) return Result::Error;
  // A reading that stopped early stays stopped: the rest of a refused line
  // is no line of its own.
  if (failed()) return failed_;
  const Result r = readLine(line);
  if (r == Result::TooLong || r == Result::Error) failed_ = r;
  return r;
}

LineReader::Result LineReader::readLine(std::string& line) {
  bool any = false;
  for (;;) {
    if (pos_ == end_) {
      if (buf_.empty()) buf_.resize(1 << 16);
      end_ = std::fread(buf_.data(), 1, buf_.size(), file_);
      pos_ = 0;
      // No bytes at all means End. Bytes without a final newline are the last line.
      if (end_ == 0) {
        if (std::ferror(file_)) return Result::Error;
        if (!any) return Result::End;
        break;
      }
    }
    any = true;
    const char* from = buf_.data() + pos_;
    const auto* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - pos_));
    const std::size_t take = nl ? std::size_t(nl - from) : end_ - pos_;
    // One byte more than the limit may be the CR of a CR LF end.
    if (line.size() + take > kMaxLineBytes + 1) {
      // Counted here so that lineNumber names the refused line.
      ++number_;
      return Result::TooLong;
    }
    line.append(from, take);
    pos_ += take;
    if (nl) {
      ++pos_;
      break;
    }
  }
  ++number_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Example: 1000001 bytes followed by CR LF pass the check above and are 1000000 once the CR
  // goes. 1000001 bytes followed by LF alone are refused here.
  if (line.size() > kMaxLineBytes) return Result::TooLong;
  // The mark is dropped only from the first line and after the length check, so it counts toward
  // that line's limit.
  if (number_ == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  return Result::Line;
}

bool LineReader::next(std::string_view& line) {
  if (next(line_) != Result::Line) return false;
  line = line_;
  return true;
}

std::string LineReader::message() const {
  if (!failed()) return "";
  return name_ + " line " + std::to_string(number_) + ": " + failure();
}

const char* LineReader::problem(Result r) {
  switch (r) {
    case Result::TooLong: return "longer than 1000000 characters, the limit of a line";
    case Result::Error: return "the file could not be read";
    default: return "";
  }
}

}  // namespace plat

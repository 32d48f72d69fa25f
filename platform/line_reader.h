#pragma once
// The one reader of text files streamed by lines, for both programs: the
// line end (LF or CR LF) removed, a UTF-8 byte-order mark before the first
// line skipped, a line's length bounded, and only regular files opened (a
// folder, a FIFO or a device is refused at once, never waited on). A small
// text read whole within a size limit (a settings file, the slicer's set-up
// or support file) is split into lines where it is used instead.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// The longest line taken, without its line end.
inline constexpr std::size_t kMaxLineBytes = 1000000;

class LineReader {
 public:
  enum class Result { Line, End, TooLong, Error };
  LineReader() = default;
  // Reads an open file the caller keeps; `name` is how messages call it.
  explicit LineReader(std::FILE* file, std::string name = {}) : file_(file), name_(std::move(name)) {}
  // Reads the regular file `path` of its own; `name` is how messages call
  // it (the path when empty). False when it cannot be opened: why() says
  // why (kNotRegularFile for a folder, FIFO or device).
  bool open(const std::string& path, const std::string& name = {});
  Result next(std::string& line);
  // The next line as a view, valid until the next call; false at the end,
  // and also at a line over the limit or a read error (failed() then).
  bool next(std::string_view& line);
  // The line number of the last line given, or of the line refused (from 1).
  long long lineNumber() const { return number_; }
  bool failed() const { return failed_ != Result::Line; }
  // Why the reading stopped early ("" when it did not).
  const char* failure() const { return problem(failed_); }
  // "NAME line N: ..." for a reading that stopped early ("" when it did not).
  std::string message() const;
  const std::string& name() const { return name_; }
  const std::string& why() const { return why_; }
  // The text for a result that is not a line ("" for Line and End).
  static const char* problem(Result r);

 protected:
  void setWhy(const std::string& why) { why_ = why; }

 private:
  Result readLine(std::string& line);
  struct Closer {
    void operator()(std::FILE* f) const {
      if (f) std::fclose(f);
    }
  };
  std::unique_ptr<std::FILE, Closer> owned_;
  std::FILE* file_ = nullptr;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
  long long number_ = 0;
  std::string line_, name_, why_;
  Result failed_ = Result::Line;
};

}  // namespace plat

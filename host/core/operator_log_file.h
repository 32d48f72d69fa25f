#pragma once
// The operator log on disk as it grows. Every line reaches the file as soon
// as it is finished (the next line begins, the log is cleared or closed),
// written straight to the file without a buffer of this program's, so a
// crash or a kill loses at most the line being written, and a forced end
// adds what is still open and its own last line. The file holds what it
// always held: the log's lines, each ended by CR LF, with every CR directly
// followed by another CR written as a blank; each line is written once.
//
// When the file cannot be written (it is no regular file, the disk is
// full), the log says so once and goes on on standard error instead,
// through the program's queue for it (platform/standard_streams.h): a
// standard error that nobody reads never makes the UI thread wait.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "host/core/operator_log.h"

namespace ph {

class OperatorLogFile : public OperatorLog::View {
 public:
  OperatorLogFile() = default;
  ~OperatorLogFile() override;
  OperatorLogFile(const OperatorLogFile&) = delete;
  OperatorLogFile& operator=(const OperatorLogFile&) = delete;

  // Appends `log` to the file at `path`: what it holds already, then every
  // change. False (with the reason) when the file cannot be opened for
  // appending; the log then goes to standard error (the caller says why).
  bool follow(OperatorLog& log, const std::string& path, std::string& why);
  // The same onto standard error, without a file.
  void followOnStandardError(OperatorLog& log);
  // Writes the last line too and lets go of the log: nothing more is
  // written but a forced end's last line (writeLastLine), which may still
  // come after the close (a program that does not end after its close).
  void close();
  // Any thread (the forced end of the program): the line still open, then
  // `line` as the last one; nothing is written after it. Waits a moment at
  // most for a write of the UI thread to finish.
  void writeLastLine(const std::string& line) noexcept;
  // The file is given up and the log goes to standard error.
  bool onStandardError() const { return fd_ == kStandardError; }

  void lineAdded(const std::string& line) override;
  void lastLineChanged(const std::string& line) override;
  void lastLineRemoved() override;
  void cleared() override;

 private:
  static constexpr int kStandardError = 2;
  // How long the close waits for standard error at most.
  static constexpr int kStandardErrorDrainMs = 500;
  void start(OperatorLog& log);
  // Writes whole lines (each ended here); on a failure of the file, the
  // rest goes to standard error.
  void writeLines(const std::string& lines);
  std::string ended(const std::string& line) const;

  std::timed_mutex mutex_;
  OperatorLog* log_ = nullptr;
  int fd_ = -1;
  std::string path_;
  // The log's last line, not written yet (none after it was removed).
  std::optional<std::string> last_;
  // The line before a provisional last line, held back: the provisional
  // line is removed again, and a continuation may then go on this one.
  std::optional<std::string> held_;
  // The lines not written yet, in order, with their ends.
  std::string unwritten() const;
  // The length of the line written last: a removed last line uncovers it,
  // and what is then added to it is written as a line of its own.
  std::size_t writtenLength_ = 0;
  bool lastWritten_ = false;
};

}  // namespace ph

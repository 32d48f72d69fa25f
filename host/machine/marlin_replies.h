#pragma once
// What the Marlin machine says, read line by line from its byte stream:
// an acknowledgement is a line that begins with "ok", a resend request a
// line that begins with "Resend:" and its number. An "ok" inside another
// line ("echo:Unknown command: ok") acknowledges nothing; the firmware's
// greeting ends in one ("echo:SD card ok"), which the link may count as
// the start-up "ok". Bytes in, replies out; the Marlin link acts on them.
#include <string>
#include <string_view>
#include <vector>

namespace ph {

struct MarlinReply {
  enum class Kind {
    Ok,          // "ok", "ok T:20", "ok N12 P15 B3"
    GreetingOk,  // an "echo:" line that ends in the word "ok"
    Resend,      // "Resend: <n>"
    Line,        // every whole line (after the kinds above), without CR and LF
  };
  Kind kind;
  int line = 0;      // Resend
  std::string text;  // Line
  bool operator==(const MarlinReply& o) const { return kind == o.kind && line == o.line && text == o.text; }
};

class MarlinReplyParser {
 public:
  // Longer lines keep their start.
  static constexpr std::size_t kLineLimit = 256;

  // Appends the replies of the lines these bytes complete.
  void feed(std::string_view bytes, std::vector<MarlinReply>& out);
  std::vector<MarlinReply> feed(std::string_view bytes) {
    std::vector<MarlinReply> out;
    feed(bytes, out);
    return out;
  }
  // Forgets a line begun (the link opened again).
  void reset() { line_.clear(); }

 private:
  void lineDone(std::vector<MarlinReply>& out);
  std::string line_;
};

}  // namespace ph

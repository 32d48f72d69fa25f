#pragma once
// What the jetting unit says, read from its byte stream: the replies the
// host acts on (a finished stretch, the keywords, temperatures) and the
// rest as text for the log. Bytes in, replies out; the jetting link acts
// on them. A reply may arrive in pieces, doubled, behind stray bytes or
// cut off and followed by a whole one: each whole reply is found once.
#include <string>
#include <string_view>
#include <vector>

namespace ph {

struct UnitReply {
  enum class Kind {
    Echo,           // text for the log (held back while it may be the start of "~in_monitor ")
    StretchDone,    // "~in_monitor "
    Plus,           // "+"
    Version,        // "version"
    Restarted,      // "start ("
    WaterTemp,      // "W:" and a number
    ColorTemp,      // "C:" and a number
    CartridgeFail,  // "CartrFail"
    HopperFail,     // "Hopper Fail"
    RollerStalled,  // "!roller stalled" CR LF
    NulsOverflow,   // "nuls overflow"
  };
  Kind kind;
  std::string text;  // Echo
  int value = 0;     // WaterTemp, ColorTemp
  bool operator==(const UnitReply& o) const { return kind == o.kind && text == o.text && value == o.value; }
};

class UnitReplyParser {
 public:
  static constexpr const char* kStretchDone = "~in_monitor ";
  static constexpr const char* kRollerStalled = "!roller stalled\r\n";

  // Appends the replies one byte completes, in order: the keywords it ends
  // first, then the text it releases for the log.
  void feed(char c, std::vector<UnitReply>& out);
  // The replies of a run of bytes; consecutive echo text is joined.
  std::vector<UnitReply> feed(std::string_view bytes);

 private:
  int monitor_ = 0;  // characters of kStretchDone matched and held back
  int version_ = 0, restart_ = 0, water_ = 0, colour_ = 0, cartridge_ = 0, hopper_ = 0, roller_ = 0, nuls_ = 0;
  int waterValues_[3] = {0, 0, 0};
  int colourValues_[3] = {0, 0, 0};
};

}  // namespace ph

/*
 * Turns the jetting unit's bytes into replies, one byte at a time. Each byte goes past every
 * keyword matcher, and their progress is kept in the parser's fields, so a reply split across
 * reads still completes. The stretch-end keyword is then matched on its own, and its matched
 * prefix is held back from the log text. The string overload runs a buffer through and merges
 * neighbouring text.
 */
#include "host/machine/unit_replies.h"

#include "host/machine/link_texts.h"

namespace ph {

void UnitReplyParser::feed(char c, std::vector<UnitReply>& out) {
  using K = UnitReply::Kind;
  if (c == '+') out.push_back({K::Plus, {}});
  if (matchKeyword(c, "version", version_)) out.push_back({K::Version, {}});
  if (matchKeyword(c, "start (", restart_)) out.push_back({K::Restarted, {}});
  if (matchKeywordNumber(c, "W:", water_, waterValues_[0], waterValues_[1], waterValues_[2]))
    out.push_back({K::WaterTemp, {}, waterValues_[0]});
  if (matchKeywordNumber(c, "C:", colour_, colourValues_[0], colourValues_[1], colourValues_[2]))
    out.push_back({K::ColorTemp, {}, colourValues_[0]});
  if (matchKeyword(c, "CartrFail", cartridge_)) out.push_back({K::CartridgeFail, {}});
  if (matchKeyword(c, "Hopper Fail", hopper_)) out.push_back({K::HopperFail, {}});
  if (matchKeyword(c, kRollerStalled, roller_)) out.push_back({K::RollerStalled, {}});
  if (matchKeyword(c, "nuls overflow", nuls_)) out.push_back({K::NulsOverflow, {}});

  // The stretch reply's characters are held back from the log until the
  // match fails; "~in_monitor " has no border, so the byte that breaks a
  // match can only start a new one as its "~".
  const std::string_view keyword = kStretchDone;
  // held counts the stretch-end characters matched so far; a matching byte only advances it and
  // releases no text.
  const auto held = static_cast<std::size_t>(monitor_);
  if (c == keyword[held]) {
    if (++monitor_ == static_cast<int>(keyword.size())) {
      monitor_ = 0;
      out.push_back({K::StretchDone, {}});
    }
    return;
  }
  // On a mismatch the held prefix goes to the log together with the byte, unless the byte is '~'.
  // After "~in" then 'x' the text is "~inx"; after "~in" then '~' it is "~in", and one character
  // stays held.
  std::string text(keyword.substr(0, held));
  monitor_ = 0;
  if (c == keyword[0]) monitor_ = 1;
  else text += c;
  if (!text.empty()) out.push_back({K::Echo, std::move(text)});
}

std::vector<UnitReply> UnitReplyParser::feed(std::string_view bytes) {
  std::vector<UnitReply> out;
  std::vector<UnitReply> one;
  for (char c : bytes) {
    one.clear();
    feed(c, one);
    for (UnitReply& r : one) {
      // Text from neighbouring bytes is joined, so "a" then "b" give one Echo "ab"; a keyword
      // reply between them keeps them apart.
      if (r.kind == UnitReply::Kind::Echo && !out.empty() && out.back().kind == UnitReply::Kind::Echo)
        out.back().text += r.text;
      else
        out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace ph

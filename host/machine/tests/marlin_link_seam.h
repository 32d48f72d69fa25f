#pragma once
// Sets the Marlin link's counters, open state and history directly, for
// tests that start from a given bookkeeping, and damages a line on purpose.
#include "host/machine/marlin_link.h"

namespace ph {

struct MarlinLink::TestSeam {
  static void setLinesSent(MarlinLink& link, int lines) { link.linesSent_ = lines; }
  static void setAcknowledgements(MarlinLink& link, int acks) { link.nrMarlinok = acks; }
  static void setOpen(MarlinLink& link, bool open) { link.marlinLinkOpen = open; }
  // The lines kept for resends, each behind a "~".
  static const std::string& history(const MarlinLink& link) { return link.history_; }
  // As after many more lines: none of the sent ones can go again.
  static void forgetHistory(MarlinLink& link) { link.history_.clear(); }
  static void forgetLostLine(MarlinLink& link) { link.lostLine_ = 0; }
  // The next line goes out with a "0" inserted, as a noisy line damages it.
  static void jamNextLine(MarlinLink& link) { link.jamNextLine_ = true; }
  static void forgetMcodesFlushed(MarlinLink& link) { link.mcodesFlushed_ = false; }
};

}  // namespace ph

#pragma once
// Sets the Marlin link's counters and open state directly, for tests that
// start from a given bookkeeping.
#include "host/machine/marlin_link.h"

namespace ph {

struct MarlinLink::TestSeam {
  static void setLinesSent(MarlinLink& link, int lines) { link.linesSent_ = lines; }
  static void setAcknowledgements(MarlinLink& link, int acks) { link.nrMarlinok = acks; }
  static void setOpen(MarlinLink& link, bool open) { link.marlinLinkOpen = open; }
};

}  // namespace ph

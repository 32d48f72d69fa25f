#pragma once
// Sets the jetting link's state directly, for tests that start from a
// given state of the link.
#include "host/machine/jetting_link.h"

namespace ph {

struct JettingLink::TestSeam {
  static void setOpen(JettingLink& link, bool open) { link.inkLinkOpen = open; }
  static void setResumeTick(JettingLink& link, std::int64_t tick) { link.printResumeTick = tick; }
};

}  // namespace ph

#pragma once
// Sets the jetting link's state directly, for tests that start from a
// given state of the link.
#include "host/machine/jetting_link.h"

namespace ph {

struct JettingLink::TestSeam {
  static void setOpen(JettingLink& link, bool open) { link.inkLinkOpen = open; }
  static void setResumeTick(JettingLink& link, std::int64_t tick) { link.printResumeTick = tick; }
  static void setReceivedHistory(JettingLink& link, const std::string& text) { link.rxHistory_ = text; }
  // A command waits for the line, as behind a held-off CTS.
  static void holdCommand(JettingLink& link, const std::string& command) {
    if (!link.inkFifo_) link.inkFifo_ = std::make_unique<TStringFifo>();
    link.inkFifo_->push(command);
  }
};

}  // namespace ph

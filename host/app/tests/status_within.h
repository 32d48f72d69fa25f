#pragma once
// The exit status of a program a test started, within `ms`; a program still
// running then is killed (nullopt), so no test leaves one behind.
#include <signal.h>
#include <sys/types.h>

#include <optional>

#include "platform/process.h"

namespace ph::test {

inline std::optional<int> statusWithin(pid_t pid, int ms) {
  const auto status = plat::waitProcess(pid, ms);
  if (!status) {
    kill(pid, SIGKILL);
    plat::waitProcess(pid, -1);
  }
  return status;
}

}  // namespace ph::test

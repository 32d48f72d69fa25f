#pragma once
// Sets a print's counters directly, for tests that start from a given
// point of a print.
#include "host/machine/print_sequencer.h"

namespace ph {

struct PrintSequencer::TestSeam {
  static PrintRun& run(PrintSequencer& seq) { return seq.run_; }
};

}  // namespace ph

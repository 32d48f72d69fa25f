// Times reading settings files with very long lines: one quoted text of
// N MB on one line, a list of N million items on one line, and a console
// history ("dropItems") of N million entries split as the start-up splits
// it (its first 9) and whole.
//
//   settings_bench [MEGABYTES] [MILLION_ITEMS]     (defaults: 2 and 1)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/core/testing/core_fixture.h"
#include "host/core/texts.h"

namespace {
using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

double timeLoad(ph::CoreFixture& f, const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  const auto start = Clock::now();
  f.core.applySettings(path, false);
  const double s = seconds(start);
  std::remove(path.c_str());
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  const double mb = argc > 1 ? std::atof(argv[1]) : 2;
  const double items = argc > 2 ? std::atof(argv[2]) : 1;
  const std::string dir = "/tmp/settings_bench_" + std::to_string(getpid());
  ph::CoreFixture f;

  const std::string text(std::size_t(mb * 1e6), 'G');
  const double a = timeLoad(f, dir + "_text.i3d", "startgcodes = \"" + text + "\"\n");
  std::printf("one line, %.1f MB quoted text: %.3f s\n", mb, a);

  std::string list = "transformxy = {";
  for (long i = 0; i < long(items * 1e6); ++i) list += "7,";
  list += "7}\n";
  const double b = timeLoad(f, dir + "_list.i3d", list);
  std::printf("one line, %.1f million list items (%.1f MB): %.3f s\n", items, list.size() / 1e6, b);

  std::string history = "dropItems = \"";
  for (long i = 0; i < long(items * 1e6); ++i) history += i ? "~M1" : "M1";
  history += "\"\n";
  const double c = timeLoad(f, dir + "_history.i3d", history);
  auto start = Clock::now();
  const std::size_t kept = ph::splitText(f.core.s.dropItems, '~', 9).size();
  const double d = seconds(start);
  start = Clock::now();
  const std::size_t all = ph::splitText(f.core.s.dropItems, '~').size();
  const double e = seconds(start);
  std::printf("console history of %.1f million entries (%.1f MB): read %.3f s, first %zu split %.6f s, all %zu split "
              "%.3f s\n",
              items, history.size() / 1e6, c, kept, d, all, e);
  return 0;
}

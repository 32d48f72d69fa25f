// Conversions with workers: the fast loop and the workers write what the
// slot-by-slot loop writes, the worker count follows the request and the
// affinity mask, and the log, the progress and the events keep their
// place whatever the workers' order.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "conversion_fixture.h"
#include "host/core/numbers.h"
#include "host/core/param_table.h"

namespace ph::testing {
namespace {

std::string recordTypes(const std::vector<DmcRecord>& records) {
  std::string types;
  for (const auto& r : records) types += r.type;
  return types;
}

// The fast column loop on one thread and on four workers writes the bytes
// of the slot-by-slot loop, and tells the operator the same.
TEST_F(ConversionFixture, FastLoopAndWorkersWriteWhatTheSlotBySlotLoopWrites) {
  struct Case {
    const char* name;
    void (*set)(Settings&, JobLayout&);
    // Record types (split pieces left out) the job must show, so the case
    // does what it is for.
    const char* mustShow = "";
  } cases[] = {
      {"defaults", [](Settings&, JobLayout&) {}},
      {"bidirectional", [](Settings& s, JobLayout&) { s.bidirectional = true; }},
      {"haze", [](Settings& s, JobLayout&) { s.hazeRemove = 2; }},
      {"haze, bidirectional", [](Settings& s, JobLayout&) { s.hazeRemove = 1, s.bidirectional = true; }},
      {"blackPrint", [](Settings& s, JobLayout&) { s.blackPrint = true; }},
      {"water-only", [](Settings& s, JobLayout&) { s.band64 = 100; }},
      {"small stretches", [](Settings& s, JobLayout&) { s.stretchSizeLim = 1500; }},
      {"odd offsets",
       [](Settings& s, JobLayout&) {
         s.kcmyoff = {-30, 3, 7, -2, 361, 368, 390, 397, 419, 426}, s.CartridgeDist = 3;
       }},
      // A backward pass that outgrows the limit is built again forward,
      // which shifts the alternation behind it: two forward stretches in a
      // row, which the workers could not foresee.
      {"bidirectional, small stretches",
       [](Settings& s, JobLayout&) { s.bidirectional = true, s.stretchSizeLim = 1500; }, "(("},
      // Every layer opens with an empty stretch, so its first band is a
      // backward pass; a layer ending on one is closed by an empty stretch
      // whose bytes count into the next stretch's size.
      {"bidirectional, added stretch, small stretches",
       [](Settings& s, JobLayout&) { s.bidirectional = true, s.addedStretch = 1, s.stretchSizeLim = 1500; }, "<}"},
      {"two passes", [](Settings&, JobLayout& l) { l.djpagrepeat = 2; }},
  };
  struct Run {
    const char* name;
    bool slow;
    int workers;
  } runs[] = {{"slot by slot", true, 1}, {"fast", false, 1}, {"fast, four workers", false, 4}};
  const P3dJob job = randomJob(99, 3, 150, 900);
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes[3];
    std::vector<std::string> logs[3];
    for (int r = 0; r < 3; ++r) {
      ConversionRig t;
      c.set(t.core.s, t.conv->layout);
      t.conv->slowColumnLoop = runs[r].slow;
      t.conv->workers = runs[r].workers;
      t.convert(job);
      ASSERT_TRUE(t.logHas(".dmc created")) << c.name;
      bytes[r] = t.dmc();
      logs[r] = std::vector<std::string>(t.log());
    }
    std::string types = recordTypes(parseRecords(bytes[0]));
    std::erase(types, '!');
    EXPECT_NE(types.find(c.mustShow), std::string::npos) << c.name << ": " << types;
    for (int r = 1; r < 3; ++r) {
      EXPECT_EQ(bytes[r], bytes[0]) << c.name << ", " << runs[r].name;
      EXPECT_EQ(logs[r], logs[0]) << c.name << ", " << runs[r].name;
    }
  }
}

// The dots and the widest row are counted with the stretches on the
// workers; the rows of a band the file ends in never reach one and are
// counted all the same.
TEST_F(ConversionFixture, WorkersCountTheRowsOfABandTheFileEndsIn) {
  const std::string whole = randomJob(17, 2, 150, 900).bytes();
  const std::string layerStart = "\x1b*b";
  const std::size_t last = whole.rfind(layerStart);
  const std::string cut = whole.substr(0, last + (whole.size() - last) / 2);
  std::array<long long, 4> drops[2];
  int widest[2];
  for (int r = 0; r < 2; ++r) {
    ConversionRig t;
    t.conv->workers = r == 0 ? 1 : 4;
    {
      std::FILE* f = std::fopen(t.p3dPath().c_str(), "wb");
      std::fwrite(cut.data(), 1, cut.size(), f);
      std::fclose(f);
    }
    t.conv->convertJob();
    ASSERT_TRUE(t.logHas(".dmc created"));
    drops[r] = t.conv->parser.drops;
    widest[r] = t.conv->layout.djmaxline;
  }
  EXPECT_GT(drops[0][0], 0);
  EXPECT_EQ(drops[1], drops[0]);
  EXPECT_EQ(widest[1], widest[0]);
}

// The builders a conversion starts: PRISM_WORKERS when a developer sets
// it, else a count for the processors this process may run on (not every
// online one), never more than those.
TEST(ConversionWorkers, DefaultCountFollowsTheRequestAndTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const char* before = std::getenv("PRISM_WORKERS");
  const std::string kept = before ? before : "";
  setenv("PRISM_WORKERS", "3", 1);
  EXPECT_EQ(StretchPipeline::defaultWorkers(), 3);
  unsetenv("PRISM_WORKERS");
  cpu_set_t one;
  CPU_ZERO(&one);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(StretchPipeline::defaultWorkers(), 1);  // everything on the calling thread
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(StretchPipeline::defaultWorkers(), StretchPipeline::workersFor(CPU_COUNT(&saved)));
  if (before) setenv("PRISM_WORKERS", kept.c_str(), 1);
  for (int p = 1; p <= 64; ++p) {
    EXPECT_GE(StretchPipeline::workersFor(p), 1) << p;
    EXPECT_LE(StretchPipeline::workersFor(p), p) << p;
  }
}

// An operator that notes where in the log each progress step and each
// window event came.
struct TracingUi : FakeUi {
  const OperatorLog* log = nullptr;
  std::vector<std::string> trace;
  std::function<void()> onEvents;
  void showProgress(int percent) override {
    FakeUi::showProgress(percent);
    trace.push_back(plat::format("progress %d after line %d", percent, int(log->lines().size())));
  }
  void processEvents() override {
    FakeUi::processEvents();
    trace.push_back(plat::format("events after line %d", int(log->lines().size())));
    if (onEvents) onEvents();
  }
};

struct TracedConversion {
  TracingUi ui;
  plat::ManualClock clock;
  HostCore core{ui, clock};
  RecordedUnitCodes unitCodes;
  LookupTables tables;
  JobState job{core};
  NoPrint noPrint;
  Conversion conv{core, tables, job, noPrint};
  std::string dir = makeWorkDir();

  explicit TracedConversion(int workers) {
    // As CoreFixture leaves the core.
    core.sendUnitCodesTo(unitCodes);
    addSettingMenuItems(core.controls, "options1");
    registerEarlyParams(core.params, core.s);
    registerParamTable(core.params, core.s, core.controls);
    tables.fillBitTables();
    ui.log = &core.operatorLog;
    core.workDir = dir + "/";
    conv.workers = workers;
  }
  ~TracedConversion() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// What the parser reports (a byte that is no row code, long rows of
// backward passes), what the builders report (no backward alignment) and
// the bit report asked for from a window event land in the log where they
// land on one thread, between the same progress steps and events.
namespace {

struct TracedRun {
  std::vector<std::string> trace, log;
  std::vector<std::uint8_t> dmc;
};

TracedRun tracedConversion(const std::string& bytes, int workers) {
  TracedConversion t(workers);
  t.core.s.bidirectional = true;
  t.core.s.moveBackAlign = 10000000;  // beyond every alignment try
  int events = 0;
  t.ui.onEvents = [&] {
    if (++events == 2) t.conv.armBitReport();
  };
  {
    std::FILE* f = std::fopen(t.job.workFileName("p3d").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  t.conv.convertJob();
  return {t.ui.trace, std::vector<std::string>(t.core.operatorLog.lines()), readFile(t.job.workFileName("dmc"))};
}

}  // namespace

TEST(ConversionOrder, LogProgressAndEventsKeepTheirPlaceWithWorkers) {
  // A stray byte among the first rows of the last layer.
  std::string bytes = randomJob(7, 3, 120, 1800).bytes();
  const std::string layerStart = "\x1b*b";
  bytes.insert(bytes.rfind(layerStart) + layerStart.size() + 4, "?");
  const TracedRun one = tracedConversion(bytes, 1), four = tracedConversion(bytes, 4);
  auto has = [&](const std::string& text) {
    return std::any_of(one.log.begin(), one.log.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  ASSERT_TRUE(has(".dmc created"));
  EXPECT_TRUE(has(" wrong char"));
  EXPECT_TRUE(has("blstrip error!"));
  EXPECT_TRUE(has("d1="));
  EXPECT_TRUE(has(" W "));  // the bit report
  EXPECT_GT(one.trace.size(), 6u);
  EXPECT_EQ(four.trace, one.trace);
  EXPECT_EQ(four.log, one.log);
  EXPECT_EQ(four.dmc, one.dmc);
}

// A file that ends inside a band of a backward pass (nine tenths into the
// last layer): the long rows of the band that never becomes a stretch are
// reported all the same.
TEST(ConversionOrder, LongRowsOfABandTheFileEndsInAreReported) {
  const std::string whole = randomJob(7, 3, 120, 1800).bytes();
  const std::size_t last = whole.rfind("\x1b*b");
  const std::string cut = whole.substr(0, last + (whole.size() - last) * 90 / 100);
  const TracedRun one = tracedConversion(cut, 1), four = tracedConversion(cut, 4);
  ASSERT_FALSE(one.log.empty());
  EXPECT_EQ(four.trace, one.trace);
  EXPECT_EQ(four.log, one.log);
  EXPECT_EQ(four.dmc, one.dmc);
}

}  // namespace
}  // namespace ph::testing

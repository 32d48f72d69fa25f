#pragma once
// A Host on a scripted operator and a manual clock, in a scratch folder of
// its own so settings and log files of one test never meet another's; the
// window's tests share its helpers (runPrint).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "host/app/host.h"
#include "host/components/comm_device_names.h"
#include "host/core/testing/fake_ui.h"

namespace ph {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("hosttest-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    setenv("PRISM_NAMESPACE", ("h" + std::to_string(getpid()) + "_").c_str(), 1);
    // The default ports of the machine links never reach a real device.
    for (int com : {2, 30}) commDeviceNames().map(com, (dir_ / ("no-port-COM" + std::to_string(com))).string());
  }
  void TearDown() override {
    host.reset();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  Host& start(std::vector<std::string> args = {}) {
    host = std::make_unique<Host>(ui, clock, std::move(args));
    host->startUp();
    return *host;
  }
  // startUp, then the Init timer's tick.
  Host& startAndInit(std::vector<std::string> args = {}) {
    start(std::move(args));
    clock.advance(1000);
    return *host;
  }
  // A fresh host of an unattended run (-B) on `links`, its goodbye begun.
  Host& startUnattendedGoodbye(struct RecordingLinks& links);
  static void write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  OperatorLog::Lines log() { return host->core.operatorLog.lines(); }
  bool logHas(const std::string& part) {
    for (const auto& l : log())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  FakeUi ui;
  plat::ManualClock clock;
  std::unique_ptr<Host> host;

 private:
  std::filesystem::path old_, dir_;
};

// A print under way without its tick, so no print step runs in the test.
inline void runPrint(Host& host) {
  host.sequencer.resumeTicking();
  host.sequencer.stopTicking();
}

// Machine links that record what was sent.
struct RecordingLinks : MachineLinks {
  std::vector<std::string> gcodes, ink;
  bool acknowledged = true, closed = false, opened = false;
  std::string sequence;
  void openMarlin() override { opened = true; }
  void flushPendingMcodes() override { gcodes.push_back("(flush)"); }
  void sendGcode(const std::string& c) override { gcodes.push_back(c); }
  void sendInkPending(const std::string& c) override { ink.push_back(c); }
  std::string gcodeSequence() const override { return sequence; }
  bool allLinesAcknowledged() const override { return acknowledged; }
  bool pokeUnacknowledged() override {
    gcodes.push_back("(again)");
    return true;
  }
  // The machine's marks as the test moves them (a keep-alive, an "ok").
  AnswerMarks marks = {0, 0};
  AnswerMarks marlinAnswerMarks() const override { return marks; }
  std::int64_t marlinQuietUntilMs() const override { return quietUntilMs; }
  std::int64_t quietUntilMs = 0;
  // The busy spell the machine is in, from this tick on (0: none).
  std::int64_t busySinceMs = 0;
  std::string marlinOverlongBusySpell(std::int64_t nowMs) const override {
    return busySinceMs > 0 && nowMs - busySinceMs >= kLongestBusySpellMs ? "G-code line 3 (G28 Z0) kept the machine busy for 30 min" : "";
  }
  int restarts = 0;
  int marlinRestarts() const override { return restarts; }
  void closeSerialLinks() override { closed = true; }
  // Lines of the print's end the machine has not taken (bytes or
  // acknowledgements), and bytes on their way.
  bool linesPending = false, bytesOnTheirWay = false;
  bool outputPending() override { return linesPending || bytesOnTheirWay; }
  bool bytesPending() override { return bytesOnTheirWay; }
  // A unit left in a pass is reached again on this reconnection (0:
  // never).
  bool leftInPass = false;
  int reachedOnTry = 0, reconnects = 0;
  bool unitLeftInPass() const override { return leftInPass; }
  void reconnectUnit() override {
    if (++reconnects == reachedOnTry) leftInPass = false;
  }
};

inline Host& HostTest::startUnattendedGoodbye(RecordingLinks& links) {
  host.reset();
  ui.closeRequested = false;
  Host& h = startAndInit();
  h.core.runMode = 'B';
  h.core.commandInputFile = "m.stl";
  h.links = &links;
  h.goodbye();
  return h;
}

}  // namespace ph

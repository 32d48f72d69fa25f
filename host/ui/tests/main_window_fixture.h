#pragma once
// The main window on Qt's offscreen platform over a Host on the manual
// clock, in a scratch folder of its own; the window tests share it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <filesystem>
#include <memory>

#include "host/app/host.h"
#include "host/components/comm_device_names.h"
#include "host/ui/main_window.h"
#include "platform/clock.h"

namespace ph {

inline QApplication& app() {
  static int argc = 1;
  static char name[] = "prismhost_ui_tests";
  static char* argv[] = {name, nullptr};
  // Kept to the end: Qt's own objects must not outlive it at exit.
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    app();
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("uitest-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    for (int com : {2, 30}) commDeviceNames().map(com, (dir_ / ("no-port-COM" + std::to_string(com))).string());
    // A window that may show dialogs would wait for an answer: the tests
    // drive only what asks nothing.
    window = std::make_unique<MainWindow>(true);
    host = std::make_unique<Host>(*window, clock, std::vector<std::string>{});
    window->attach(host.get());
    host->startUp();
  }
  void TearDown() override {
    host->core.operatorLog.setView(nullptr);
    host.reset();
    window.reset();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  template <class W>
  W* widget(const char* name) {
    return window->findChild<W*>(name);
  }
  static void key(QWidget* w, int k, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
  }

  plat::ManualClock clock;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<Host> host;

 private:
  std::filesystem::path old_, dir_;
};

}  // namespace ph

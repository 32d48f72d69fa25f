// layertint: the slicer. Started by the host with a command line it slices
// the model unattended and sets the ready event; started by hand it shows its
// window.
#include <unistd.h>

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main_window.h"
#include "platform/atomic_file.h"
#include "platform/qt_clock.h"
#include "platform/qt_notes.h"
#include "platform/standard_streams.h"
#include "slicer/command_line.h"
#include "slicer/slicer_app.h"
#include "slicer/slicer_core.h"

namespace {
// How long, at the end, what waits for standard output and error may take
// to get there.
constexpr int kOutputDrainMs = 1000;
}  // namespace

int main(int argc, char** argv) {
  // A reader of its output that went away ends nothing.
  plat::ignoreBrokenPipe();
  plat::queueQtNotes();
  // A file being written under a fresh name (where the file system makes
  // no unnamed ones) goes with the program on a termination signal.
  plat::removeUnplacedFilesOnTermination();
  // Without a display the program still runs (unattended) on Qt's offscreen
  // platform instead of failing to start.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    // Nobody can give this program work but its command line.
    std::string text;
    if (const auto status = lt::endWithoutDisplay(std::vector<std::string>(argv + 1, argv + argc), text)) {
      auto& out = *status == 0 ? plat::standardOutput() : plat::standardError();
      out.write(text);
      out.drain(kOutputDrainMs);
      return *status;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  // The batch pass counts its 100 ms from here.
  plat::QtClock clock;
  const std::int64_t started = clock.tickMs();
  // Qt takes its own options out of argv; keep ours as given.
  std::vector<std::string> args(argv + 1, argv + argc);
  QApplication qapp(argc, argv);
  setlocale(LC_NUMERIC, "C");
  QGuiApplication::setApplicationDisplayName("layertint");

  std::string cwd;
  if (char* d = getcwd(nullptr, 0)) {
    cwd = d;
    std::free(d);
  }
  lt::SlicerCore stages;
  lt::MainWindow window;
  lt::SlicerApp app(clock, window, stages);
  window.attach(&app);
  stages.setWindows(&window);
  // The serial device of direct printer output.
  if (const char* port = std::getenv("LAYERTINT_PRINTER_PORT"); port && *port) app.state().printerPort = port;
  app.startProgram(std::move(args), cwd, started);
  window.show();
  qapp.exec();
  // What waits for standard output and error gets there, bounded.
  plat::standardOutput().drain(kOutputDrainMs);
  plat::standardError().drain(kOutputDrainMs);
  return app.exitStatus();
}

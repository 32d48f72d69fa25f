#include "platform/qt_notes.h"

#include <QString>
#include <QtGlobal>
#include <cstdlib>

#include "platform/standard_streams.h"

namespace plat {
namespace {

// How long a fatal note may take to get out before the program ends.
constexpr int kFatalDrainMs = 1000;

void queueNote(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  standardError().write(qFormatLogMessage(type, context, text).toStdString() + "\n");
  if (type == QtFatalMsg) {
    standardError().drain(kFatalDrainMs);
    std::abort();
  }
}

}  // namespace

void queueQtNotes() { qInstallMessageHandler(queueNote); }

}  // namespace plat

/*
 * Declares the Qt main window that fills two roles at once. As SlicerUi it shows the form,
 * progress, log, questions and file and colour choices; as StageWindows it runs the preview and
 * the text editor modally. Construct it first, then call attach with the SlicerApp before any
 * widget is used. The widget members are raw pointers into Qt's parent tree, and the few plain
 * fields only remember what was last drawn or set.
 */
#pragma once
// The slicer's main window "Colored stl slicer": shows the program's state
// and forwards every action to SlicerApp. No logic lives here.
#include <QElapsedTimer>
#include <QMainWindow>
#include <string>

#include "slicer/slicer_ui.h"
#include "slicer/stage_windows.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace lt {

class SlicerApp;
class ColourSwatch;

class MainWindow : public QMainWindow, public SlicerUi, public StageWindows {
 public:
  MainWindow();
  // Stores the app and binds each widget to its control name; call it once, after construction.
  void attach(SlicerApp* app);

  // SlicerUi
  void showForm(const FormView& view) override;
  void setProgress(int percent, const std::string& title) override;
  void logLine(const std::string& text) override;
  // False when no operator can answer a dialog; the asking methods then return defaults.
  bool canAsk() const override;
  void showMessage(const std::string& text) override;
  bool askYesNo(const std::string& text) override;
  void setJobRunning(bool running) override;
  void setBusyCursor(bool busy) override;
  void processEvents() override;
  std::string chooseModelFile() override;
  std::string chooseJobFile(const std::string& offered) override;
  std::optional<unsigned> chooseColour(unsigned rgb) override;
  std::optional<std::string> askText(const std::string& caption, const std::string& prompt,
                                     const std::string& value) override;
  void bringToFront() override;
  void closeWindow() override;

  // StageWindows: the preview and the text editor, modal.
  void runPreview(SlicePreview& preview) override;
  void runEditor(TextEditor& editor) override;

 protected:
  bool event(QEvent* e) override;

 private:
  // Adds a label and a narrow edit at (row, col) and (row, col + 1), and returns the edit.
  QLineEdit* addEdit(QGridLayout* g, int row, int col, const char* label, const char* hint);
  // Null until attach; event() checks it before refreshing.
  SlicerApp* app_ = nullptr;
  QProgressBar* gauge_;
  QElapsedTimer gaugeDrawn_;  // since the gauge was last drawn
  // The last title given to Qt, so an unchanged title is not set again.
  std::string shownTitle_;
  QLabel *progressLabel_, *qualityLabel_, *layerLabel_, *statusLabel_;
  ColourSwatch* colourBox_;
  QLineEdit *layerEdit_, *waterEdit_, *totalEdit_, *stepXEdit_, *stepYEdit_, *portPEdit_, *portDEdit_;
  QLineEdit *zStartEdit_, *zEndEdit_, *copiesEdit_;
  QPushButton *startButton_, *stopButton_, *abortButton_, *prepareButton_;
  QPushButton *supportFileButton_, *setupButton_, *previewButton_;
  QToolButton *qualityUp_, *qualityDown_, *copiesUp_, *copiesDown_;
  QCheckBox *overlapBox_, *toFileBox_, *powderStartBox_;
  QPlainTextEdit* log_;
  // Records whether an override cursor has been pushed, so the push and the restore stay paired.
  bool busyCursor_ = false;
};

}  // namespace lt

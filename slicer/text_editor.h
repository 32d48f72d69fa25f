#pragma once
// The text editor "Edit sup file" for a model's support file and for
// "ngsetup.txt": the file's lines in a memo, SAVE, and CLOSE, which offers to
// save changes that were not saved.
#include <string>

#include "slicer/control_table.h"

namespace lt {

class SlicerApp;

// What the editor asks of its window.
class EditorWindow {
 public:
  virtual ~EditorWindow() = default;
  // The caption and the memo's text (shown without counting as a change).
  virtual void showText(const std::string& caption, const std::string& text) = 0;
  virtual void close() = 0;
};

class TextEditor {
 public:
  TextEditor() { bindControls(); }
  TextEditor(const TextEditor&) = delete;  // its table points at it
  TextEditor& operator=(const TextEditor&) = delete;

  // The window opens on a file (modal) and has closed.
  void open(SlicerApp& app, EditorWindow& window);
  void closed();

  // What the window and the operator do. The controls' names are bound to
  // these in bindControls (window_names.h holds the names).
  void loadFile();  // the window shows: the file's lines into the memo
  void setText(const std::string& text);  // the operator typed
  void saveFile();
  // The window closes: unsaved changes are offered to be saved.
  void offerSaveOnClose();
  void closeWindow();

  const ControlTable& controls() const { return controls_; }

  const std::string& text() const { return text_; }

  std::string editFileName;
  bool editorChanged = false;
  bool editorSaved = false;
  bool editorOpen = false;  // one editor at a time

 private:
  void bindControls();
  bool writeFile();
  ControlTable controls_;
  SlicerApp* app_ = nullptr;
  EditorWindow* window_ = nullptr;
  std::string text_;
};

}  // namespace lt

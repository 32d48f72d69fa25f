/*
 * A Qt dialog that shows a TextEditor. Its memo and buttons reach the editor only through the
 * control names in window_names, and the editor writes back through showText and close.
 */
#include "editor_dialog.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "slicer/window_names.h"

namespace lt {

EditorDialog::EditorDialog(TextEditor& editor, QWidget* parent) : QDialog(parent), editor_(editor) {
  setWindowTitle("Edit sup file");
  auto* v = new QVBoxLayout(this);
  memo_ = new QPlainTextEdit(this);
  QFont courier("Courier New");
  courier.setStyleHint(QFont::Monospace);
  memo_->setFont(courier);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  v->addWidget(memo_);
  auto* buttons = new QHBoxLayout;
  auto* saveButton = new QPushButton("SAVE", this);
  auto* closeButton = new QPushButton("CLOSE", this);
  buttons->addWidget(saveButton);
  buttons->addStretch();
  buttons->addWidget(closeButton);
  v->addLayout(buttons);
  // Each widget carries its control's name and reaches the editor through
  // the name alone.
  namespace n = window_names;
  const ControlTable& controls = editor_.controls();
  // Each name is checked against the editor's control table before any widget is wired to it.
  for (const char* name : {n::kMemo, n::kSave, n::kClose}) controls.require(name);
  memo_->setObjectName(n::kMemo);
  saveButton->setObjectName(n::kSave);
  closeButton->setObjectName(n::kClose);
  connect(memo_, &QPlainTextEdit::textChanged, this,
          [this] { editor_.controls().text(window_names::kMemo, memo_->toPlainText().toStdString()); });
  connect(saveButton, &QPushButton::clicked, this, [this] { editor_.controls().click(window_names::kSave); });
  connect(closeButton, &QPushButton::clicked, this, [this] { editor_.controls().click(window_names::kClose); });
}

void EditorDialog::showText(const std::string& caption, const std::string& text) {
  setWindowTitle(QString::fromStdString(caption));
  // Blocking textChanged keeps the loaded text from reaching setText, which would mark it as
  // changed.
  const QSignalBlocker block(memo_);
  memo_->setPlainText(QString::fromStdString(text));
}

void EditorDialog::close() { QDialog::close(); }

void EditorDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only the first show loads the file, so showing the dialog again keeps the operator's edits.
  if (activated_) return;
  activated_ = true;
  editor_.loadFile();
}

void EditorDialog::closeEvent(QCloseEvent* e) {
  editor_.offerSaveOnClose();
  // The close always goes ahead, whether or not the operator chose to save or the write failed.
  e->accept();
}

}  // namespace lt

/*
 * Gathers message lines in memory and copies them into a read-only memo when the window is shown.
 * AddMessage only marks the memo as behind; PutLinesInMemo does the copy and returns at once when
 * nothing is new.
 */
#include "Erreur.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "QtPlatform.h"

namespace zplug {

TErreurFrm::TErreurFrm(QWidget* owner) : QDialog(owner) {
  setObjectName("ErreurFrm");
  setWindowTitle("Error");
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  layout->addWidget(Memo1);
  auto* close = new QPushButton("Close", this);
  close->setObjectName("Button1");
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  layout->addWidget(close, 0, Qt::AlignRight);
  resize(520, 240);
}

void TErreurFrm::AddMessage(const std::string& text) {
  lines_ << TextToQ(text);
  memoBehind_ = true;
}

void TErreurFrm::ClearMessages() {
  lines_.clear();
  memoBehind_ = false;
  Memo1->clear();
}

bool TErreurFrm::HasMessages() const { return !lines_.isEmpty(); }
int TErreurFrm::MessageCount() const { return static_cast<int>(lines_.size()); }

// A window that is already visible gets no show event from show(), so the memo is filled here
// first; showEvent covers windows shown in other ways.
void TErreurFrm::ShowMessages() {
  PutLinesInMemo();
  show();
}

void TErreurFrm::showEvent(QShowEvent* event) {
  PutLinesInMemo();
  QDialog::showEvent(event);
}

void TErreurFrm::PutLinesInMemo() {
  if (!memoBehind_) return;
  Memo1->setPlainText(lines_.join(u'\n'));
  memoBehind_ = false;
}

}  // namespace zplug

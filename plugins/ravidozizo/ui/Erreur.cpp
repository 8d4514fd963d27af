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

void TErreurFrm::AddMessage(const std::string& text) { Memo1->appendPlainText(TextToQ(text)); }
void TErreurFrm::ClearMessages() { Memo1->clear(); }
bool TErreurFrm::HasMessages() const { return !Memo1->document()->isEmpty(); }
int TErreurFrm::MessageCount() const { return HasMessages() ? Memo1->document()->blockCount() : 0; }

}  // namespace zplug

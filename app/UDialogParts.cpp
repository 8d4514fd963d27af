#include "UDialogParts.h"

#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TDialogButtons MakeDialogButtons(QDialog* dialog, bool right) {
  TDialogButtons b;
  b.OKBtn = new QPushButton("OK", dialog);
  b.OKBtn->setObjectName("OKBtn");
  b.OKBtn->setDefault(true);
  b.CancelBtn = new QPushButton("Cancel", dialog);
  b.CancelBtn->setObjectName("CancelBtn");
  b.HelpBtn = new QPushButton("&Help", dialog);
  b.HelpBtn->setObjectName("HelpBtn");
  b.Row = new QHBoxLayout;
  if (right) b.Row->addStretch();
  b.Row->addWidget(b.OKBtn);
  b.Row->addWidget(b.CancelBtn);
  b.Row->addWidget(b.HelpBtn);
  QObject::connect(b.CancelBtn, &QPushButton::clicked, dialog, &QDialog::reject);
  return b;
}

void SetUpSaveDialog(QFileDialog& dialog, const char* name, const char* suffix, const QString& filter,
                     const char* fileName) {
  dialog.setObjectName(name);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(suffix);
  dialog.setNameFilter(filter);
  dialog.selectFile(fileName);
}

QProgressBar* MakeProgressBox(QDialog* dialog, const char* boxName, const char* caption, const char* barName,
                              QGroupBox** box) {
  *box = new QGroupBox(caption, dialog);
  (*box)->setObjectName(boxName);
  auto* bar = new QProgressBar(*box);
  bar->setObjectName(barName);
  bar->setRange(0, 100);
  bar->setValue(0);
  auto* layout = new QVBoxLayout(*box);
  layout->addWidget(bar);
  return bar;
}

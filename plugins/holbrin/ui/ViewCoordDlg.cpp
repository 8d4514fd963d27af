/*
 * Builds a modeless tool window kept above the others, whose two labels show X and Y texts that
 * the caller has already formatted.
 */
#include "ViewCoordDlg.h"

#include <QFormLayout>
#include <QLabel>

#include "QtPlatform.h"

TViewCoordFrm::TViewCoordFrm(QWidget* owner) : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("ViewCoordFrm");
  setWindowTitle("Coordinates");
  setModal(false);
  auto* layout = new QFormLayout(this);
  XValLbl = new QLabel("-", this);
  XValLbl->setObjectName("XValLbl");
  YValLbl = new QLabel("-", this);
  YValLbl->setObjectName("YValLbl");
  XValLbl->setMinimumWidth(150);
  layout->addRow("X :", XValLbl);
  layout->addRow("Y :", YValLbl);
}

void TViewCoordFrm::SetCoords(const std::string& x, const std::string& y) {
  XValLbl->setText(ToQString(x));
  YValLbl->setText(ToQString(y));
}

void TViewCoordFrm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // The callback may be left unset: calling an empty std::function would throw.
  if (OnHide) OnHide();
}

// The coordinates window of the Langley window: the mouse position in chart values.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLabel;

class TViewCoordFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TViewCoordFrm(QWidget* owner);
  void SetCoords(const std::string& x, const std::string& y);

  QLabel* XValLbl;
  QLabel* YValLbl;
  // Called whenever the window is hidden, by any means.
  std::function<void()> OnHide;

 protected:
  void hideEvent(QHideEvent* event) override;
};

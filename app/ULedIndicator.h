// A small round lamp painted in place of the LED component of the transfer panel.
#pragma once

#include <QColor>
#include <QWidget>

class TLedIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit TLedIndicator(QWidget* parent = nullptr, QColor onColor = QColor(0, 200, 0));
  bool Active() const { return active_; }
  void SetActive(bool on);
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool active_ = false;
  QColor onColor_;
};

// The caution window of the radiometer: the caution lines of the last computation of a
// view, shown beside the main window (not modally).
#pragma once

#include <QDialog>
#include <string>

class QPlainTextEdit;

namespace zplug {

class TErreurFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TErreurFrm(QWidget* owner = nullptr);
  void AddMessage(const std::string& text);
  void ClearMessages();
  bool HasMessages() const;
  int MessageCount() const;
  QPlainTextEdit* Memo1;
};

}  // namespace zplug

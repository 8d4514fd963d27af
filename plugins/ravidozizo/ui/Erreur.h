// The caution window of the radiometer: the caution lines of the last computation of a
// view, shown beside the main window (not modally).
#pragma once

#include <QDialog>
#include <QStringList>
#include <string>

class QPlainTextEdit;

namespace zplug {

// A view may add a line for each of tens of thousands of sequences: the lines are kept
// and put into the memo in one piece when the window is shown (or shown again), since a
// memo laid out again for every line costs far more than the view itself.
class TErreurFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TErreurFrm(QWidget* owner = nullptr);
  void AddMessage(const std::string& text);
  void ClearMessages();
  bool HasMessages() const;
  int MessageCount() const;
  // Shows the window (not modally) with every line added so far.
  void ShowMessages();
  QPlainTextEdit* Memo1;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void PutLinesInMemo();
  QStringList lines_;
  bool memoBehind_ = false;  // lines were added since the memo was filled
};

}  // namespace zplug

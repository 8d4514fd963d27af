// The main window of ZOLT ("ZOLT Win").
#pragma once

#include <QMainWindow>
#include <string>

class TZOLTFrm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TZOLTFrm(QWidget* parent = nullptr);
  ~TZOLTFrm() override;

  // The raw command-line text (parameters without the program), applied after construction.
  void SetCmdLine(const std::string& text);
  const std::string& CmdLine() const { return cmdLine_; }

 private:
  std::string cmdLine_;
};

extern TZOLTFrm* ZOLTFrm;

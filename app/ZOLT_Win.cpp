#include "ZOLT_Win.h"

TZOLTFrm* ZOLTFrm = nullptr;

TZOLTFrm::TZOLTFrm(QWidget* parent) : QMainWindow(parent) {
  setObjectName("ZOLTFrm");
  setWindowTitle("ZOLT Win");
  resize(800, 600);
}

TZOLTFrm::~TZOLTFrm() {
  if (ZOLTFrm == this) ZOLTFrm = nullptr;
}

void TZOLTFrm::SetCmdLine(const std::string& text) { cmdLine_ = text; }

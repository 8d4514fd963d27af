#include "QtApplication.h"

#include <exception>

#include "UUtils.h"

TQtApplication::TQtApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TQtApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowWarning(e.what());
  } catch (...) {
    ShowWarning("Unexpected error");
  }
  return false;
}

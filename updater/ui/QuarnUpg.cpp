// Entry point of the updater: one instance per user. A second start raises the window of
// the first one and ends with -1.
#include <QApplication>

#include "CommandLine.h"
#include "QtApplication.h"
#include "QtPlatform.h"
#include "QuarnUpgDlg.h"
#include "USingleInstance.h"

namespace {

void RaiseWindow(QWidget* window) {
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
  // The dialog the user last had open over it comes to the top too.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window) {
    modal->raise();
    modal->activateWindow();
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  TSingleInstance instance("QuarnUpgMutex");
  if (!instance.Acquire()) {
    QCoreApplication app(argc, argv);
    app.setApplicationName("Testing");
    instance.AskFirstToRaise();
    return -1;
  }

  TQtApplication app(argc, argv);
  app.setApplicationName("QUARN Update");
  InstallQtPlatform();

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  TQuarnUpgFrm window(args);
  instance.Listen([&window] { RaiseWindow(&window); });
  window.show();
  app.exec();
  return 0;
}

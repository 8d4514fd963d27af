// Entry point of the updater: one instance per user. A second start raises the window of
// the first one and ends with -1.
#include <QApplication>
#include <cstdio>

#include "CommandLine.h"
#include "QtApplication.h"
#include "QtPlatform.h"
#include "QuarnUpgDlg.h"
#include "TNamedLock.h"
#include "UQuarnUpg.h"
#include "USingleInstance.h"
#include "UUtils.h"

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
  const bool first = instance.Acquire();
  if (!first && instance.Error().empty()) {
    QCoreApplication app(argc, argv);
    app.setApplicationName("Testing");
    instance.AskFirstToRaise();
    return -1;
  }
  // A lock that cannot be taken at all is no other instance: the updater runs, and says so.
  std::vector<std::string> warnings;
  if (const std::string notice = TNamedLock::LockFolderNotice(); !notice.empty()) warnings.push_back(notice);
  if (!first)
    warnings.push_back("QUARN Update cannot make sure that it runs only once (" + instance.Error() + ").");

  const std::unique_ptr<TQtApplication> application = MakeQtApplicationOrExit(
      argc, argv,
      "QUARN Update needs a display to show its window, and none could be opened (is DISPLAY set?).");
  TQtApplication& app = *application;
  app.setApplicationName("QUARN Update");
  InstallQtPlatform();

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  TQuarnUpgFrm window(args);
  if (first) instance.Listen([&window] { RaiseWindow(&window); });
  if (!window.QuarnUpg().RecoveryNote.empty()) warnings.push_back(window.QuarnUpg().RecoveryNote);
  window.show();
  for (const std::string& text : warnings) {
    std::fprintf(stderr, "quarnupg: %s\n", text.c_str());
    ShowWarning(text);
  }
  app.exec();
  return 0;
}

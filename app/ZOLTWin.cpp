// Entry point of ZOLT: the application context first, then either the batch conversion
// ("-ASCII", no window and no display needed) or the main window and its event loop.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "QtApplication.h"
#include "QtPlatform.h"
#include "TNamedLock.h"
#include "SplashScreenDlg.h"
#include "UCmdLine.h"
#include "UUtils.h"
#include "UZOLT.h"
#include "ZOLT_Win.h"

namespace {

bool HasAsciiOption() {
  for (int i = 1; i <= ParamCount(); ++i)
    if (UpperCase(ParamStr(i)) == "-ASCII") return true;
  return false;
}

// The parameters after the program as one text, as the system hands it to a program:
// parameters holding blanks are put between double quotes.
std::string RawParameters() {
  std::string text;
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string p = ParamStr(i);
    if (!text.empty()) text += ' ';
    text += p.find_first_of(" \t") == std::string::npos ? p : "\"" + p + "\"";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  std::unique_ptr<TQtApplication> app;
  // Warnings of the start-up wait until the window has started its work (with AutoConnect
  // the port is open and a download may begin), then are shown without holding it back.
  std::unique_ptr<TStartupNotifier> startup;
  try {
    // A batch run never creates the application object, so it needs no display; an
    // interactive run creates it first so that start-up warnings are real message boxes.
    if (!HasAsciiOption()) {
      app = MakeQtApplicationOrExit(argc, argv,
                                    "ZOLT needs a display to show its window, and none could be opened (is "
                                    "DISPLAY set?).\nThe batch conversion \"zolt -ASCII <K7 file> <folder>\" "
                                    "needs no display.");
      QApplication::setApplicationName("ZOLT Win");
      InstallQtPlatform();
      startup = std::make_unique<TStartupNotifier>();
    }
    auto context = std::make_unique<TZOLT>();
    bool failed = false;
    if (ProcessAsciiCommandLine(&failed)) return failed ? 1 : 0;
    if (!app) return 0;
    // Held while the window runs, so that the updater never replaces a running workstation.
    TNamedLock runningLock("ZoltWinMutex");
    runningLock.TryAcquire();
    // The start-up picture stays up while the window is built and the command line applied.
    auto splash = std::make_unique<TSplashScreenFrm>();
    splash->show();
    splash->repaint();
    QApplication::processEvents();
    // The window sets the global ZOLTFrm itself, first thing in its constructor.
    auto mainForm = std::make_unique<TZOLTFrm>();
    // Asked to end by the system: what only memory holds is saved first, then the loops end.
    // Not through quit(), which closes the windows first: the window would ask about its
    // unsaved file or its transmission, and nobody is there to answer.
    // The status says whether records were lost.
    OnTerminationRequest(
        [&mainForm] { QApplication::exit(!mainForm || mainForm->SaveBeforeTermination() ? 0 : 1); });
    mainForm->show();
    mainForm->SetCmdLine(RawParameters());
    splash->close();
    splash.reset();
    startup->Release();
    const int status = QApplication::exec();
    mainForm.reset();
    context.reset();
    return status;
  } catch (const std::exception& e) {
    if (startup) startup->Release(true);
    Notifier().Warning(e.what());
  } catch (...) {
    if (startup) startup->Release(true);
    Notifier().Warning("Unexpected error");
  }
  return 1;
}

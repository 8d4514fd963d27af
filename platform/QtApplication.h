// The application object of the Qt programs: no exception may cross the event loop, so
// whatever an event handler lets through is caught here and reported, and the loop goes on.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <string>

class TQtApplication : public QApplication {
  Q_OBJECT
 public:
  TQtApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Runs `handler` on the event loop's thread once the process is asked to end (SIGTERM): the
// signal only wakes the loop, so the handler may do anything the window may do. A second
// SIGTERM while the first is being handled ends the process at once, as without a handler.
void OnTerminationRequest(std::function<void()> handler);

// Makes the application object of a program that shows windows. Qt ends the process (an
// abort) when no windowing system can be reached at that moment: here the user is told so
// in words (`noDisplayText`, one or more lines) and the process ends with status 1 instead.
// Qt's own lines of that failure (a platform plug-in that "could not be loaded",
// "Reinstalling the application may fix this problem") would send the user after a fault
// that is not there: they are held back while the object is made, and only the line that
// names the display is kept before the text. Any other failure of the windowing system is
// shown with all of Qt's lines; lines of a start that succeeds are shown once it stands.
std::unique_ptr<TQtApplication> MakeQtApplicationOrExit(int& argc, char** argv,
                                                        const std::string& noDisplayText);

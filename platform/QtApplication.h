// The application object of the Qt programs: no exception may cross the event loop, so
// whatever an event handler lets through is caught here and reported, and the loop goes on.
#pragma once

#include <QApplication>
#include <functional>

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

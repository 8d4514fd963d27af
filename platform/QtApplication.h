// The application object of the Qt programs: no exception may cross the event loop, so
// whatever an event handler lets through is caught here and reported, and the loop goes on.
#pragma once

#include <QApplication>

class TQtApplication : public QApplication {
  Q_OBJECT
 public:
  TQtApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

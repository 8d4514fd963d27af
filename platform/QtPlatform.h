// The Qt side of the common layer: message boxes as Qt dialogs, the event processing of
// Delay, and opening documents with the desktop.
#pragma once

#include "INotifier.h"

class QWidget;

class TQtNotifier : public INotifier {
 public:
  void Warning(const std::string& text) override;
  void Info(const std::string& text) override;
  bool YesNo(const std::string& text) override;
  TModalResult YesNoCancel(const std::string& text) override;
  // A box that is not modal: the program goes on while it is up.
  void Notice(const std::string& text) override;
};

// Installs the Qt notifier and the Delay and OpenDocument hooks; call once a
// QApplication exists.
void InstallQtPlatform();

// Text of the workstation (Windows-1252 bytes) to and from Qt's strings.
#include <QString>
#include <string>
QString ToQString(const std::string& bytes);
std::string FromQString(const QString& text);

// File and folder names to and from Qt's strings: the system's bytes (UTF-8 on Linux), never
// Windows-1252 text. Every name that goes to the file system, or comes from a file chooser,
// passes here.
QString PathToQ(const std::string& path);
std::string PathFromQ(const QString& path);

// Sets the enabled state of every direct child widget, in child order; with recurse,
// descends into each child after setting its state.
void EnableChildren(QWidget* control, bool recurse, bool enabled);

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

// Text of the workstation in a field the user may edit: while the field still shows it as it
// was set, the bytes it was given (a byte that Windows-1252 leaves undefined, such as 0x81,
// shows as U+FFFD and would come back as "?"); once the user changed it, FromQString of the
// text.
class QLineEdit;
void SetFieldText(QLineEdit* edit, const std::string& text);
std::string FieldText(const QLineEdit* edit);

// Text that is only shown (messages, notices, memo lines, captions, labels) and may hold a
// file or folder name: each valid UTF-8 sequence shows as UTF-8 (the system's names), every
// other byte as Windows-1252 (the workstation's own text, such as the degree sign 0xB0), so
// a line that holds both shows both right. Never taken back: an edited text uses ToQString.
QString TextToQ(const std::string& text);
// A name typed or read as Qt text (an instrument's name, a site's name) as the program's
// text: the workstation's Windows-1252 bytes when they show it, else UTF-8, so no character
// becomes "?" and TextToQ shows it again as it was.
std::string TextFromQ(const QString& text);

// File and folder names, and port names, to and from Qt's strings: the system's bytes (UTF-8
// on Linux), never Windows-1252 text. Every name that goes to the file system, or comes from a
// file chooser, passes here. A name that is not UTF-8 (written on a Windows workstation) is
// shown with its bytes read as Windows-1252; it cannot come back from the text alone, so a
// field that shows a name keeps it (below).
QString PathToQ(const std::string& path);
std::string PathFromQ(const QString& path);

// The folder a file dialog opens on for a remembered folder (the system's bytes): that folder,
// a relative one taken from the current folder; the current folder when none is remembered
// (an empty folder would open the dialog on the file-system root, and save there).
QString DialogFolder(const std::string& folder);

// A name shown in a field and taken back: while the field still shows it as it was set, the
// name as it was given, byte for byte (an untouched name that is not UTF-8 still names its
// file); once the user changed it, the text through PathFromQ.
class QComboBox;
class QLineEdit;
void SetPathText(QLineEdit* edit, const std::string& path);
std::string PathText(const QLineEdit* edit);
// An editable list of names (ports): items keep their names; the current one is a listed
// name or a typed text, taken back without the blanks around it.
void AddPathItem(QComboBox* box, const std::string& path);
std::string PathItem(const QComboBox* box, int index);
void SetPathText(QComboBox* box, const std::string& path);  // the item of that name, else typed
std::string PathText(const QComboBox* box);

// Sets the enabled state of every direct child widget, in child order; with recurse,
// descends into each child after setting its state.
void EnableChildren(QWidget* control, bool recurse, bool enabled);

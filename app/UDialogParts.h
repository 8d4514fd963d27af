// Parts the workstation's dialogs share: the OK / Cancel / Help row, a progress bar in its
// group box, and file names between the system's bytes and Qt's strings.
#pragma once

#include <QString>
#include <string>

class QDialog;
class QFileDialog;
class QGroupBox;
class QHBoxLayout;
class QProgressBar;
class QPushButton;

struct TDialogButtons {
  QPushButton *OKBtn, *CancelBtn, *HelpBtn;
  QHBoxLayout* Row;
};
// "OK" (default), "Cancel" and "&Help" named OKBtn, CancelBtn and HelpBtn, in a row that
// keeps them to the right when `right` is set.
TDialogButtons MakeDialogButtons(QDialog* dialog, bool right);

// A save dialog of ours (never the desktop's): its object name, default suffix, filter
// and proposed file name; Qt asks before replacing a file.
void SetUpSaveDialog(QFileDialog& dialog, const char* name, const char* suffix, const QString& filter,
                     const char* fileName);

// A group box holding one progress bar from 0 to 100 at 0.
QProgressBar* MakeProgressBox(QDialog* dialog, const char* boxName, const char* caption, const char* barName,
                              QGroupBox** box);

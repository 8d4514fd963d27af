// Parts the workstation's dialogs share: the OK / Cancel / Help row, a progress bar in its
// group box, and file names between the system's bytes and Qt's strings.
#pragma once

#include <QSize>
#include <QString>
#include <functional>
#include <string>

class QDialog;
class QFileDialog;
class QGroupBox;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QTreeView;
class QWidget;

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

// The room a window may take on its screen: nine tenths of the screen's free area (the rest
// for its frame and the desktop's panels).
QSize ScreenRoom(const QWidget* window);
// The width a column of the list needs for its cells and its header text.
int ColumnContentWidth(QTreeView* view, int column);
// Widens every column of the list to what its cells and its header text need (never
// narrower than it is). Returns the width the columns take together.
int FitColumnsToContents(QTreeView* view);
// Widens `window` as far as its screen lets it so that the list has `columnsWidth` pixels
// for its columns beside a vertical scroll bar (never narrows it). The window must be shown:
// only then have its layouts placed the list.
void WidenForColumns(QWidget* window, QTreeView* view, int columnsWidth);
// Runs `task` now when `window` is shown, else once when it is first shown.
void WhenShown(QWidget* window, std::function<void()> task);

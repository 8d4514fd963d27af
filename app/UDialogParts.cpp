/*
 * Builds pieces that several dialogs need and sizes windows and list columns to their contents.
 * The makers create widgets as children of the dialog and hand back pointers, so Qt's parent
 * ownership frees them. The sizing helpers build on each other: column widths come from cells and
 * headers, the window grows to hold them, and the screen sets the limit. Since that growth needs a
 * window already laid out, a one-shot event filter can put it off until the first showing.
 */
#include "UDialogParts.h"

#include <algorithm>
#include <functional>

#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

TDialogButtons MakeDialogButtons(QDialog* dialog, bool right) {
  TDialogButtons b;
  b.OKBtn = new QPushButton("OK", dialog);
  b.OKBtn->setObjectName("OKBtn");
  b.OKBtn->setDefault(true);
  b.CancelBtn = new QPushButton("Cancel", dialog);
  b.CancelBtn->setObjectName("CancelBtn");
  b.HelpBtn = new QPushButton("&Help", dialog);
  b.HelpBtn->setObjectName("HelpBtn");
  // The row has no parent yet: the caller must add it to a layout, which then owns it.
  b.Row = new QHBoxLayout;
  if (right) b.Row->addStretch();
  b.Row->addWidget(b.OKBtn);
  b.Row->addWidget(b.CancelBtn);
  b.Row->addWidget(b.HelpBtn);
  // Only Cancel is wired here; what OK and Help do is left to the caller.
  QObject::connect(b.CancelBtn, &QPushButton::clicked, dialog, &QDialog::reject);
  return b;
}

void SetUpSaveDialog(QFileDialog& dialog, const char* name, const char* suffix, const QString& filter,
                     const char* fileName) {
  dialog.setObjectName(name);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(suffix);
  dialog.setNameFilter(filter);
  dialog.selectFile(fileName);
}

QProgressBar* MakeProgressBox(QDialog* dialog, const char* boxName, const char* caption, const char* barName,
                              QGroupBox** box) {
  *box = new QGroupBox(caption, dialog);
  (*box)->setObjectName(boxName);
  auto* bar = new QProgressBar(*box);
  bar->setObjectName(barName);
  bar->setRange(0, 100);
  bar->setValue(0);
  auto* layout = new QVBoxLayout(*box);
  layout->addWidget(bar);
  return bar;
}

QSize ScreenRoom(const QWidget* window) {
  QScreen* screen = window ? window->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  // With no screen at all the answer is Qt's largest widget size, in effect no limit.
  if (!screen) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  const QSize free = screen->availableGeometry().size();
  return {free.width() * 9 / 10, free.height() * 9 / 10};
}

int ColumnContentWidth(QTreeView* view, int column) {
  // (The tree view's own override, reached through the public base.)
  const int cells = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column);
  QHeaderView* header = view->header();
  return std::max(cells, header->isHidden() ? 0 : header->sectionSizeHint(column));
}

int FitColumnsToContents(QTreeView* view) {
  QHeaderView* header = view->header();
  int total = 0;
  for (int c = 0; c < header->count(); ++c) {
    if (header->isSectionHidden(c)) continue;
    const int wanted = ColumnContentWidth(view, c);
    // The total adds the width after this step: a section of 100 that wants 120 counts 120, one
    // that wants 60 still counts 100.
    if (wanted > header->sectionSize(c)) header->resizeSection(c, wanted);
    total += header->sectionSize(c);
  }
  return total;
}

namespace {

// Runs its task at the first showing of the widget it watches, then goes.
class TFirstShow : public QObject {
 public:
  // The window is the parent, so a filter whose window is never shown is deleted with it.
  TFirstShow(QWidget* window, std::function<void()> task) : QObject(window), task_(std::move(task)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched == parent()) {
      // The filter is taken off before the task runs, so a later showing cannot start it again.
      // Deletion is deferred because this object's own method and task_ are still in use.
      watched->removeEventFilter(this);
      deleteLater();
      task_();
    }
    // False lets the show event go on to the window.
    return false;
  }

 private:
  std::function<void()> task_;
};

}  // namespace

void WhenShown(QWidget* window, std::function<void()> task) {
  if (window->isVisible())
    task();
  else
    new TFirstShow(window, std::move(task));
}

void WidenForColumns(QWidget* window, QTreeView* view, int columnsWidth) {
  const int needed = columnsWidth + 2 * view->frameWidth() +
                     view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
  // The window grows by what the list lacks: window 512, list 500 and needed 617 give 629, unless
  // the screen's room is less.
  const int wider = std::min(window->width() + needed - view->width(), ScreenRoom(window).width());
  // The screen limit can lie below the present width, and this test keeps it from shrinking the
  // window.
  if (wider > window->width()) window->resize(wider, window->height());
}

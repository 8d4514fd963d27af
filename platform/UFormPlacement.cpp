#include "UFormPlacement.h"

#include <QWidget>

void SaveFormPlacement(QWidget* form, const std::string& name, const TPlacementWrite& write) {
  const Qt::WindowStates state = form->windowState();
  if (!(state & Qt::WindowMaximized)) {
    // A minimised window still knows its normal placement; its position is stored, like a
    // shown window's, as the frame's corner, which is where the placement puts it back.
    QRect r(form->pos(), form->size());
    if (state & Qt::WindowMinimized) {
      const QPoint frame = form->geometry().topLeft() - form->frameGeometry().topLeft();
      r = form->normalGeometry().translated(-frame);
    }
    write(name + "_Left", r.x());
    write(name + "_Top", r.y());
    write(name + "_Height", r.height());
    write(name + "_Width", r.width());
  }
  const int windowState = (state & Qt::WindowMaximized) ? 2 : (state & Qt::WindowMinimized) ? 1 : 0;
  write(name + "_WindowState", windowState);
}

bool LoadFormPlacement(QWidget* form, const std::string& name, const TPlacementRead& read) {
  const int left = read(name + "_Left");
  if (left == -1) return false;
  const int top = read(name + "_Top");
  const int height = read(name + "_Height");
  const int width = read(name + "_Width");
  const int windowState = read(name + "_WindowState");
  form->move(left, top);
  // A size that was never stored keeps the designed one.
  if (height > 0 && width > 0) form->resize(width, height);
  switch (windowState) {
    case 0:
      form->setWindowState(Qt::WindowNoState);
      break;
    case 1:
      form->setWindowState(Qt::WindowMinimized);
      break;
    case 2:
      form->setWindowState(Qt::WindowMaximized);
      break;
    default:
      break;
  }
  return true;
}

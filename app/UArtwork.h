// The workstation's pictures, drawn at run time: the small images of the record and
// scenario lists (indexed like the value descriptions' image numbers), the program's
// picture of the About box and the splash screen, and the stop sign of the record detail.
#pragma once

#include <QIcon>
#include <QPixmap>

// The small image of that index (16 by 16); every index gives an image.
QIcon LittleLogo(int index);
// Index of the scenario nodes of the definition tree.
constexpr int kScenarioLogoIndex = 9;
// The program's picture: a sun over the horizon with the program's name.
QPixmap ProgramPicture(const QSize& size);
// The red stop sign, 32 by 32.
QPixmap StopPicture();

#pragma once

#include <QIcon>
#include <QPixmap>

// The program's pictures, drawn in code: the application icon, the collector icons of
// the list (keys "QUENTO" and "QUENTOSEL"), the about box's picture and the built-in logo.
namespace Pictures {

QIcon AppIcon();
QIcon Collector(bool selected);
// The application's picture at one size, for the about box.
QPixmap AboutPicture(int side);
// Shown when the start-up folder has no logo.bmp of its own.
QPixmap Logo(const QSize& size);

} // namespace Pictures

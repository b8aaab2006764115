#pragma once

#include <QIcon>
#include <QPixmap>

// The program's pictures, drawn in code: the application icon, the collector icons of
// the list (keys "QUENTO" and "QUENTOSEL") and the built-in logo.
namespace Pictures {

QIcon AppIcon();
QIcon Collector(bool selected);
// Shown when the start-up folder has no logo.bmp of its own.
QPixmap Logo(const QSize& size);

} // namespace Pictures

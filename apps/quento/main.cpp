#include "ui/NameOnlyIconProvider.h"
#include "ui/SpanishTexts.h"
#include "ui/Startup.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quento"));
    QApplication::setApplicationVersion(QStringLiteral(QUENTO_VERSION));
    // The menu entry quento.desktop: lets the desktop put the entry's name and icon on the window.
    QApplication::setDesktopFileName(QStringLiteral("quento"));
    SpanishTexts::Install(app);
    // No file list of the program may open quento.qdf to guess its type (it would drop the
    // database locks of this process).
    NameOnlyIconProvider::GuardFileModels(app);
    Startup startup(QDir::currentPath());
    if (!startup.Run()) return startup.ExitStatus();
    return QApplication::exec();
}

#include "ui/Startup.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quento"));
    QApplication::setApplicationVersion(QStringLiteral(QUENTO_VERSION));
    Startup startup(QDir::currentPath());
    if (!startup.Run()) return 0;
    return QApplication::exec();
}

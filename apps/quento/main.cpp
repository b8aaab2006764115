#include "ui/Help.h"
#include "ui/NameOnlyIconProvider.h"
#include "ui/SpanishTexts.h"
#include "ui/Startup.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // The one option: the version, said before any window, display or lock is needed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quento %s\n", QUENTO_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quento"));
    QApplication::setApplicationVersion(QStringLiteral(QUENTO_VERSION));
    // The menu entry quento.desktop: lets the desktop put the entry's name and icon on the window.
    QApplication::setDesktopFileName(QStringLiteral("quento"));
    SpanishTexts::Install(app);
    Help::InstallF1(app);
    // No file list of the program may open quento.qdf to guess its type (it would drop the
    // database locks of this process).
    NameOnlyIconProvider::GuardFileModels(app);
    QString startFolder = QDir::currentPath();
#ifdef Q_OS_WIN
    // The Start-menu entry starts the installed copy in its own folder under Program Files,
    // where users may not write: the data then goes to Documents\Quento, made on the first
    // start. Any other "Start in" folder of the shortcut is taken as it is.
    const QDir programFolder(QCoreApplication::applicationDirPath());
    if (QDir(startFolder) == programFolder && programFolder.exists(QStringLiteral("desinstalar.exe"))) {
        startFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Quento"));
        QDir().mkpath(startFolder);
        QDir::setCurrent(startFolder);
    }
#endif
    Startup startup(startFolder);
    if (!startup.Run()) return startup.ExitStatus();
    return QApplication::exec();
}

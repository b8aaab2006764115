/*
 * Looks through the raw arguments to choose which Qt application object to build, then gives
 * CliApp the arguments without the program name and exits with its result.
 */
#include "CliApp.h"
#ifdef QUENTO_TEST_SWITCHES
#include "TestSwitches.h"
#endif

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

namespace {

// PDF pages need fonts, which only a GUI application has; it runs without a display.
bool wantsPages(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        // The value's case is ignored: "--formato PDF" and "--formato=PDF" both match, but a last
        // "--formato" with no value does not.
        if ((a == "--formato" && i + 1 < argc && QByteArray(argv[i + 1]).trimmed().toLower() == "pdf") ||
            a.toLower() == "--formato=pdf")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    // Declared before cli, so it is destroyed after it.
    std::unique_ptr<QCoreApplication> app;
    if (wantsPages(argc, argv)) {
        // Must precede the constructor, which loads the platform plugin; replaces any value
        // already set.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("quento-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUENTO_VERSION));
#ifdef QUENTO_TEST_SWITCHES
    TestSwitches::FromEnvironment();
#endif
    CliApp cli;
    return cli.Run(QCoreApplication::arguments().mid(1));
}

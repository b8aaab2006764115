#include "CliApp.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quento-cli"));
    CliApp cli;
    return cli.Run(QCoreApplication::arguments().mid(1));
}

#include "reports/MailLauncher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

QString& program()
{
    static QString p;
    return p;
}

// What xdg-email's exit codes mean.
QString explain(int code)
{
    switch (code) {
    case 2: return QStringLiteral(" (no encontró el archivo adjunto)");
    case 3: return QStringLiteral(" (no hay un programa de correo instalado o configurado)");
    case 4: return QStringLiteral(" (el programa de correo no pudo abrir el mensaje)");
    case 5: return QStringLiteral(" (no pudo leer el archivo adjunto)");
    default: return {};
    }
}

// How long the launcher may take before it counts as having handed over to the mail program.
constexpr int kWaitMs = 8000;

} // namespace

void MailLauncher::SetProgram(const QString& p) { program() = p; }

QString MailLauncher::Program() { return program().isEmpty() ? QStringLiteral("xdg-email") : program(); }

QStringList MailLauncher::Arguments(const QString& attachment)
{
    return {QStringLiteral("--subject"), QStringLiteral("quento"), QStringLiteral("--attach"),
            QFileInfo(attachment).absoluteFilePath()};
}

bool MailLauncher::Send(const QString& attachment, QString* error)
{
#ifdef Q_OS_WIN
    // The mailto: handler takes no attachment: the message opens, the operator attaches the file.
    if (program().isEmpty()) {
        const bool opened = QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:?subject=quento")));
        *error = opened ? QStringLiteral("Se abrió un mensaje nuevo; adjunte el informe a mano.")
                        : QStringLiteral("No hay un programa de correo para abrir un mensaje.");
        Q_UNUSED(attachment);
        return false;
    }
#endif
    // Owned by the application, so that a mail program still running when the report closes
    // is not killed with the report.
    auto* p = new QProcess(QCoreApplication::instance());
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(Program(), Arguments(attachment));
    if (!p->waitForStarted(5000)) {
        *error = QStringLiteral("No se pudo iniciar el programa de correo (%1): %2").arg(Program(), p->errorString());
        p->kill();
        p->deleteLater();
        return false;
    }
    bool finished = p->state() == QProcess::NotRunning;
    if (!finished) {
        QEventLoop loop;
        QObject::connect(p, &QProcess::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!finished) {
        QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
        return true;
    }
    // Only the launcher's last word: the lines before it name every helper it tried.
    const QString said = QString::fromLocal8Bit(p->readAll()).trimmed().section(QLatin1Char('\n'), -1).trimmed();
    const bool ok = p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
    if (!ok) {
        const int code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        *error = QStringLiteral("El programa de correo (%1) terminó con error %2%3%4")
                     .arg(Program())
                     .arg(code)
                     .arg(explain(code))
                     .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said);
    }
    p->deleteLater();
    return ok;
}

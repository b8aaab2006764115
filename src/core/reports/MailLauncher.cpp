#include "reports/MailLauncher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#include <mapi.h>
#endif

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

#ifdef Q_OS_WIN
enum class MapiResult { Sent, Refused, NoClient };

// A new message of the default mail program with the report attached, through Simple MAPI:
// the program shows it and the operator sends it. NoClient when no mail program answers MAPI.
MapiResult sendThroughMapi(const QString& attachment, QString* error)
{
    HMODULE mapi = LoadLibraryW(L"MAPI32.DLL");
    if (!mapi) return MapiResult::NoClient;
    auto send = reinterpret_cast<LPMAPISENDMAIL>(reinterpret_cast<void*>(GetProcAddress(mapi, "MAPISendMail")));
    if (!send) {
        FreeLibrary(mapi);
        return MapiResult::NoClient;
    }
    QByteArray path = QDir::toNativeSeparators(QFileInfo(attachment).absoluteFilePath()).toLocal8Bit();
    QByteArray name = QFileInfo(attachment).fileName().toLocal8Bit();
    QByteArray subject("quento");
    MapiFileDesc file{};
    file.nPosition = ULONG(-1);
    file.lpszPathName = path.data();
    file.lpszFileName = name.data();
    MapiMessage message{};
    message.lpszSubject = subject.data();
    message.nFileCount = 1;
    message.lpFiles = &file;
    const ULONG result = send(0, 0, &message, MAPI_DIALOG | MAPI_LOGON_UI, 0);
    FreeLibrary(mapi);
    switch (result) {
    case SUCCESS_SUCCESS: return MapiResult::Sent;
    case MAPI_E_USER_ABORT:
        *error = QStringLiteral("Se canceló el mensaje en el programa de correo.");
        return MapiResult::Refused;
    case MAPI_E_ATTACHMENT_NOT_FOUND:
    case MAPI_E_ATTACHMENT_OPEN_FAILURE:
        *error = QStringLiteral("El programa de correo no pudo leer el archivo adjunto %1").arg(QDir::toNativeSeparators(attachment));
        return MapiResult::Refused;
    default: return MapiResult::NoClient;
    }
}
#endif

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
    if (program().isEmpty()) {
        switch (sendThroughMapi(attachment, error)) {
        case MapiResult::Sent: return true;
        case MapiResult::Refused: return false;
        case MapiResult::NoClient: break;
        }
        // No MAPI mail program: the mailto: handler takes no attachment, so the message opens
        // and the operator attaches the file, as told.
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

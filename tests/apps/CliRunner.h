#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include "db/DatabaseServer.h"

class QProcess;
class ScratchServerDatabase;

// Runs the built quento-cli in a start-up folder of its own, keeping this thread's event
// loop running meanwhile (an in-process simulated collector answers from it).
struct CliResult
{
    int Code = -1;
    QByteArray Out;
    QByteArray Err;
    QList<QByteArray> Lines() const; // standard output split at line ends
};

// One run of RunTogether.
struct CliCall
{
    QStringList Args;
    QByteArray Input;
    QByteArray Password;
};

class CliRunner
{
public:
    static constexpr const char* kPassword = "secreto-1";

    // A fresh folder: settings with a 1-second reply time-out, a new database and the
    // initial administrator password. `ini` adds lines to quento.ini; with `server` the
    // folder's database is that one, on the server, instead of quento.qdf.
    explicit CliRunner(const QByteArray& ini = {}, const ScratchServerDatabase* server = nullptr);

    bool Ready() const { return m_ready; }
    QString Folder() const { return m_dir.path(); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }

    // Runs "quento-cli ARGS" in the folder; `password` goes to QUENTO_CLAVE (a null one
    // leaves the variable out), `input` to standard input.
    // `started` runs once the program is running (to signal it, for instance).
    CliResult Run(const QStringList& args, const QByteArray& input = {}, const QByteArray& password = kPassword,
                  const std::function<void(QProcess&)>& started = {}) const;
    // Runs on the child before it starts (limits, for instance); kept for every later Run.
    std::function<void()> ChildSetup;
    // The program run: the shipped quento-cli, or the test build's quento-cli-pruebas
    // (TestProgram()) for what only the QUENTO_PRUEBA_* variables can bring about.
    QString Program = QStringLiteral(QUENTO_CLI_PATH);
    // quento-cli-pruebas, empty when this build has none.
    static QString TestProgram();

    // Starts every call at once and waits for all of them: processes that meet on the database.
    QList<CliResult> RunTogether(const QList<CliCall>& calls) const;

    // The same with "--usuario quento" first.
    CliResult Admin(const QStringList& args, const QByteArray& input = {}) const;

    // Rows of the readings table, read straight from the database (the file, or the server's).
    int StoredReadings() const;
    // Runs one statement on the folder's database from outside, as another program would.
    bool ExecuteOutside(const QString& sql) const;
    bool OnServer() const { return m_server.has_value(); }

    // The descriptions of today's audit lines in order, as "auditoria" lists them; `users`
    // receives the user of each.
    QList<QByteArray> AuditToday(QList<QByteArray>* users = nullptr) const;

private:
    void prepare(QProcess& p, const QStringList& args, const QByteArray& password) const;
    // Waits for `p` with the event loop running, then collects its exit and output.
    static CliResult finish(QProcess& p);

    QTemporaryDir m_dir;
    std::optional<DatabaseServer> m_server;
    bool m_ready = false;
};

// Dates as the tool takes them and as the default settings write them.
namespace CliDates {
QByteArray Mmdd(const QDate& d);     // a collector's reading moment starts with it
QByteArray DdMmYyyy(const QDate& d); // FFECHA dd\/mm\/YYYY
QString Iso(const QDate& d);         // --desde, --hasta
} // namespace CliDates

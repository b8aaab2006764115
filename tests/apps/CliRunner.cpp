/*
 * Sets up a scratch folder, runs the command-line program in it and gathers exit code and output.
 * The constructor writes the settings and makes the first run, which creates the database that
 * later calls rely on, so Ready() should be checked first. Runs pass through prepare and finish;
 * StoredReadings and ExecuteOutside go round the program and open the database themselves, on the
 * server when m_server is set and in the SQLite file otherwise.
 */
#include "CliRunner.h"

#include "ScratchServerDatabase.h"
#include "TestSupport.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>

// A final line end leaves one empty piece, which is dropped: "a\nb\n" gives two lines and empty
// output none. Only one is dropped, so "a\n\n" keeps its blank line.
QList<QByteArray> CliResult::Lines() const
{
    QList<QByteArray> lines = Out.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

CliRunner::CliRunner(const QByteArray& ini, const ScratchServerDatabase* server)
{
    if (server) m_server = server->Server();
    // `ini` follows directly on the [COMMON] keys, so lines in it before any section heading
    // belong to that section.
    TestSupport::WriteFile(Path(QStringLiteral("quento.ini")),
                           "[COMMON]\r\nVERSION=2\r\nTIMEOUT=1\r\nLONGTOUCH=4\r\nDELIMITER=,\r\n" + ini +
                               (server ? "\r\n" + server->BaseSettings() : QByteArray()));
    // The new password goes to standard input twice, a line each. The null password argument keeps
    // QUENTO_CLAVE out of this run.
    const CliResult r = Run({QStringLiteral("--crear-base"), QStringLiteral("clave-inicial")},
                            QByteArray(kPassword) + "\n" + kPassword + "\n", QByteArray());
    m_ready = r.Code == 0;
    if (!m_ready) qWarning("clave-inicial failed: %s", r.Err.constData());
}

QString CliRunner::TestProgram()
{
#ifdef QUENTO_CLI_TEST_PATH
    return QStringLiteral(QUENTO_CLI_TEST_PATH);
#else
    return {};
#endif
}

void CliRunner::prepare(QProcess& p, const QStringList& args, const QByteArray& password) const
{
    p.setProgram(Program);
    p.setArguments(args);
    p.setWorkingDirectory(m_dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed first, so a value in the tester's own environment cannot reach the program. An empty
    // but non-null password still sets the variable.
    env.remove(QStringLiteral("QUENTO_CLAVE"));
    if (!password.isNull()) env.insert(QStringLiteral("QUENTO_CLAVE"), QString::fromUtf8(password));
    p.setProcessEnvironment(env);
#ifdef Q_OS_UNIX
    if (ChildSetup) p.setChildProcessModifier(ChildSetup);
#endif
}

// Code is the program's own exit code, -2 when it had to be killed after 120 seconds, or -3 when
// it ended abnormally, as by a signal.
CliResult CliRunner::finish(QProcess& p)
{
    CliResult r;
    // The simulated collector lives in this thread: wait with the event loop running.
    QSignalSpy finished(&p, &QProcess::finished);
    // The state is tested first because a process that ended earlier, say while `started` ran, has
    // already sent its signal, and waiting for it would last the full time-out.
    if (p.state() != QProcess::NotRunning && !finished.wait(120000)) {
        p.kill();
        finished.wait(5000);
        r.Code = -2;
    } else {
        r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
    }
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

CliResult CliRunner::Run(const QStringList& args, const QByteArray& input, const QByteArray& password,
                         const std::function<void(QProcess&)>& started) const
{
    QProcess p;
    prepare(p, args, password);
    p.start();
    p.write(input);
    // Closes once the written input has gone out, so a program reading to the end of its input
    // does not hang.
    p.closeWriteChannel();
    if (started) started(p);
    return finish(p);
}

// All the processes are started before the first is waited for. Results follow the order of
// `calls`, not the order of finishing.
QList<CliResult> CliRunner::RunTogether(const QList<CliCall>& calls) const
{
    std::vector<std::unique_ptr<QProcess>> running;
    for (const CliCall& call : calls) {
        running.push_back(std::make_unique<QProcess>());
        prepare(*running.back(), call.Args, call.Password);
        running.back()->start();
        running.back()->write(call.Input);
        running.back()->closeWriteChannel();
    }
    QList<CliResult> results;
    for (auto& p : running) results << finish(*p);
    return results;
}

CliResult CliRunner::Admin(const QStringList& args, const QByteArray& input) const
{
    return Run(QStringList{QStringLiteral("--usuario"), QStringLiteral("quento")} + args, input);
}

// Gives -1 when the count cannot be read, which keeps a failure apart from an empty table.
int CliRunner::StoredReadings() const
{
    int n = -1;
    if (m_server) {
        try {
            DatabaseConnection db;
            db.Open(*m_server);
            auto st = db.Query(QStringLiteral("SELECT count(*) AS n FROM reg;"));
            if (st->Step() == 0) n = int(st->ColumnInt(QStringLiteral("n")));
        } catch (const DatabaseError& e) {
            qWarning("%s", qPrintable(e.Message()));
        }
        return n;
    }
    {
        // The connection and query live in an inner block because removeDatabase expects no object
        // to be using the connection any more.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("clitest-count"));
        db.setDatabaseName(Path(QStringLiteral("quento.qdf")));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT count(*) FROM reg")) && q.next()) n = q.value(0).toInt();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("clitest-count"));
    return n;
}

QList<QByteArray> CliRunner::AuditToday(QList<QByteArray>* users) const
{
    // Taken once, so both ends of the range are the same day even if midnight passes.
    const QString today = CliDates::Iso(QDate::currentDate());
    const CliResult r =
        Admin({QStringLiteral("auditoria"), QStringLiteral("--desde"), today, QStringLiteral("--hasta"), today});
    QList<QByteArray> out;
    for (const QByteArray& line : r.Lines()) {
        const QList<QByteArray> f = line.split('\t');
        // value() gives an empty field on a short line, so both lists gain one entry per line.
        // `users` is added to, not cleared.
        out << f.value(1);
        if (users) *users << f.value(2);
    }
    return out;
}

namespace CliDates {
// 5 March 2024 gives "0305" here, "05/03/2024" from DdMmYyyy and "2024-03-05" from Iso.
QByteArray Mmdd(const QDate& d) { return d.toString(QStringLiteral("MMdd")).toLatin1(); }
QByteArray DdMmYyyy(const QDate& d) { return d.toString(QStringLiteral("dd/MM/yyyy")).toLatin1(); }
QString Iso(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); }
} // namespace CliDates

bool CliRunner::ExecuteOutside(const QString& sql) const
{
    if (m_server) {
        try {
            DatabaseConnection db;
            db.Open(*m_server);
            db.Execute(sql);
            return true;
        } catch (const DatabaseError& e) {
            qWarning("%s", qPrintable(e.Message()));
            return false;
        }
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("clitest-outside"));
        db.setDatabaseName(Path(QStringLiteral("quento.qdf")));
        // The statement runs only if the file opened, and the temporary query is gone before
        // close().
        ok = db.open() && QSqlQuery(db).exec(sql);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("clitest-outside"));
    return ok;
}

// The readings report saved to a file, as "quento-cli informe --archivo" saves it: 1,000,000
// rows over a year, every row, as text. Beside it a plain C loop over SQLite's own API: the
// same query, the same unscrambling and the same lines, which must come out byte for byte
// the same. Each figure is taken in a process of its own, so its peak memory is its own.
//
// Runs on quento.qdf (SQLite) and, when QUENTO_TEST_PG names a PostgreSQL server as
// scripts/pg-local.sh prints it, on a database of its own on that server too.
// QUENTO_BENCH_ROWS changes the number of rows.
//
// The command itself runs too, "quento-cli informe" with its login, the password checked as
// every command checks it (an Argon2id hash of 64 MiB): its time and peak memory are what a
// script sees, beside the library's. Measured with /usr/bin/time where the machine has it.
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseSchema.h"
#include "readings/ReportQuery.h"
#include "reports/ReportExport.h"
#include "tags/ClsTarjetas.h"

#include "BenchClock.h"
#include "BenchReadings.h"
#ifdef QUENTO_BENCH_SERVER
#include "ScratchServerDatabase.h"
#endif

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#ifndef QUENTO_CLI_PATH
#define QUENTO_CLI_PATH ""
#endif

namespace {
using Steady = std::chrono::steady_clock;
double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

using BenchClock::PeakKb;

// The filter every run uses: the whole year before now.
ReportFilter WholeYear()
{
    ReportFilter f;
    f.Hasta = QDate::currentDate();
    f.Desde = f.Hasta.addDays(-366);
    return f;
}

// Child: the report as the program saves it. Prints "rows seconds peak-KB".
int RunReport(DatabaseConnection& db, const QString& out)
{
    const auto t0 = Steady::now();
    ClsCfgFile cfg;
    cfg.Delimitador = ",";
    ClsTarjetas tags;
    ReportQuery query(db, cfg, tags);
    const ReportFilter f = WholeYear();
    if (query.Count(f) == 0) return 1;
    const ReportExport::Result r =
        ReportExport::Save(out, ReportFile::Mode::Replace, query, f, ReportExport::Format::Text, cfg.Delimitador);
    if (!r.Ok) {
        std::printf("error %s\n", qPrintable(r.Error));
        return 1;
    }
    std::printf("%lld %.3f %ld\n", qint64(r.Rows), Seconds(Steady::now() - t0), PeakKb());
    return 0;
}

// The scrambled hexadecimal text back to its bytes, as the program's own does it.
int Unscramble(const unsigned char* hex, int n, int key, char* out)
{
    auto value = [](unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (int i = 0; i + 1 < n; i += 2) out[i / 2] = char(((value(hex[i]) << 4) | value(hex[i + 1])) ^ ((key & 0xFF) ^ 0x5B));
    return n / 2;
}

// Child: the reference, in plain C over SQLite's API.
int RunPlainC(const char* path, const char* out, const char* from, const char* to)
{
    const auto t0 = Steady::now();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT regfec,reghor,regrel,regnum,regdes,regfl2 FROM reg WHERE regfyh>=? AND regfyh<=? "
                       "ORDER BY regfyh, regnun, rowid;",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, from, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, to, -1, SQLITE_STATIC);
    FILE* f = std::fopen(out, "wb");
    long long rows = 0;
    char fec[64], hor[64], rel[64], num[64], des[256], line[512];
    while (sqlite3_step(st) == SQLITE_ROW) {
        const int key = sqlite3_column_int(st, 5);
        auto col = [&](int i, char* into) {
            return Unscramble(sqlite3_column_text(st, i), sqlite3_column_bytes(st, i), key, into);
        };
        col(0, fec);
        col(1, hor);
        const int nr = col(2, rel), nn = col(3, num), nd = col(4, des);
        int n = std::snprintf(line, sizeof line, "%.*s,%.2s/%.2s/%.4s,%.2s:%.2s,%.*s", nn, num, fec + 6, fec + 4, fec,
                              hor, hor + 2, nr, rel);
        if (nd > 0) n += std::snprintf(line + n, sizeof line - size_t(n), ",%.*s", nd, des);
        line[n++] = '\r';
        line[n++] = '\n';
        std::fwrite(line, 1, size_t(n), f);
        ++rows;
    }
    std::fclose(f);
    sqlite3_finalize(st);
    sqlite3_close(db);
    std::printf("%lld %.3f %ld\n", rows, Seconds(Steady::now() - t0), PeakKb());
    return 0;
}

struct Run
{
    qint64 Rows = 0;
    double Seconds = 0;
    long PeakKb = 0;
    bool Ok = false;
};

Run Child(const QStringList& args)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), args);
    Run r;
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::printf("  failed: %s%s\n", p.readAllStandardOutput().constData(), p.readAllStandardError().constData());
        return r;
    }
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() != 3) return r;
    r.Rows = f[0].toLongLong();
    r.Seconds = f[1].toDouble();
    r.PeakKb = f[2].toLong();
    r.Ok = true;
    return r;
}

// "quento-cli informe" of the whole year into `out`, logged in, timed by /usr/bin/time.
Run Command(const QString& folder, const QString& out, const QDate& from, const QDate& to)
{
    Run r;
    if (!QFile::exists(QStringLiteral("/usr/bin/time")) || QStringLiteral(QUENTO_CLI_PATH).isEmpty()) return r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUENTO_CLAVE"), QStringLiteral("ClaveBanco1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/time"),
            {QStringLiteral("-f"), QStringLiteral("quento-time %e %M"), QStringLiteral(QUENTO_CLI_PATH),
             QStringLiteral("--carpeta"), folder, QStringLiteral("--usuario"), QStringLiteral("quento"),
             QStringLiteral("informe"), QStringLiteral("--desde"), from.toString(Qt::ISODate), QStringLiteral("--hasta"),
             to.toString(Qt::ISODate), QStringLiteral("--formato"), QStringLiteral("txt"), QStringLiteral("--salida"),
             out});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::printf("  quento-cli informe failed: %s\n", p.readAllStandardError().constData());
        return r;
    }
    for (const QByteArray& line : p.readAllStandardError().split('\n')) {
        if (!line.startsWith("quento-time ")) continue;
        const QList<QByteArray> f = line.split(' ');
        r.Seconds = f.value(1).toDouble();
        r.PeakKb = f.value(2).toLong();
        r.Ok = true;
    }
    QFile made(out);
    if (made.open(QIODevice::ReadOnly))
        while (!made.atEnd()) r.Rows += made.readLine().endsWith("\r\n") ? 1 : 0;
    return r;
}

// Whether quento-cli could make the folder's base with its first user, the one Command logs in as.
bool MakeBase(const QString& folder)
{
    if (QStringLiteral(QUENTO_CLI_PATH).isEmpty()) return false;
    QProcess p;
    p.start(QStringLiteral(QUENTO_CLI_PATH),
            {QStringLiteral("--carpeta"), folder, QStringLiteral("--crear-base"), QStringLiteral("clave-inicial")});
    p.write("ClaveBanco1\nClaveBanco1\n");
    p.closeWriteChannel();
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

void Print(const char* what, const Run& r)
{
    std::printf("  %-44s %8lld rows %7.2f s %9.0f rows/s  peak RSS %6.1f MB\n", what, r.Rows, r.Seconds,
                r.Seconds > 0 ? double(r.Rows) / r.Seconds : 0.0, double(r.PeakKb) / 1024);
}

QByteArray Moment(const QDate& d, const char* hm) { return d.toString(QStringLiteral("yyyyMMdd")).toLatin1() + hm; }
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() == 4 && a[1] == QLatin1String("--file")) {
        DatabaseConnection db;
        db.Open(a[2]);
        return RunReport(db, a[3]);
    }
    if (a.size() == 8 && a[1] == QLatin1String("--server")) {
        DatabaseServer server;
        server.Host = a[2];
        server.Port = a[3].toInt();
        server.Name = a[4];
        server.User = a[5];
        server.SslMode = a[6];
        DatabaseConnection db;
        db.Open(server);
        return RunReport(db, a[7]);
    }
    if (a.size() == 4 && a[1] == QLatin1String("--plain-c")) {
        const ReportFilter f = WholeYear();
        return RunPlainC(argv[2], argv[3], Moment(f.Desde, "0000").constData(), Moment(f.Hasta, "2359").constData());
    }

    const int rows = qEnvironmentVariableIsSet("QUENTO_BENCH_ROWS") ? qEnvironmentVariableIntValue("QUENTO_BENCH_ROWS")
                                                                    : 1000000;
    const QDateTime now = QDateTime::currentDateTime();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("quento.qdf"));
    // The base as quento-cli makes it, so the command can log in on the same rows.
    const bool withCommand = MakeBase(dir.path());
    {
        DatabaseConnection db;
        db.Open(file);
        if (!withCommand) DatabaseSchema::Create(db);
        FillReadings(db, now, rows);
    }
    std::printf("Report of %d readings saved as text:\nSQLite (quento.qdf):\n", rows);
    const Run ours = Child({QStringLiteral("--file"), file, dir.filePath(QStringLiteral("ours.txt"))});
    Print("informe", ours);
    const Run plain = Child({QStringLiteral("--plain-c"), file, dir.filePath(QStringLiteral("plain.txt"))});
    Print("plain C over the sqlite3 API (reference)", plain);
    QFile x(dir.filePath(QStringLiteral("ours.txt"))), y(dir.filePath(QStringLiteral("plain.txt")));
    const bool same = x.open(QIODevice::ReadOnly) && y.open(QIODevice::ReadOnly) && x.readAll() == y.readAll();
    std::printf("  the two files are %s; informe / plain C = %.2f (goal <= 2, without the login)\n",
                same ? "the same" : "DIFFERENT", plain.Seconds > 0 ? ours.Seconds / plain.Seconds : 0.0);
    bool ok = ours.Ok && plain.Ok && same;
    if (withCommand) {
        const ReportFilter f = WholeYear();
        const Run command = Command(dir.path(), dir.filePath(QStringLiteral("command.txt")), f.Desde, f.Hasta);
        if (command.Ok) {
            Print("quento-cli informe, login included", command);
            std::printf("  the command / plain C = %.2f, its peak memory / plain C's = %.2f\n",
                        plain.Seconds > 0 ? command.Seconds / plain.Seconds : 0.0,
                        plain.PeakKb > 0 ? double(command.PeakKb) / double(plain.PeakKb) : 0.0);
        } else {
            std::printf("  quento-cli informe not measured (needs /usr/bin/time)\n");
        }
    } else {
        std::printf("  quento-cli could not make a base: the command not measured\n");
    }

#ifdef QUENTO_BENCH_SERVER
    if (ScratchServerDatabase::Configured()) {
        std::printf("PostgreSQL (%s):\n", qPrintable(ScratchServerDatabase::TestServer().Shown()));
        ScratchServerDatabase scratch;
        if (!scratch.Error().isEmpty()) {
            std::printf("  %s\n", qPrintable(scratch.Error()));
            return 1;
        }
        try {
            DatabaseConnection db;
            db.Open(scratch.Server());
            DatabaseSchema::Create(db);
            FillReadings(db, now, rows);
        } catch (const DatabaseError& e) {
            std::printf("  %s\n", qPrintable(e.Message()));
            return 1;
        }
        const DatabaseServer& s = scratch.Server();
        const QString out = dir.filePath(QStringLiteral("server.txt"));
        const Run server = Child({QStringLiteral("--server"), s.Host, QString::number(s.Port), s.Name, s.User,
                                  s.SslMode, out});
        Print("informe", server);
        QFile z(out);
        const bool alike = z.open(QIODevice::ReadOnly) && x.seek(0) && z.readAll() == x.readAll();
        std::printf("  the file is %s the SQLite one\n", alike ? "the same as" : "DIFFERENT from");
        ok = ok && server.Ok && alike;
    } else {
        std::printf("PostgreSQL: QUENTO_TEST_PG is not set, only SQLite measured\n");
    }
#else
    std::printf("PostgreSQL: built without the tests' support library, only SQLite measured\n");
#endif
    return ok ? 0 : 1;
}

// The worked hours of a month: 1,000,000 readings over 31 days of 2,000 people, each tag with
// a legajo in the tag base, computed as "quento-cli horas --formato json" computes them (the
// JSON made, not written). Each figure is taken in a process of its own, so its peak memory is
// its own. Goals: 1 s on SQLite, 2 s on a server, 100 MB.
//
// Runs on quento.qdf (SQLite) and, when QUENTO_TEST_PG names a PostgreSQL server as
// scripts/pg-local.sh prints it, on a database of its own on that server too.
// QUENTO_BENCH_ROWS changes the number of readings.
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseSchema.h"
#include "hours/HoursExport.h"
#include "hours/WorkedHours.h"
#include "tags/ClsTarjetas.h"

#include "BenchClock.h"
#include "BenchReadings.h"
#ifdef QUENTO_BENCH_SERVER
#include "ScratchServerDatabase.h"
#endif

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kPeople = 2000;
const QDate kFirst(2024, 3, 1);
const QDate kLast(2024, 3, 31);

// Child: the hours of the month. Prints "people seconds peak-KB days json-bytes cpu-seconds
// json-seconds": the computation's wall and processor time, then the time to make the JSON.
int RunHours(DatabaseConnection& db, const QString& folder)
{
    const double t0 = BenchClock::WallSeconds(), c0 = BenchClock::CpuSeconds();
    ClsCfgFile cfg;
    ClsTarjetas tags;
    tags.Iniciar(folder + QStringLiteral("/quento.tar"));
    tags.CargarTarjetas();
    HoursFilter f;
    f.Desde = kFirst;
    f.Hasta = kLast;
    const HoursResult r = WorkedHours::Compute(db, cfg, tags, f);
    if (!r.Error.isEmpty()) {
        std::printf("error %s\n", qPrintable(r.Error));
        return 1;
    }
    const double wall = BenchClock::WallSeconds() - t0, cpu = BenchClock::CpuSeconds() - c0;
    const QByteArray json = HoursExport::Json(r);
    qint64 days = 0;
    for (const PersonHours& p : r.Personas) days += p.Dias.size();
    std::printf("%lld %.3f %ld %lld %lld %.3f %.3f\n", qint64(r.Personas.size()), wall, BenchClock::PeakKb(), days,
                qint64(json.size()), cpu, BenchClock::WallSeconds() - t0 - wall);
    return 0;
}

bool Measure(const char* what, const QStringList& args, double goal)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), args);
    const QList<QByteArray> f = p.waitForFinished(-1) && p.exitCode() == 0
                                    ? p.readAllStandardOutput().trimmed().split(' ')
                                    : QList<QByteArray>();
    if (f.size() != 7) {
        std::printf("  %s failed: %s%s\n", what, p.readAllStandardOutput().constData(),
                    p.readAllStandardError().constData());
        return false;
    }
    const double seconds = f[1].toDouble(), mb = f[2].toDouble() / 1024;
    std::printf("  %-10s %lld people, %lld days: %.2f s (goal %.0f s; CPU %.2f s), then %lld bytes of JSON in %.2f s; "
                "peak RSS %.1f MB (goal 100 MB)\n",
                what, f[0].toLongLong(), f[3].toLongLong(), seconds, goal, f[5].toDouble(), f[4].toLongLong(),
                f[6].toDouble(), mb);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() == 4 && a[1] == QLatin1String("--file")) {
        DatabaseConnection db;
        db.Open(a[2]);
        return RunHours(db, a[3]);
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
        return RunHours(db, a[7]);
    }

    const int rows = qEnvironmentVariableIsSet("QUENTO_BENCH_ROWS") ? qEnvironmentVariableIntValue("QUENTO_BENCH_ROWS")
                                                                    : 1000000;
    const QDateTime end(kLast.addDays(1), QTime(0, 0));
    const qint64 month = qint64(kFirst.daysTo(kLast) + 1) * 24 * 60;
    QTemporaryDir dir;
    {
        // Every tag in the tag base with a legajo of its own.
        QList<TagRow> base;
        for (int i = 1; i <= kPeople; ++i)
            base << TagRow{QByteArray::number(i, 16).toUpper(), "EMPLEADO " + QByteArray::number(i), "1", "", "",
                           QByteArray::number(1000 + i)};
        ClsTarjetas tags;
        tags.Iniciar(dir.filePath(QStringLiteral("quento.tar")));
        if (tags.GrabarTarjetas(base, 2) != 1) return 1;
    }
    const QString file = dir.filePath(QStringLiteral("quento.qdf"));
    {
        DatabaseConnection db;
        db.Open(file);
        DatabaseSchema::Create(db);
        FillReadings(db, end, rows, kPeople, month);
    }
    std::printf("Worked hours of %d readings over 31 days of %d people:\n", rows, kPeople);
    bool ok = Measure("SQLite", {QStringLiteral("--file"), file, dir.path()}, 1);

#ifdef QUENTO_BENCH_SERVER
    if (ScratchServerDatabase::Configured()) {
        ScratchServerDatabase scratch;
        if (!scratch.Error().isEmpty()) {
            std::printf("  %s\n", qPrintable(scratch.Error()));
            return 1;
        }
        try {
            DatabaseConnection db;
            db.Open(scratch.Server());
            DatabaseSchema::Create(db);
            FillReadings(db, end, rows, kPeople, month);
        } catch (const DatabaseError& e) {
            std::printf("  %s\n", qPrintable(e.Message()));
            return 1;
        }
        const DatabaseServer& s = scratch.Server();
        ok = Measure("PostgreSQL", {QStringLiteral("--server"), s.Host, QString::number(s.Port), s.Name, s.User,
                                    s.SslMode, dir.path()},
                     2) &&
             ok;
    } else {
        std::printf("  PostgreSQL: QUENTO_TEST_PG is not set, only SQLite measured\n");
    }
#else
    std::printf("  PostgreSQL: built without the tests' support library, only SQLite measured\n");
#endif
    return ok ? 0 : 1;
}

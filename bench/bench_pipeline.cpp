// The download pipeline and the readings report against a database of 1,000,000 rows:
// storing 32,767 downloaded readings with duplicate checks and the backup file on, beside
// a plain loop of the same work; and the report query over a 31-day range.
#include "app/Clock.h"
#include "app/FGrales.h"
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "protocol/ClsKairon.h"
#include "readings/ClsReader.h"
#include "tags/ClsTarjetas.h"

#include "Simulador.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {
using Steady = std::chrono::steady_clock;
double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr int kStoredRows = 1000000;
constexpr int kReadings = 32767;

// 1,000,000 rows spread over the year before "now", as earlier downloads leave them.
void FillDatabase(DatabaseConnection& db, const QDateTime& now)
{
    db.Execute(QStringLiteral("BEGIN"));
    DatabaseStatement st;
    st.Attach(db);
    st.Prepare(QStringLiteral("INSERT INTO reg(regfyh,regfec,reghor,regrel,reglec,regnum,regnun,regdow,regfl1,regfl2,"
                              "regfl3,regnre,regdes) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?);"));
    const qint64 span = 365LL * 24 * 60;
    for (int i = 0; i < kStoredRows; ++i) {
        const QDateTime t = now.addSecs(-60 * (span - span * i / kStoredRows));
        const QByteArray date = t.toString(QStringLiteral("yyyyMMdd")).toLatin1();
        const QByteArray hm = t.toString(QStringLiteral("HHmm")).toLatin1();
        const QByteArray tag = QByteArray::number(1 + i % 5000, 16).toUpper().rightJustified(4, '0');
        const qint16 key = qint16(1 + i % 254);
        st.Reset();
        st.Bind(1, date + hm, 4);
        st.Bind(2, FGrales::ScrambleKeyed(date, key), 4);
        st.Bind(3, FGrales::ScrambleKeyed(hm, key), 4);
        st.Bind(4, FGrales::ScrambleKeyed("1", key), 4);
        st.Bind(5, FGrales::ScrambleKeyed("01", key), 4);
        st.Bind(6, FGrales::ScrambleKeyed(tag, key), 4);
        st.Bind(7, tag, 4);
        st.Bind(8, QByteArray("202401010000"), 4);
        st.Bind(9, 0, 1);
        st.Bind(10, key, 1);
        st.Bind(11, key, 1);
        st.Bind(12, QByteArray("1"), 4);
        st.Bind(13, FGrales::ScrambleKeyed("EMPLEADO", key), 4);
        st.Step();
    }
    st.Close();
    db.Execute(QStringLiteral("COMMIT"));
    db.Checkpoint();
}

// The same stores as the pipeline, written as plainly as possible: one prepared lookup and
// one prepared insert reused, each file opened once.
double PlainLoop(DatabaseConnection& db, const QList<QByteArray>& raws, const QString& folder)
{
    const auto start = Steady::now();
    QFile out(folder + QStringLiteral("PLANO.TXT"));
    QFile backup(folder + QStringLiteral("plano-backup.txt"));
    out.open(QIODevice::Append);
    backup.open(QIODevice::Append);
    DatabaseStatement find;
    find.Attach(db);
    find.Prepare(QStringLiteral("SELECT regfyh FROM reg WHERE regfyh=? AND regnun=? AND regnre=?;"));
    DatabaseStatement insert;
    insert.Attach(db);
    insert.Prepare(QStringLiteral("INSERT INTO reg(regfyh,regfec,reghor,regrel,reglec,regnum,regnun,regdow,regfl1,"
                                  "regfl2,regfl3,regnre,regdes) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?);"));
    for (const QByteArray& raw : raws) {
        const QByteArray fyh = raw.mid(1, 12);
        const QByteArray tag = QByteArray::number(raw.mid(17).toLongLong(), 16).toUpper().right(4).rightJustified(4, '0');
        find.Reset();
        find.Bind(1, fyh, 4);
        find.Bind(2, tag, 4);
        find.Bind(3, QByteArray("1"), 4);
        if (find.Step() == 0) continue;
        const QByteArray line = tag + ',' + fyh + ",1,\r\n";
        out.write(line);
        backup.write(line);
        const qint16 key = FGrales::RandomKey();
        insert.Reset();
        insert.Bind(1, fyh, 4);
        insert.Bind(2, FGrales::ScrambleKeyed(fyh.left(8), key), 4);
        insert.Bind(3, FGrales::ScrambleKeyed(fyh.mid(8), key), 4);
        insert.Bind(4, FGrales::ScrambleKeyed("1", key), 4);
        insert.Bind(5, FGrales::ScrambleKeyed(raw.mid(15, 2), key), 4);
        insert.Bind(6, FGrales::ScrambleKeyed(tag, key), 4);
        insert.Bind(7, tag, 4);
        insert.Bind(8, QByteArray("202601010000"), 4);
        insert.Bind(9, 0, 1);
        insert.Bind(10, key, 1);
        insert.Bind(11, key, 1);
        insert.Bind(12, QByteArray("1"), 4);
        insert.Bind(13, QByteArray(), 4);
        insert.Step();
    }
    out.flush();
    backup.flush();
    return Seconds(Steady::now() - start);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
    const QDateTime now = Clock::Now();

    DatabaseConnection db;
    db.Open(folder + QStringLiteral("quento.qdf"));
    DatabaseSchema::Create(db);
    auto t0 = Steady::now();
    FillDatabase(db, now);
    std::printf("database filled with %d rows in %.1f s\n", kStoredRows, Seconds(Steady::now() - t0));

    ClsCfgFile cfg;
    cfg.Delimitador = ",";
    cfg.EliminarDuplicados = 1;
    cfg.Backup = 1;

    OpcionesSim opts;
    Simulador sim(opts);
    if (!sim.EscucharTcp(0)) {
        std::printf("simulator: %s\n", qPrintable(sim.UltimoError()));
        return 1;
    }
    sim.Generar(kReadings, 0.02, 7);
    ClsKairon engine;
    engine.SetTimeOut(2);
    engine.SetTimeRecorder("1", 0, "COM1", "9600", "", 0, "127.0.0.1", 2, 0, sim.Puerto(), 5);
    ClsReader reader(db, engine, cfg, folder);

    t0 = Steady::now();
    const qint32 total = engine.Record_Process(1, 0);
    qint32 status = -100;
    while (engine.RegCount < total && status == -100) status = engine.Record_Process(2, 1000);
    std::printf("downloaded %d of %d readings over TCP in %.1f s\n", engine.RegCount, total,
                Seconds(Steady::now() - t0));
    QList<QByteArray> raws;
    for (int i = 0; i < engine.RegCount; ++i) raws << engine.Record_Get(i);

    t0 = Steady::now();
    const qint16 rc = reader.grabarRegistros(folder, "ADQ.TXT", 0);
    const double pipeline = Seconds(Steady::now() - t0);
    std::printf("grabarRegistros of %d readings (duplicates checked, backup on) into %d rows: %.2f s (goal <= 3 s), "
                "result %d\n",
                int(raws.size()), kStoredRows, pipeline, rc);
    db.Execute(QStringLiteral("DELETE FROM reg WHERE regdow >= '2026'"));
    const double plain = PlainLoop(db, raws, folder);
    std::printf("plain loop of the same lookups, inserts and lines: %.2f s (pipeline / plain = %.2f)\n", plain,
                pipeline / plain);

    ClsTarjetas tags;
    ReportFilter f;
    f.Hasta = now.date();
    f.Desde = f.Hasta.addDays(-30);
    t0 = Steady::now();
    ReportRows rows = reader.GetRecords(f, tags);
    std::printf("GetRecords, 31-day range: %.3f s for %d rows kept%s (goal <= 1 s)\n", Seconds(Steady::now() - t0),
                int(rows.Rows.size()), rows.TooMany ? ", more matched" : "");
    f.Tag = "00AB";
    t0 = Steady::now();
    rows = reader.GetRecords(f, tags);
    std::printf("GetRecords, 31-day range, one tag: %.1f ms for %d rows (goal <= 50 ms)\n",
                1000 * Seconds(Steady::now() - t0), int(rows.Rows.size()));
    return 0;
}

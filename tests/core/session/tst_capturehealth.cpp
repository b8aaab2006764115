/*
 * Sends a fully filled health record through its two stores, a JSON file and a database table, and
 * checks that the copy read back equals the original. The tests start from sample() and change the
 * few fields they are about, while compareHealth() judges a copy by its JSON and by values whose
 * absence has a meaning. State and staleness are asked for a moment passed in by the test, so no
 * row has to wait. The table test runs on SQLite and, where a scratch server is at hand, on
 * PostgreSQL, and the warning about shared ids is checked in memory alone.
 */
#include "ScratchServerDatabase.h"
#include "TestSupport.h"
#include "db/DatabaseConnection.h"
#include "session/CaptureHealth.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QJsonObject>
#include <QTest>

// The capture service's health: what a reader gets back from the file and from the server's
// table is what the service wrote, a file is replaced whole, and a file that is no health
// is refused with its reason.
class TestCaptureHealth : public QObject
{
    Q_OBJECT

private slots:
    void fileKeepsEveryField();
    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once for each
    // row added there, so the two must be renamed together.
    void unreadableFiles_data();
    void unreadableFiles();
    void tableKeepsOneRowAService_data();
    void tableKeepsOneRowAService();
    void stateAsItStandsNow_data();
    void stateAsItStandsNow();
    void oneIdOnDifferentCollectorsIsWarned();
};

namespace {

// The two collectors are opposites on purpose: the first has its values filled in, the second
// leaves contact, download, count and clock offset at their defaults, so absent values cross the
// stores too. Tests reach them by index, 0 for the healthy one and 1 for the lost one, so their
// order matters.
CaptureHealth sample(const QString& service = QStringLiteral("equipo:/srv/quento/"))
{
    CaptureHealth h;
    h.Servicio = service;
    h.Proceso = 4242;
    h.Iniciado = QDateTime(QDate(2026, 3, 1), QTime(6, 0));
    h.UltimoCiclo = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 30));
    h.Intervalo = 30;
    h.Ciclos = 1234;
    h.EnCola = 1500;
    h.Apartadas = 3;
    CollectorHealth ok;
    ok.Posicion = 1;
    ok.Identificacion = QStringLiteral("7");
    ok.Descripcion = QStringLiteral("Recepción");
    ok.UltimoContacto = h.UltimoCiclo;
    ok.UltimaDescarga = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
    ok.GrabadasHoy = 312;
    ok.EnAdquisidor = 12;
    ok.Desvio = -120;
    ok.Estado = CaptureHealth::kOk;
    CollectorHealth lost;
    lost.Posicion = 4;
    lost.Identificacion = QStringLiteral("9");
    lost.Fallos = 5;
    lost.Estado = CaptureHealth::kAlarma;
    lost.Motivo = QStringLiteral("el adquisidor no respondió a tiempo");
    h.Adquisidores << ok << lost;
    return h;
}

// Needs two collectors, the second without a clock offset, as sample() builds them. A failed check
// returns from this helper only: the test is marked as failed, but its caller carries on.
void compareHealth(const CaptureHealth& a, const CaptureHealth& b)
{
    QCOMPARE(a.ToJson(), b.ToJson());
    QCOMPARE(a.Adquisidores.size(), b.Adquisidores.size());
    QCOMPARE(a.Adquisidores.at(0).Desvio, b.Adquisidores.at(0).Desvio);
    // An offset that was not measured has to come back as no value, since 0 would read as a clock
    // exactly on time. In the same way -1 stands for a count not known, and 0 for an empty
    // collector.
    QVERIFY(!a.Adquisidores.at(1).Desvio.has_value());
    QCOMPARE(a.Adquisidores.at(1).EnAdquisidor, -1);
}

} // namespace

void TestCaptureHealth::fileKeepsEveryField()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(CaptureHealth::FileName());
    QString error;
    QVERIFY(sample().WriteFile(path, &error));
    // The second write goes over the first with one number changed, so 1235 rather than 1234
    // proves that the later record is the one read back.
    CaptureHealth second = sample();
    second.Ciclos = 1235;
    QVERIFY(second.WriteFile(path, &error));
    const auto back = CaptureHealth::ReadFile(path, &error);
    QVERIFY2(back, qPrintable(error));
    compareHealth(*back, second);
    QCOMPARE(back->Adquisidores.at(0).Descripcion, QStringLiteral("Recepción"));
    QCOMPARE(back->EnCola, 1500);
    QCOMPARE(back->Apartadas, 3);
    // Written by a service without a queue: no depth rather than an empty queue.
    QCOMPARE(CaptureHealth::FromJson(QJsonObject()).EnCola, -1);
    // Replaced whole: nothing is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{CaptureHealth::FileName()});
    // With an interval of 30 s the limit is 3 * 30 + 30 = 120 s: 90 s after the last cycle is
    // still in time, 121 s is not.
    QVERIFY(!back->Stale(back->UltimoCiclo.addSecs(90)));
    QVERIFY(back->Stale(back->UltimoCiclo.addSecs(3 * 30 + 31)));
}

void TestCaptureHealth::stateAsItStandsNow_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("cycled");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("age"); // seconds since the last cycle (or the start, before any)
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("line");
    QTest::newRow("on time") << false << true << 60 << 59 << "en marcha" << "en marcha desde";
    // The exact edge for a 60 s interval: the limit is 3 * 60 + 30 = 210 s, so an age of 210 still
    // counts as running and the next row's 211 does not.
    QTest::newRow("a slow cycle is not a dead service")
        << false << true << 60 << 3 * 60 + 30 << "en marcha" << "en marcha desde";
    QTest::newRow("three intervals plus 30 s") << false << true << 60 << 3 * 60 + 31 << "sin ciclos"
                                               << "el servicio parece detenido";
    // The fixed 30 s matter most here: 3 * 2 + 30 = 36, so the service counts as silent from 37 s
    // on and not after a mere 6.
    QTest::newRow("short interval") << false << true << 2 << 37 << "sin ciclos" << "sin ciclos desde";
    QTest::newRow("starting, no cycle yet") << false << false << 60 << 10 << "en marcha" << "en marcha desde";
    QTest::newRow("never cycled") << false << false << 60 << 600 << "sin ciclos" << "sin ciclos desde";
    // A stop that was announced outranks the age: one second and a whole day later give the same
    // state.
    QTest::newRow("stopped a moment ago") << true << true << 60 << 1 << "detenido" << "detenido el";
    QTest::newRow("stopped long ago") << true << true << 60 << 86400 << "detenido" << "detenido el";
}

void TestCaptureHealth::stateAsItStandsNow()
{
    QFETCH(bool, stopped);
    QFETCH(bool, cycled);
    QFETCH(int, interval);
    QFETCH(int, age);
    QFETCH(QString, state);
    QFETCH(QString, line);
    CaptureHealth h = sample();
    h.Intervalo = interval;
    // An empty moment is how a service that has not finished a cycle looks; its age is then
    // counted from Iniciado.
    if (!cycled) h.UltimoCiclo = {};
    const QDateTime last = cycled ? h.UltimoCiclo : h.Iniciado;
    if (stopped) {
        h.Detenido = true;
        h.DetenidoEn = last;
    }
    const QDateTime now = last.addSecs(age);
    QCOMPARE(h.State(now), state);
    // Stale() holds for a stopped service as well as for a silent one, so it is the exact opposite
    // of running.
    QCOMPARE(h.Stale(now), state != CaptureHealth::kEnMarcha);
    QCOMPARE(h.ToJsonAt(now).value(QStringLiteral("estado")).toString(), state);
    QCOMPARE(h.ToJsonAt(now).value(QStringLiteral("detenido")).toBool(), stopped);
    QVERIFY2(h.StateLine(now).contains(line), qPrintable(h.StateLine(now)));
    // What the file holds: the service's own word, read back whole.
    const CaptureHealth back = CaptureHealth::FromJson(h.ToJson());
    QCOMPARE(back.State(now), state);
    QCOMPARE(back.DetenidoEn, h.DetenidoEn);

    // A database outage is told with its moment, whatever the state but stopped.
    h.BaseNoDisponible = last;
    h.BaseMotivo = QStringLiteral("el servidor de base de datos no responde");
    QCOMPARE(h.StateLine(now).contains(QStringLiteral("Base de datos no disponible desde")), !stopped);
    QCOMPARE(CaptureHealth::FromJson(h.ToJson()).BaseNoDisponible, h.BaseNoDisponible);
}

// An id shared by two services is a clash only if the links differ. Id 7 sits behind two addresses
// and is warned about; id 9 has the same link in both, so it is one collector read twice and gives
// no warning.
void TestCaptureHealth::oneIdOnDifferentCollectorsIsWarned()
{
    CaptureHealth north = sample(QStringLiteral("a:/srv/norte/"));
    north.Sitio = QStringLiteral("norte");
    north.Adquisidores[0].Enlace = QStringLiteral("tcp 10.0.0.5:7001");
    north.Adquisidores[1].Enlace = QStringLiteral("tcp 10.0.0.9:7001");
    CaptureHealth south = sample(QStringLiteral("b:/srv/sur/"));
    south.Sitio = QStringLiteral("sur");
    south.Adquisidores[0].Enlace = QStringLiteral("tcp 10.1.0.5:7001"); // id 7 again, elsewhere
    south.Adquisidores[1].Enlace = QStringLiteral("tcp 10.0.0.9:7001"); // id 9: the same collector
    const QStringList warnings = CaptureHealth::SharedIds({north, south});
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(QStringLiteral("El id 7 lo tienen adquisidores distintos (norte, posición 1; "
                                                        "sur, posición 1)")),
             qPrintable(warnings.first()));
    QVERIFY(CaptureHealth::SharedIds({north}).isEmpty());
}

void TestCaptureHealth::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    // Empty content tells the test not to write the file at all, so this row is about a missing
    // file and not an empty one.
    QTest::newRow("no existe") << QByteArray() << "No hay un servicio de captura";
    QTest::newRow("cortado") << QByteArray("{\"servicio\": \"eq") << "no es un estado del servicio";
    // This is valid JSON, but an array at the top where an object is needed, so parsing alone is
    // not enough to accept a file.
    QTest::newRow("un arreglo") << QByteArray("[1, 2]") << "no es un estado del servicio";
}

void TestCaptureHealth::unreadableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(CaptureHealth::FileName());
    if (!content.isEmpty()) TestSupport::WriteFile(path, content);
    QString error;
    QVERIFY(!CaptureHealth::ReadFile(path, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestCaptureHealth::tableKeepsOneRowAService_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestCaptureHealth::tableKeepsOneRowAService()
{
    QFETCH(bool, server);
    // Declared before the connection because locals are destroyed in reverse order: the connection
    // goes first, then the folder, then the scratch database it was using.
    std::unique_ptr<ScratchServerDatabase> scratch;
    QTemporaryDir dir;
    DatabaseConnection db;
    if (server) {
        QUENTO_SCRATCH_SERVER_OR_SKIP(scratch);
        db.Open(scratch->Server());
    } else {
        db.Open(dir.filePath(QStringLiteral("quento.qdf")));
    }
    QVERIFY(CaptureHealth::ReadTable(db).isEmpty()); // no table yet
    CaptureHealth first = sample(QStringLiteral("a:/srv/quento/"));
    first.WriteTable(db);
    CaptureHealth other = sample(QStringLiteral("b:/srv/quento/"));
    // With one collector fewer, the two services' rows differ in more than their name, so a mix-up
    // between them would show. It is also why this row is compared by JSON below and not with
    // compareHealth(), which reads a second collector.
    other.Adquisidores.removeLast();
    other.WriteTable(db);
    // A later cycle replaces its own service's row only.
    first.Ciclos = 1300;
    first.WriteTable(db);
    const QList<CaptureHealth> rows = CaptureHealth::ReadTable(db);
    QCOMPARE(rows.size(), 2);
    compareHealth(rows.at(0), first);
    QCOMPARE(rows.at(1).ToJson(), other.ToJson());
}

QTEST_GUILESS_MAIN(TestCaptureHealth)
#include "tst_capturehealth.moc"

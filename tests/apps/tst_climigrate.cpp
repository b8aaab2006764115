#include "CliRunner.h"
#include "ScratchServerDatabase.h"
#include "Simulador.h"
#include "TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace CliDates;

// quento-cli migrar-base on a folder whose readings came from a collector: the report reads
// the same from the server as it read from quento.qdf.
class TestCliMigrate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { QUENTO_SCRATCH_SERVER_OR_SKIP(m_scratch); }
    void cleanup() { m_scratch.reset(); }
    void reportReadsTheSameFromTheServer();
    void serverWithDataNeedsReplace();
    void switchLeftUndoneIsCompletedNextTime_data();
    void switchLeftUndoneIsCompletedNextTime();

private:
    // [BASE] lines naming the scratch database, the folder still on its file.
    QByteArray baseOnFile() const
    {
        QByteArray base = m_scratch->BaseSettings();
        base.replace("MOTOR=postgresql", "MOTOR=sqlite");
        return base;
    }

    std::unique_ptr<ScratchServerDatabase> m_scratch;
};

void TestCliMigrate::reportReadsTheSameFromTheServer()
{
    const QDate today = QDate::currentDate();
    OpcionesSim o;
    o.id = "7";
    Simulador sim(o);
    sim.CargarLecturas({LecturaSim{Mmdd(today) + "0700", "01", "0000015"},
                        LecturaSim{Mmdd(today) + "0701", "01", "0006699"},
                        LecturaSim{Mmdd(today) + "0701", "02", "0006699"},
                        LecturaSim{Mmdd(today) + "1802", "01", "0000015"}});
    QVERIFY(sim.EscucharTcp(0));
    CliRunner cli(baseOnFile());
    QVERIFY(cli.Ready());
    // Tag 6699 (1A2B) is "Juan Pérez": a Windows-1252 name in every report line of it.
    QVERIFY(QFile::copy(TestSupport::DataFile(QStringLiteral("tags_v2_three_records.tar")), cli.Path("quento.tar")));
    CliResult r = cli.Admin({"adquisidor", "agregar", "--id", "7", "--modelo", "0", "--archivo", "reloj.txt",
                             "--descripcion", QStringLiteral("Portón"), "--enlace", "tcp", "--ip", "127.0.0.1",
                             "--puerto-remoto", QString::number(sim.Puerto()), "--puerto-local", "0"});
    QCOMPARE(r.Code, 0);
    r = cli.Admin({"descargar", "--adquisidor", "2"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    r = cli.Admin({"usuario", "agregar", "Ana", "--nivel", "0"}, "clave-de-ana\nclave-de-ana\n");
    QVERIFY2(r.Code == 0, r.Err.constData());

    const QStringList day{"informe", "--desde", Iso(today), "--hasta", Iso(today)};
    const QStringList highlighted = day + QStringList{"--resaltar"};
    const CliResult before = cli.Admin(day);
    QCOMPARE(before.Code, 0);
    QCOMPARE(before.Lines().size(), 4);
    const CliResult beforeHighlighted = cli.Admin(highlighted);
    QCOMPARE(beforeHighlighted.Code, 0);
    QCOMPARE(beforeHighlighted.Lines().size(), 2);
    QVERIFY2(beforeHighlighted.Out.contains("Juan P\xc3\xa9rez"), beforeHighlighted.Out.constData());

    // Only an administrator moves the database; only to PostgreSQL.
    r = cli.Run({"--usuario", "Ana", "migrar-base", "--destino", "postgresql"}, {}, "clave-de-ana");
    QCOMPARE(r.Code, 3);
    r = cli.Admin({"migrar-base", "--destino", "mysql"});
    QCOMPARE(r.Code, 2);
    QCOMPARE(r.Err, QStringLiteral("--destino sólo admite postgresql\n").toUtf8());
    QCOMPARE(cli.Admin({"migrar-base"}).Code, 2);

    r = cli.Admin({"migrar-base", "--destino", "postgresql"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    QCOMPARE(r.Err, QByteArray());
    QVERIFY2(r.Out.contains("reg: 4 filas copiadas\nreg: verificada (4 filas, suma "), r.Out.constData());
    QVERIFY2(r.Out.contains("ins: verificada (1 filas"), r.Out.constData());
    QVERIFY2(r.Out.contains("La carpeta usa ahora el servidor"), r.Out.constData());
    QVERIFY(TestSupport::ReadFile(cli.Path("quento.ini")).contains("MOTOR=postgresql"));

    // The file is set aside: what follows can only come from the server.
    QVERIFY(QFile::rename(cli.Path("quento.qdf"), cli.Path("quento.qdf.anterior")));
    const CliResult after = cli.Admin(day);
    QCOMPARE(after.Code, 0);
    QCOMPARE(after.Out, before.Out);
    QCOMPARE(cli.Admin(highlighted).Out, beforeHighlighted.Out);
    QVERIFY(!QFile::exists(cli.Path("quento.qdf")));
    // The users and the trail came along: Ana logs in, the migration's own line is there.
    r = cli.Run(QStringList{"--usuario", "Ana"} + day, {}, "clave-de-ana");
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Out, before.Out);
    const QList<QByteArray> trail = cli.AuditToday();
    QVERIFY(trail.contains(QStringLiteral("Configuración:Migrar base").toUtf8()));
    QVERIFY(trail.contains(QByteArray("Descarga de Datos")));

    // A folder already on the server has nothing to migrate.
    r = cli.Admin({"migrar-base", "--destino", "postgresql"});
    QCOMPARE(r.Code, 1);
    QVERIFY2(QString::fromUtf8(r.Err).contains(QStringLiteral("ya usa la base de datos del servidor")), r.Err.constData());
}

void TestCliMigrate::serverWithDataNeedsReplace()
{
    CliRunner first(baseOnFile());
    QVERIFY(first.Ready());
    QCOMPARE(first.Admin({"migrar-base", "--destino", "postgresql"}).Code, 0);

    CliRunner second(baseOnFile());
    QVERIFY(second.Ready());
    const QByteArray ini = TestSupport::ReadFile(second.Path("quento.ini"));
    CliResult r = second.Admin({"migrar-base", "--destino", "postgresql"});
    QCOMPARE(r.Code, 1);
    QVERIFY2(QString::fromUtf8(r.Err).contains(QStringLiteral("ya tiene datos de Quento")) &&
                 r.Err.endsWith("Para reemplazarlos, repita con --reemplazar.\n"),
             r.Err.constData());
    QCOMPARE(TestSupport::ReadFile(second.Path("quento.ini")), ini);
    r = second.Admin({"migrar-base", "--destino", "postgresql", "--reemplazar"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    QVERIFY(TestSupport::ReadFile(second.Path("quento.ini")).contains("MOTOR=postgresql"));
}

// A migration killed between the server's commit and the switch of quento.ini leaves the server
// with every table and the folder on the file. The next migrar-base recognises that copy and
// completes the switch; had the file changed since, the server's data are refused as before.
void TestCliMigrate::switchLeftUndoneIsCompletedNextTime_data()
{
    QTest::addColumn<bool>("changedSince");
    QTest::newRow("file as it was copied") << false;
    QTest::newRow("a user added to the file since") << true;
}

void TestCliMigrate::switchLeftUndoneIsCompletedNextTime()
{
    QFETCH(bool, changedSince);
    CliRunner cli(baseOnFile());
    QVERIFY(cli.Ready());
    CliResult r = cli.Admin({"usuario", "agregar", "Ana", "--nivel", "0"}, "clave-de-ana\nclave-de-ana\n");
    QVERIFY2(r.Code == 0, r.Err.constData());
    const QByteArray ini = TestSupport::ReadFile(cli.Path("quento.ini"));
    r = cli.Admin({"migrar-base", "--destino", "postgresql"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    // The window: the copy committed on the server, quento.ini not yet switched.
    TestSupport::WriteFile(cli.Path("quento.ini"), ini);
    if (changedSince) {
        r = cli.Admin({"usuario", "agregar", "Eva", "--nivel", "0"}, "clave-de-eva\nclave-de-eva\n");
        QVERIFY2(r.Code == 0, r.Err.constData());
    }

    r = cli.Admin({"migrar-base", "--destino", "postgresql"});
    if (changedSince) {
        QCOMPARE(r.Code, 1);
        QVERIFY2(QString::fromUtf8(r.Err).contains(
                     QStringLiteral("que no son la copia de quento.qdf (la tabla usu tiene 3 filas en quento.qdf y 2 en "
                                    "el servidor)")) &&
                     r.Err.endsWith("Para reemplazarlos, repita con --reemplazar.\n"),
                 r.Err.constData());
        QCOMPARE(TestSupport::ReadFile(cli.Path("quento.ini")), ini);
        return;
    }
    QVERIFY2(r.Code == 0, r.Err.constData());
    QVERIFY2(r.Out.contains(QStringLiteral("ya tenía la copia completa de quento.qdf que dejó una migración anterior sin "
                                           "llegar a cambiar la carpeta")
                                .toUtf8()),
             r.Out.constData());
    QVERIFY2(r.Out.contains(QStringLiteral("se le agregó la línea de auditoría escrita después").toUtf8()),
             r.Out.constData());
    QVERIFY2(!r.Out.contains("filas copiadas"), r.Out.constData());
    QVERIFY2(r.Out.contains("La carpeta usa ahora el servidor"), r.Out.constData());
    QVERIFY(TestSupport::ReadFile(cli.Path("quento.ini")).contains("MOTOR=postgresql"));
    // On the server now: Ana logs in, and the trail has both runs' lines.
    QVERIFY(QFile::rename(cli.Path("quento.qdf"), cli.Path("quento.qdf.anterior")));
    const QString today = Iso(QDate::currentDate());
    QCOMPARE(cli.Run({"--usuario", "Ana", "informe", "--desde", today, "--hasta", today}, {}, "clave-de-ana").Code, 0);
    QCOMPARE(cli.AuditToday().count(QStringLiteral("Configuración:Migrar base").toUtf8()), 2);
}

QTEST_GUILESS_MAIN(TestCliMigrate)
#include "tst_climigrate.moc"

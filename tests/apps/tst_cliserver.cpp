#include "CliRunner.h"
#include "ScratchServerDatabase.h"
#include "Simulador.h"
#include "TestSupport.h"

#include "db/DatabaseConnection.h"

#include <QDate>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// Folders whose database is the central one on a server: created with --crear-base, no
// quento.qdf anywhere, the same users in every folder pointed at it.
class TestCliServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup() { m_scratch.reset(); }
    void foldersShareTheServersUsersAndNeedNoFile();
    void unusableSettingsAreToldInSpanish_data();
    void unusableSettingsAreToldInSpanish();
    void twoWorkstationsOnOneCollectorStoreEachReadingOnce();
    void twoWorkstationsOnTheirOwnCollectorsReportEveryReadingOnce();
    void connectionLostMidDownloadIsMadeAgainBeforeTheSave();

private:
    // A folder pointed at the scratch database, with the tables and the administrator.
    bool serverFolder(const QTemporaryDir& dir, const QByteArray& extra = {}, bool create = true);
    int storedOnServer();
    std::unique_ptr<ScratchServerDatabase> m_scratch;
};

namespace {
const QByteArray kCommon = "[COMMON]\r\nVERSION=2\r\nTIMEOUT=1\r\n";

QString iniOf(const QTemporaryDir& dir) { return dir.filePath("quento.ini"); }
} // namespace

void TestCliServer::init() { QUENTO_SCRATCH_SERVER_OR_SKIP(m_scratch); }

void TestCliServer::foldersShareTheServersUsersAndNeedNoFile()
{
    QTemporaryDir first;
    QTemporaryDir second;
    TestSupport::WriteFile(iniOf(first), kCommon + m_scratch->BaseSettings());
    TestSupport::WriteFile(iniOf(second), kCommon + m_scratch->BaseSettings());
    CliRunner runner; // only to run the program
    const QStringList inFirst{"--carpeta", first.path()};
    const QStringList inSecond{"--carpeta", second.path()};

    // Without --crear-base the server's empty database is not taken.
    CliResult r = runner.Run(inFirst + QStringList{"clave-inicial"}, "inicial-1\ninicial-1\n", QByteArray());
    QCOMPARE(r.Code, 1);
    QCOMPARE(QString::fromUtf8(r.Err), QStringLiteral("La base de datos del servidor no tiene las tablas de Quento. "
                                                      "Créelas con quento-cli --crear-base.\n"));

    r = runner.Run(inFirst + QStringList{"--crear-base", "clave-inicial"}, "inicial-1\ninicial-1\n", QByteArray());
    QVERIFY2(r.Code == 0, r.Err.constData());
    QVERIFY(!QFileInfo::exists(first.filePath("quento.qdf")));
    // The administrator's password lives on the server, not in this folder's settings.
    const QByteArray ini = TestSupport::ReadFile(iniOf(first));
    QVERIFY2(!ini.contains("CLAVEINICIAL") && !ini.contains("inicial-1"), ini.constData());

    // The second folder logs in with it: no second clave-inicial, none allowed.
    r = runner.Run(inSecond + QStringList{"--usuario", "quento", "usuarios"}, {}, "inicial-1");
    QVERIFY2(r.Code == 0, r.Err.constData());
    QCOMPARE(r.Out, QByteArray("quento\tAdministrador\n"));
    QCOMPARE(r.Err, QByteArray()); // nothing of the server's chatter on the terminal
    r = runner.Run(inSecond + QStringList{"clave-inicial"}, "otra-clave-1\notra-clave-1\n", QByteArray());
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.startsWith("La clave inicial sólo se fija"), r.Err.constData());
    QCOMPARE(runner.Run(inSecond + QStringList{"--usuario", "quento", "usuarios"}, {}, "otra-clave-1").Code, 3);

    // A user added in one folder logs in from the other, with an accent in the name.
    r = runner.Run(inFirst + QStringList{"--usuario", "quento", "usuario", "agregar", "Núñez", "--nivel", "1"},
                   "inicial-1\nclave-nunez\nclave-nunez\n", QByteArray());
    QVERIFY2(r.Code == 0, r.Err.constData());
    r = runner.Run(inSecond + QStringList{"--usuario", "Núñez", "usuarios"}, {}, "clave-nunez");
    QCOMPARE(r.Code, 3); // logged in, but the level is too low to list users
    r = runner.Run(inSecond + QStringList{"--usuario", "quento", "usuarios"}, {}, "inicial-1");
    QCOMPARE(r.Code, 0);
    QVERIFY2(r.Out.contains("N\xc3\xba\xc3\xb1" "ez\tAvanzado"), r.Out.constData());

    // The audit trail is one for every folder: the login refused in one folder shows in the other.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    r = runner.Run(inFirst + QStringList{"--usuario", "quento", "auditoria", "--desde", today, "--hasta", today}, {},
                   "inicial-1");
    QCOMPARE(r.Code, 0);
    QVERIFY2(r.Out.contains("Acceso denegado"), r.Out.constData());
    QVERIFY(!QFileInfo::exists(second.filePath("quento.qdf")));
}

void TestCliServer::unusableSettingsAreToldInSpanish_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown engine") << QByteArray("[BASE]\nMOTOR=mysql\n")
                                    << "No se pudo abrir la base de datos: MOTOR=mysql en [BASE] de quento.ini no es "
                                       "sqlite ni postgresql";
    QTest::newRow("no database name") << QByteArray("[BASE]\nMOTOR=postgresql\nSERVIDOR=127.0.0.1\n")
                                      << "falta el nombre de la base de datos (NOMBRE en [BASE] de quento.ini)";
    QTest::newRow("no server there") << QByteArray("closed port") << "el servidor de base de datos no responde";
    QTest::newRow("no such database") << QByteArray("missing database")
                                      << "la base de datos no existe en el servidor (revise NOMBRE";
}

void TestCliServer::unusableSettingsAreToldInSpanish()
{
    QFETCH(QByteArray, base);
    QFETCH(QString, message);
    DatabaseServer server = m_scratch->Server();
    if (base == "closed port") {
        QTcpServer probe; // a port nobody listens on once the probe is gone
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        server.Port = probe.serverPort();
        probe.close();
    } else if (base == "missing database") {
        server.Name += "_nada";
    }
    if (!base.startsWith('['))
        base = "[BASE]\nMOTOR=postgresql\nSERVIDOR=" + server.Host.toUtf8() + "\nPUERTO=" +
               QByteArray::number(server.Port) + "\nNOMBRE=" + server.Name.toUtf8() + "\nUSUARIO=" +
               server.User.toUtf8() + "\nSSL=disable\n";
    QTemporaryDir dir;
    TestSupport::WriteFile(iniOf(dir), kCommon + base);
    CliRunner runner;
    const CliResult r =
        runner.Run({"--carpeta", dir.path(), "--crear-base", "clave-inicial"}, "inicial-1\ninicial-1\n", QByteArray());
    QCOMPARE(r.Code, 1);
    QVERIFY2(QString::fromUtf8(r.Err).contains(message), r.Err.constData());
    // Nothing falls back to a file in the folder.
    QVERIFY(!QFileInfo::exists(dir.filePath("quento.qdf")));
}

bool TestCliServer::serverFolder(const QTemporaryDir& dir, const QByteArray& extra, bool create)
{
    TestSupport::WriteFile(iniOf(dir), kCommon + extra + m_scratch->BaseSettings());
    if (!create) return true; // the tables and the administrator are on the server already
    CliRunner runner;
    const CliResult r = runner.Run({"--carpeta", dir.path(), "--crear-base", "clave-inicial"},
                                   "secreto-1\nsecreto-1\n", QByteArray());
    if (r.Code != 0) qWarning("%s", r.Err.constData());
    return r.Code == 0;
}

int TestCliServer::storedOnServer()
{
    DatabaseConnection db;
    db.Open(m_scratch->Server());
    auto st = db.Query("select count(*) as n from reg");
    st->Step();
    return int(st->ColumnInt("n"));
}

namespace {

// quento-cli in `folder`, started and left running.
std::unique_ptr<QProcess> startCli(const QString& folder, const QStringList& args)
{
    auto p = std::make_unique<QProcess>();
    p->setProgram(QStringLiteral(QUENTO_CLI_PATH));
    p->setArguments(QStringList{"--carpeta", folder, "--usuario", "quento"} + args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUENTO_CLAVE", "secreto-1");
    p->setProcessEnvironment(env);
    p->start();
    p->closeWriteChannel();
    return p;
}

// Waits with this thread's event loop running (the simulated collectors live here).
bool finish(QProcess& p)
{
    QSignalSpy done(&p, &QProcess::finished);
    return p.state() == QProcess::NotRunning || done.wait(120000);
}

QStringList tcpCollector(const Simulador& sim, const char* file, const char* id = "7")
{
    return {"adquisidor", "agregar", "--id", id, "--modelo", "0", "--enlace", "tcp", "--ip", "127.0.0.1",
            "--puerto-remoto", QString::number(sim.Puerto()), "--puerto-local", "0", "--archivo", file};
}

} // namespace

// Two workstations download the same collector's readings at the same moment (two
// collectors here holding the same readings): with the duplicate check on, the server ends
// with every reading once, whichever workstation stored it.
void TestCliServer::twoWorkstationsOnOneCollectorStoreEachReadingOnce()
{
    QTemporaryDir first;
    QTemporaryDir second;
    const QByteArray dedupe = "ELIMINARDUPLICADOS=1\r\n";
    QVERIFY(serverFolder(first, dedupe));
    QVERIFY(serverFolder(second, dedupe, false));
    OpcionesSim o;
    o.id = "7";
    Simulador a(o);
    Simulador b(o);
    a.Generar(3000);
    b.CargarLecturas(a.Colector().Lecturas()); // the very same punches
    QVERIFY(a.EscucharTcp(0) && b.EscucharTcp(0));
    CliRunner runner;
    QCOMPARE(runner.Run(QStringList{"--carpeta", first.path(), "--usuario", "quento"} + tcpCollector(a, "a.txt")).Code, 0);
    QCOMPARE(runner.Run(QStringList{"--carpeta", second.path(), "--usuario", "quento"} + tcpCollector(b, "b.txt")).Code, 0);

    for (int round = 0; round < 2; ++round) {
        auto p1 = startCli(first.path(), {"descargar", "--adquisidor", "2"});
        auto p2 = startCli(second.path(), {"descargar", "--adquisidor", "2"});
        QVERIFY(finish(*p1) && finish(*p2));
        QVERIFY2(p1->exitCode() == 0, p1->readAllStandardError().constData());
        QVERIFY2(p2->exitCode() == 0, p2->readAllStandardError().constData());
        QCOMPARE(storedOnServer(), 3000);
        // What each stored is in its own file: together, every reading once.
        const int lines = int(TestSupport::ReadFile(first.filePath("a.txt")).count('\n') +
                              TestSupport::ReadFile(second.filePath("b.txt")).count('\n'));
        QCOMPARE(lines, 3000);
    }
}

// Two workstations, each downloading its own collector at the same moment: the report from
// either one holds every reading of both, once.
void TestCliServer::twoWorkstationsOnTheirOwnCollectorsReportEveryReadingOnce()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(serverFolder(first));
    QVERIFY(serverFolder(second, {}, false));
    OpcionesSim oa;
    oa.id = "7";
    OpcionesSim ob;
    ob.id = "8";
    Simulador a(oa);
    Simulador b(ob);
    a.Generar(800, 0.0, 1);
    b.Generar(600, 0.0, 2);
    QVERIFY(a.EscucharTcp(0) && b.EscucharTcp(0));
    CliRunner runner;
    QCOMPARE(runner.Run(QStringList{"--carpeta", first.path(), "--usuario", "quento"} + tcpCollector(a, "a.txt", "7")).Code, 0);
    QCOMPARE(runner.Run(QStringList{"--carpeta", second.path(), "--usuario", "quento"} + tcpCollector(b, "b.txt", "8")).Code, 0);

    auto p1 = startCli(first.path(), {"descargar", "--adquisidores", "2"});
    auto p2 = startCli(second.path(), {"descargar", "--adquisidores", "2"});
    QVERIFY(finish(*p1) && finish(*p2));
    const QByteArray out1 = p1->readAllStandardOutput();
    const QByteArray out2 = p2->readAllStandardOutput();
    QVERIFY2(out1.contains("(7): ok, grabadas 800"), out1.constData());
    QVERIFY2(out2.contains("(8): ok, grabadas 600"), out2.constData());
    QCOMPARE(storedOnServer(), 1400);

    const QString from = QDate::currentDate().addDays(-250).toString(Qt::ISODate);
    const QString to = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    const QStringList report{"--usuario", "quento", "informe", "--desde", from, "--hasta", to};
    const CliResult r1 = runner.Run(QStringList{"--carpeta", first.path()} + report);
    const CliResult r2 = runner.Run(QStringList{"--carpeta", second.path()} + report);
    QVERIFY2(r1.Code == 0, r1.Err.constData());
    QCOMPARE(r1.Out, r2.Out);
    const QList<QByteArray> lines = r1.Lines();
    QCOMPARE(lines.size(), 1400);
    int fromA = 0, fromB = 0;
    for (const QByteArray& l : lines) {
        const QList<QByteArray> f = l.split(',');
        QVERIFY2(f.size() >= 4, l.constData());
        fromA += f[3] == "7" ? 1 : 0;
        fromB += f[3] == "8" ? 1 : 0;
    }
    QCOMPARE(fromA, 800);
    QCOMPARE(fromB, 600);
}

// The server drops the download's connection while the collector is being read, before the
// save began: the save finds the connection gone, connects again and stores every reading once.
void TestCliServer::connectionLostMidDownloadIsMadeAgainBeforeTheSave()
{
    QTemporaryDir dir;
    QVERIFY(serverFolder(dir));
    OpcionesSim o;
    o.id = "7";
    o.baudios = 9600; // a pull that lasts a while
    Simulador sim(o);
    sim.Generar(150);
    QVERIFY(sim.EscucharTcp(0));
    CliRunner runner;
    QCOMPARE(runner.Run(QStringList{"--carpeta", dir.path(), "--usuario", "quento"} + tcpCollector(sim, "r.txt")).Code, 0);

    // Once the readings are asked for, every other session on the database is ended, as a
    // server restart would.
    bool cut = false;
    connect(&sim, &Simulador::comandoRecibido, this, [&](const QByteArray& command) {
        if (cut || !command.startsWith('0')) return;
        cut = true;
        DatabaseConnection db;
        db.Open(m_scratch->Server());
        db.Execute("select pg_terminate_backend(pid) from pg_stat_activity "
                   "where datname = current_database() and pid <> pg_backend_pid()");
    });
    auto p = startCli(dir.path(), {"descargar", "--adquisidor", "2"});
    QVERIFY(finish(*p));
    QVERIFY(cut);
    const QByteArray err = p->readAllStandardError();
    QVERIFY2(p->exitCode() == 0, err.constData());
    QCOMPARE(storedOnServer(), 150);
    QCOMPARE(TestSupport::ReadFile(dir.filePath("r.txt")).count('\n'), 150);
}

QTEST_GUILESS_MAIN(TestCliServer)
#include "tst_cliserver.moc"

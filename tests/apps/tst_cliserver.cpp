#include "CliRunner.h"
#include "ScratchServerDatabase.h"
#include "TestSupport.h"

#include <QDate>
#include <QFileInfo>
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

private:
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
    QCOMPARE(runner.Run(inSecond + QStringList{"clave-inicial"}, "otra-1\notra-1\n", QByteArray()).Code, 1);
    QCOMPARE(runner.Run(inSecond + QStringList{"--usuario", "quento", "usuarios"}, {}, "otra-1").Code, 3);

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

QTEST_GUILESS_MAIN(TestCliServer)
#include "tst_cliserver.moc"

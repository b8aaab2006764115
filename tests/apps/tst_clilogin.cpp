#include "CliRunner.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTest>

// Logins of scheduled jobs: a password that was not given is not a wrong one, an input that
// never gives a line is not waited for forever, and the test build's switches are not in the
// shipped program.
class TestCliLogin : public QObject
{
    Q_OBJECT

private slots:
    void absentPasswordIsNotAWrongOne_data();
    void absentPasswordIsNotAWrongOne();
    void idlePipeIsNotWaitedForForever();
    void shippedProgramHasNoTestSwitches();
};

void TestCliLogin::absentPasswordIsNotAWrongOne_data()
{
    QTest::addColumn<QByteArray>("password"); // QUENTO_CLAVE; null: not set
    QTest::addColumn<QString>("why");
    QTest::newRow("standard input at its end") << QByteArray() << QStringLiteral("la entrada estándar terminó sin una línea");
    QTest::newRow("QUENTO_CLAVE empty") << QByteArray("") << QStringLiteral("QUENTO_CLAVE está vacía");
}

// A timer whose password went missing runs many times: the name must not be locked out for
// the people who type it right.
void TestCliLogin::absentPasswordIsNotAWrongOne()
{
    QFETCH(QByteArray, password);
    QFETCH(QString, why);
    CliRunner cli;
    QVERIFY(cli.Ready());
    const QStringList list{"--usuario", "quento", "adquisidores"};
    for (int i = 0; i < 7; ++i) {
        const CliResult r = cli.Run(list, {}, password);
        QCOMPARE(r.Code, 5);
        QCOMPARE(QString::fromUtf8(r.Err), QStringLiteral("No se indicó la clave: ") + why + QLatin1Char('\n'));
    }
    QCOMPARE(cli.Run(list).Code, 0);
    QList<QByteArray> users;
    const QList<QByteArray> audit = cli.AuditToday(&users);
    const QByteArray absent = QStringLiteral("Acceso denegado: no se indicó la clave").toUtf8();
    QCOMPARE(audit.count(absent), 7);
    QCOMPARE(audit.count("Acceso denegado: demasiados intentos"), 0);
    for (qsizetype i = 0; i < audit.size(); ++i)
        if (audit[i] == absent) QCOMPARE(users[i], QByteArray("quento"));
}

// A pipe left open by a program that never writes the password: the run ends, told.
void TestCliLogin::idlePipeIsNotWaitedForForever()
{
    if (CliRunner::TestProgram().isEmpty()) QSKIP("this build has no quento-cli-pruebas");
    CliRunner cli;
    QVERIFY(cli.Ready());
    QProcess p;
    p.setProgram(CliRunner::TestProgram());
    p.setArguments({"--usuario", "quento", "adquisidores"});
    p.setWorkingDirectory(cli.Folder());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUENTO_CLAVE"));
    env.insert(QStringLiteral("QUENTO_PRUEBA_ESPERA_CLAVE"), QStringLiteral("300"));
    p.setProcessEnvironment(env);
    p.start(); // standard input stays open and nothing is written to it
    QVERIFY(p.waitForStarted());
    QVERIFY2(p.waitForFinished(120000), "the password read never gave up");
    QCOMPARE(p.exitCode(), 5);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             QStringLiteral("No se indicó la clave: la entrada estándar no dio una línea en 0.3 s\n"));
}

// The shipped program cannot be told to kill itself or to wait less: it holds no trace of the
// variables; the test build's program does.
void TestCliLogin::shippedProgramHasNoTestSwitches()
{
    const QByteArray shipped = TestSupport::ReadFile(QStringLiteral(QUENTO_CLI_PATH));
    QVERIFY(shipped.size() > 100000);
    QVERIFY(!shipped.contains("QUENTO_PRUEBA_"));
    if (CliRunner::TestProgram().isEmpty()) return;
    const QByteArray test = TestSupport::ReadFile(CliRunner::TestProgram());
    QVERIFY(test.contains("QUENTO_PRUEBA_ENVIO_CORTE"));
    QVERIFY(test.contains("QUENTO_PRUEBA_ESPERA_CLAVE"));
}

QTEST_GUILESS_MAIN(TestCliLogin)
#include "tst_clilogin.moc"

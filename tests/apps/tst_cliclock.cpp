#include "CliRunner.h"
#include "Simulador.h"

#include "app/ClockOffset.h"

#include <QDateTime>
#include <QTest>
#include <QThread>

// How far each collector's clock is from the computer's, and setting the clocks of every
// collector in one run: the offset computed from the status text, then quento-cli against
// simulated collectors over TCP and UDP.
class TestCliClock : public QObject
{
    Q_OBJECT

private slots:
    void offsetFromStatus_data();
    void offsetFromStatus();
    void statusShowsTheOffset();
    void statusOfEveryCollector();
    void setOnlyTheClocksThatDrifted();
    void fleetOptionsMisused_data();
    void fleetOptionsMisused();
};

namespace {

// A 36-character status whose clock field (positions 4-11) is `mmddhhmm`.
QByteArray status(const QByteArray& mmddhhmm)
{
    QByteArray s(36, '0');
    s.replace(3, mmddhhmm.size(), mmddhhmm);
    return s;
}

QDateTime at(int y, int mo, int d, int h, int mi, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

QStringList carrier(Simulador& sim, bool udp)
{
    if (!(udp ? sim.EscucharUdp(0) : sim.EscucharTcp(0))) return {};
    return {QStringLiteral("--enlace"), udp ? QStringLiteral("udp") : QStringLiteral("tcp"), QStringLiteral("--ip"),
            QStringLiteral("127.0.0.1"), QStringLiteral("--puerto-remoto"), QString::number(sim.Puerto()),
            QStringLiteral("--puerto-local"), QStringLiteral("0")};
}

// The collector answers with its minute and the tool compares it with its own a moment
// later: keep a run clear of the turn of a minute, so that both read the same one.
void clearOfMinuteTurn()
{
    while (QTime::currentTime().second() > 40) QThread::msleep(500);
}

// Two simulated collectors registered at positions 2 (ahead by `ahead` seconds) and 3
// (on time); position 1 keeps the new registry's default collector, which cannot be reached.
struct Fleet
{
    Simulador A{[] { OpcionesSim o; o.id = "7"; return o; }()};
    Simulador B{[] { OpcionesSim o; o.id = "8"; o.modelo = 2; return o; }()};
    CliRunner Cli;
    bool Ready = false;

    explicit Fleet(qint64 ahead)
    {
        A.Colector().FijarReloj(QDateTime::currentDateTime().addSecs(ahead));
        B.Colector().FijarReloj(QDateTime::currentDateTime());
        const QStringList linkA = carrier(A, false);
        const QStringList linkB = carrier(B, true);
        Ready = Cli.Ready() && !linkA.isEmpty() && !linkB.isEmpty() &&
                Cli.Admin(QStringList{"adquisidor", "agregar", "--id", "7", "--modelo", "0", "--descripcion",
                                      QStringLiteral("Portón")} + linkA).Code == 0 &&
                Cli.Admin(QStringList{"adquisidor", "agregar", "--id", "8", "--modelo", "2"} + linkB).Code == 0;
    }
};

} // namespace

void TestCliClock::offsetFromStatus_data()
{
    QTest::addColumn<QByteArray>("clock");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("known");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("three minutes ahead") << QByteArray("06151003") << at(2026, 6, 15, 10, 0, 0) << true << qint64(180)
                                         << "+180 s";
    QTest::newRow("the computer's seconds do not count")
        << QByteArray("06151003") << at(2026, 6, 15, 10, 0, 59) << true << qint64(180) << "+180 s";
    QTest::newRow("two minutes behind") << QByteArray("06150958") << at(2026, 6, 15, 10, 0, 30) << true << qint64(-120)
                                        << "-120 s";
    QTest::newRow("on time") << QByteArray("06151000") << at(2026, 6, 15, 10, 0, 12) << true << qint64(0) << "+0 s";
    QTest::newRow("a day behind") << QByteArray("06141000") << at(2026, 6, 15, 10, 0) << true << qint64(-86400)
                                  << "-86400 s";
    QTest::newRow("ahead into the new year")
        << QByteArray("01010001") << at(2026, 12, 31, 23, 59, 30) << true << qint64(120) << "+120 s";
    QTest::newRow("still in the old year")
        << QByteArray("12312358") << at(2027, 1, 1, 0, 0, 10) << true << qint64(-120) << "-120 s";
    QTest::newRow("29 February of a leap year")
        << QByteArray("02291200") << at(2028, 2, 29, 11, 0) << true << qint64(3600) << "+3600 s";
    QTest::newRow("month 13") << QByteArray("13011000") << at(2026, 6, 15, 10, 0) << false << qint64(0)
                              << "desconocido";
    QTest::newRow("day 32") << QByteArray("01321000") << at(2026, 6, 15, 10, 0) << false << qint64(0) << "desconocido";
    QTest::newRow("hour 24") << QByteArray("06152400") << at(2026, 6, 15, 10, 0) << false << qint64(0)
                             << "desconocido";
    QTest::newRow("not digits") << QByteArray("06 51000") << at(2026, 6, 15, 10, 0) << false << qint64(0)
                                << "desconocido";
}

void TestCliClock::offsetFromStatus()
{
    QFETCH(QByteArray, clock);
    QFETCH(QDateTime, now);
    QFETCH(bool, known);
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    const std::optional<qint64> offset = ClockOffset::Seconds(status(clock), now);
    QCOMPARE(offset.has_value(), known);
    if (known) QCOMPARE(*offset, seconds);
    QCOMPARE(ClockOffset::Text(offset), text);

    // Only a whole status text is read.
    QVERIFY(!ClockOffset::Seconds(status(clock).left(35), now));
    QVERIFY(!ClockOffset::Seconds(status(clock) + '0', now));
}

void TestCliClock::statusShowsTheOffset()
{
    Fleet f(180);
    QVERIFY(f.Ready);
    clearOfMinuteTurn();
    const CliResult r = f.Cli.Admin({"estado", "--adquisidor", "2"});
    QCOMPARE(r.Err, QByteArray());
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Lines().value(4), QStringLiteral("Desvío: +180 s").toUtf8());
}

void TestCliClock::statusOfEveryCollector()
{
    Fleet f(-120);
    QVERIFY(f.Ready);
    clearOfMinuteTurn();
    CliResult r = f.Cli.Admin({"estado", "--todos"});
    QCOMPARE(r.Code, 1); // position 1 cannot be reached
    QCOMPARE(r.Err, QByteArray("Adquisidor 1: Error al comunicarse con el adquisidor\n"));
    const QList<QByteArray> lines = r.Lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("1\t"), lines[0].constData());
    QVERIFY(lines[0].endsWith("\tERROR\t\tdesconocido"));
    const QDateTime a = f.A.Colector().Reloj();
    const QDateTime b = f.B.Colector().Reloj();
    QCOMPARE(lines[1], QStringLiteral("2\t7\tPortón\t%1\t00000\t-120 s").arg(a.toString("dd/MM/yyyy HH:mm")).toUtf8());
    QCOMPARE(lines[2], QStringLiteral("3\t8\t\t%1\t00000\t+0 s").arg(b.toString("dd/MM/yyyy HH:mm")).toUtf8());

    // Without the unreachable one, every collector answers.
    QCOMPARE(f.Cli.Admin({"adquisidor", "borrar", "1"}).Code, 0);
    r = f.Cli.Admin({"estado", "--todos"});
    QCOMPARE(r.Err, QByteArray());
    QCOMPARE(r.Code, 0);
    QCOMPARE(r.Lines().size(), 2);
}

void TestCliClock::setOnlyTheClocksThatDrifted()
{
    Fleet f(180);
    QVERIFY(f.Ready);
    const QList<QByteArray> auditBefore = f.Cli.AuditToday();
    clearOfMinuteTurn();
    CliResult r = f.Cli.Admin({"fecha-hora", "--todos", "--si-desvio", "60"});
    QCOMPARE(r.Code, 1); // position 1 failed; the others were handled all the same
    const QList<QByteArray> lines = r.Lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("Adquisidor 1 ("), lines[0].constData());
    QVERIFY(lines[0].contains(QStringLiteral("falló (no se pudo leer su estado").toUtf8()));
    QCOMPARE(lines[1], QStringLiteral("Adquisidor 2 (7) Portón: puesto en hora (desvío +180 s)").toUtf8());
    QCOMPARE(lines[2], QStringLiteral("Adquisidor 3 (8) : sin cambios (desvío +0 s)").toUtf8());

    // The drifted clock now reads the computer's time; the other was never sent one.
    QVERIFY(qAbs(f.A.Colector().Reloj().secsTo(QDateTime::currentDateTime())) < 120);
    const auto clockCommands = [](const Simulador& s) {
        QList<QByteArray> sent; // "1" + YYMMDD + day of the week + hhmm
        for (const QByteArray& c : s.Colector().Comandos())
            if (c.startsWith('1') && c.size() == 12) sent << c;
        return sent;
    };
    QVERIFY(!clockCommands(f.A).isEmpty());
    QVERIFY(!f.B.Colector().Comandos().isEmpty()); // its status was read
    QCOMPARE(clockCommands(f.B), QList<QByteArray>());

    // One set clock: the menu line before it and the dialog's line after it.
    QList<QByteArray> audit;
    for (const QByteArray& line : f.Cli.AuditToday().mid(auditBefore.size()))
        if (line.startsWith("Fecha y Hora")) audit << line; // the login's line comes first
    QCOMPARE(audit, (QList<QByteArray>{"Fecha y Hora", "Fecha y Hora:Hora actual"}));
}

void TestCliClock::fleetOptionsMisused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--si-desvio alone") << QStringList{"fecha-hora", "--si-desvio", "60"};
    QTest::newRow("--todos with a date") << QStringList{"fecha-hora", "--todos", "2026-01-02", "10:00"};
    QTest::newRow("--todos with --adquisidor") << QStringList{"fecha-hora", "--todos", "--adquisidor", "2"};
    QTest::newRow("negative seconds") << QStringList{"fecha-hora", "--todos", "--si-desvio", "-5"};
    QTest::newRow("seconds not a number") << QStringList{"fecha-hora", "--todos", "--si-desvio", "un rato"};
    QTest::newRow("estado --todos with --adquisidor") << QStringList{"estado", "--todos", "--adquisidor", "2"};
}

void TestCliClock::fleetOptionsMisused()
{
    QFETCH(QStringList, args);
    CliRunner cli;
    QVERIFY(cli.Ready());
    const CliResult r = cli.Admin(args);
    QCOMPARE(r.Code, 2);
    QVERIFY(!r.Err.isEmpty());
    QCOMPARE(r.Out, QByteArray());
}

QTEST_GUILESS_MAIN(TestCliClock)
#include "tst_cliclock.moc"

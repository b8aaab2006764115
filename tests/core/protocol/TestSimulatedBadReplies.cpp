#include "SimSession.h"
#include "TestSupport.h"

#include <QTest>
#include <QTimer>

using TestSupport::FixedNow;

namespace {

const char* kLinks[] = {"pty", "udp", "tcp"};

void PerLink()
{
    QTest::addColumn<int>("link");
    for (int link = 0; link < 3; ++link) QTest::newRow(kLinks[link]) << link;
}

// Cancels whatever the engine waits for once `seconds` have gone by, and remembers that it
// had to: a guard so that a wait that never ends fails the test instead of hanging it.
struct HangGuard
{
    QTimer timer;
    bool fired = false;
    HangGuard(ClsKairon& k, int seconds)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this, &k] {
            fired = true;
            k.SetCancel(1);
        });
        timer.start(seconds * 1000);
    }
};

} // namespace

// Replies a host must not take for success, against the simulated collector on real
// carriers: a status without a count, frames that are not readings, gateways, device 3 of
// the length-prefixed family, a line that babbles without end, and the other family.
class TestSimulatedBadReplies : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_now = std::make_unique<FixedNow>(QDateTime(QDate(2024, 3, 15), QTime(8, 5, 30))); }
    void cleanup() { m_now.reset(); }

    // The reply to "A" is spoilt on all three attempts: there is no count to pull against,
    // and the collector is not told to start sending.
    void unreadableStatusStartsNothing_data() { PerLink(); }
    void unreadableStatusStartsNothing()
    {
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        OpcionesSim o;
        o.corromperTramas = {1, 2, 3};
        SimSession s(o);
        s.sim.Generar(5);
        QVERIFY(s.Start(link));
        int announced = 0;
        QCOMPARE(s.Download(&announced), -1);
        QCOMPARE(announced, -1);
        QCOMPARE(s.k.RegCount, 0);
        QCOMPARE(s.sim.Colector().NaksRecibidos(), 3);
        QVERIFY(!s.sim.Colector().Comandos().contains("0"));
        QCOMPARE(s.sim.Colector().LecturasEnviadas(), 0);
        QCOMPARE(s.sim.Colector().Lecturas().size(), 5);
        s.k.Record_Process(3);
        // The next download reads the status whole and takes everything.
        QCOMPARE(s.Download(&announced), int(ResultCode::Success));
        QCOMPARE(announced, 5);
        QCOMPARE(s.k.RegCount, 5);
        s.k.Record_Process(3);
    }

    // A model-6 collector holding a frame whose reader digit is not 1 to 4: the frame counts
    // toward the announced number as an error reading, the pull ends, and the good readings
    // are all there.
    void model6NonReadingFrame_data() { PerLink(); }
    void model6NonReadingFrame()
    {
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        OpcionesSim o;
        o.modelo = 6;
        SimSession s(o);
        s.sim.CargarLecturas({LecturaSim{"03150805", "01", "00011"}, LecturaSim{"03150806", "07", "00042"},
                              LecturaSim{"03150807", "04", "00013"}});
        QVERIFY(s.Start(link));
        HangGuard guard(s.k, 60);
        int announced = 0;
        QCOMPARE(s.Download(&announced), int(ResultCode::Success));
        QVERIFY(!guard.fired);
        QCOMPARE(announced, 3);
        QCOMPARE(s.k.RegCount, 3);
        QCOMPARE(s.k.RegCountErr, 1);
        QCOMPARE(s.k.Record_Get(0), QByteArray("0202403150805" "0121" "11"));
        QCOMPARE(s.k.Record_Get(1), QByteArray("1202403150806" "0127" "42")); // what came, marked in error
        QCOMPARE(s.k.Record_Get(2), QByteArray("0202403150807" "0124" "13"));
        s.k.Record_Process(3);
        // The start request and one request after each of the three frames.
        QTRY_COMPARE(s.sim.Colector().Comandos().count("\x01"), 4);
    }

    // A serial line that ends at a gateway: every command that opens the link connects
    // onwards first, so a fresh gateway takes any of them as the first command.
    void gatewayTakesEveryCommand_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("erase") << 0;
        QTest::newRow("clock") << 1;
        QTest::newRow("device number") << 2;
        QTest::newRow("suspend a tag") << 3;
        QTest::newRow("enable all tags") << 4;
        QTest::newRow("alarms") << 5;
    }
    void gatewayTakesEveryCommand()
    {
        QFETCH(int, command);
        OpcionesSim o;
        o.modelo = 2;
        o.pasarela = true;
        SimSession s(o);
        s.sim.Generar(3);
        s.sim.Colector().CargarAlarmas({"0800"});
#ifdef Q_OS_WIN
        QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        QVERIFY(s.Start(SimSession::Serial, "10.0.0.5"));
        const ColectorSim& c = s.sim.Colector();
        switch (command) {
        case 0:
            QCOMPARE(s.k.Record_Process(4), int(ResultCode::Success));
            QTRY_COMPARE(c.Borrados(), 1);
            break;
        case 1:
            QCOMPARE(s.k.SetDateTime("20240101", 2, "1230"), ResultCode::Success);
            QTRY_COMPARE(c.Reloj(), QDateTime(QDate(2024, 1, 1), QTime(12, 30)));
            break;
        case 2:
            QCOMPARE(s.k.SetClockNumber("4"), ResultCode::Success);
            QTRY_COMPARE(c.Id(), QByteArray("4"));
            break;
        case 3:
            QCOMPARE(s.k.Card_Process(8, "12345"), ResultCode::Success);
            QTRY_VERIFY(c.Suspendidas().contains("12345"));
            break;
        case 4:
            QCOMPARE(s.k.SetLocked(2), ResultCode::Success);
            QTRY_COMPARE(c.ModoBloqueo(), 2);
            break;
        default:
            QCOMPARE(s.k.Alarm_Process(1), ResultCode::Success);
            QCOMPARE(s.k.Alarm_Process(2), ResultCode::Success);
            QCOMPARE(s.k.AlarmCount, 1);
            s.k.Alarm_Process(3);
            break;
        }
        QCOMPARE(c.Conexiones(), 1);
    }

    // Device number 3 is the address byte 0x03 in every model-6 frame; a short reply still
    // ends where its LEN says, so clock and erase work as for any other device.
    void model6Device3_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<bool>("erase");
        for (int link = 0; link < 3; ++link) {
            QTest::addRow("%s, clock", kLinks[link]) << link << false;
            QTest::addRow("%s, erase", kLinks[link]) << link << true;
        }
    }
    void model6Device3()
    {
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        QFETCH(bool, erase);
        OpcionesSim o;
        o.modelo = 6;
        o.id = "3";
        SimSession s(o);
        s.sim.Generar(4);
        QVERIFY(s.Start(link));
        if (erase) {
            QCOMPARE(s.k.Record_Process(4), int(ResultCode::Success));
            QVERIFY(s.sim.Colector().Lecturas().isEmpty());
        } else {
            QCOMPARE(s.k.SetDateTime("20240101", 2, "1230"), ResultCode::Success);
            QCOMPARE(s.sim.Colector().Reloj(), QDateTime(QDate(2024, 1, 1), QTime(12, 30)));
        }
        QCOMPARE(s.sim.Colector().NaksRecibidos(), 0);
    }

    // A collector that never sends a frame but keeps sending noise: the noise acknowledges
    // nothing, each attempt ends at its timeout however long the noise goes on, and the
    // download fails with nothing started.
    void babblingCollector_data() { PerLink(); }
    void babblingCollector()
    {
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        OpcionesSim o;
        o.silencioso = true;
        o.ruidoMs = 50;
        SimSession s(o);
        s.sim.Generar(5);
        QVERIFY(s.Start(link));
        HangGuard guard(s.k, 60);
        QCOMPARE(s.k.Record_Process(1), int(ResultCode::Failure));
        QCOMPARE(s.k.LastResult(), ResultCode::Failure);
        QVERIFY2(!guard.fired, "the status waited for the noise to end");
        QVERIFY(!s.sim.Colector().Comandos().contains("0"));
        QCOMPARE(s.sim.Colector().Comandos().count("A"), 2); // both attempts, each cut at its timeout
        s.k.Record_Process(3);
    }

    // A collector of the other family does not answer, and nothing in it changes.
    void otherFamilyIsNotAnswered_data()
    {
        QTest::addColumn<int>("hostModel");
        QTest::addColumn<int>("collectorModel");
        QTest::addColumn<int>("eraseResult");
        QTest::newRow("addressed host, length-prefixed collector") << 0 << 6 << int(ResultCode::Failure);
        QTest::newRow("length-prefixed host, addressed collector") << 6 << 0 << int(ResultCode::Stopped);
        QTest::newRow("short-header host, addressed collector") << 2 << 0 << int(ResultCode::Failure);
    }
    void otherFamilyIsNotAnswered()
    {
        QFETCH(int, hostModel);
        QFETCH(int, collectorModel);
        QFETCH(int, eraseResult);
        OpcionesSim o;
        o.modelo = collectorModel;
        SimSession s(o);
        s.sim.Generar(3);
        QVERIFY(s.Start(SimSession::Tcp));
        s.k.SetTimeRecorder("1", qint16(hostModel), "COM1", "9600", "", 1, "127.0.0.1", SimSession::Tcp, 0, s.port, 2);
        QVERIFY(s.k.Status_Get().isEmpty());
        QCOMPARE(int(s.k.Record_Process(4)), eraseResult);
        const ColectorSim& c = s.sim.Colector();
        QCOMPARE(c.Lecturas().size(), 3);
        QCOMPARE(c.Borrados(), 0);
        QCOMPARE(c.DesfaseSegundos(), 0);
        QCOMPARE(c.TramasEnviadas(), 0);
    }

private:
    std::unique_ptr<FixedNow> m_now;
};

QTEST_GUILESS_MAIN(TestSimulatedBadReplies)
#include "TestSimulatedBadReplies.moc"

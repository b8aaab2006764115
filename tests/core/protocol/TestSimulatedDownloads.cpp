/*
 * Runs status requests and downloads between the engine, reached as s.k, and a simulated
 * collector, reached as s.sim, over a pseudo-terminal, UDP and TCP. A test puts the misbehaviour
 * it wants into an OpcionesSim, builds a SimSession from it and loads the readings, then calls
 * Start before its first command. Return codes, record counts and decoded records show the
 * outcome, with the current time pinned around each test.
 */
#include "SimSession.h"
#include "TestSupport.h"

#include <QTest>
#include <QTimer>

using TestSupport::FixedNow;

namespace {
// Builds n readings that differ only in the last field, numbered from 1 and padded to seven
// digits. Index 1 gives "0000002", so the end of a record tells which reading it came from.
QList<LecturaSim> Readings(int n)
{
    QList<LecturaSim> out;
    for (int i = 0; i < n; ++i)
        out << LecturaSim{"03150805", "01", QByteArray::number(i + 1).rightJustified(7, '0')};
    return out;
}
} // namespace

// Downloads from the simulated collector when its line misbehaves: garbage, odd datagrams,
// a link dropped halfway, and more readings than a 16-bit counter holds.
class TestSimulatedDownloads : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every data row. Readings carry month, day, hour and minute but no
    // year, so the 2024 in the expected records depends on this pinned time.
    void init() { m_now = std::make_unique<FixedNow>(QDateTime(QDate(2024, 3, 15), QTime(8, 5, 30))); }
    void cleanup() { m_now.reset(); }

    void garbageBeforeEveryFrame_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<int>("model");
        QTest::newRow("pty, addressed") << 0 << 0;
        QTest::newRow("udp, short header") << 1 << 2;
        QTest::newRow("tcp, addressed") << 2 << 3;
    }
    void garbageBeforeEveryFrame()
    {
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        QFETCH(int, model);
        OpcionesSim o;
        o.modelo = model;
        // The length is explicit because the first byte is zero, where a plain C string would end.
        // 0x15 and 0x03 are the NAK and ETX control values, so this noise can look like protocol.
        o.basura = QByteArray("\x00\xFFZ\x15\x03", 5);
        SimSession s(o);
        s.sim.CargarLecturas(Readings(3));
        QVERIFY(s.Start(link));
        QCOMPARE(s.k.Status_Get().size(), 36);
        QCOMPARE(s.Download(), int(ResultCode::Success));
        QCOMPARE(s.k.RegCount, 3);
        QCOMPARE(s.k.RegCountErr, 0);
    }

    void udpDatagramShapes_data()
    {
        QTest::addColumn<int>("split");
        QTest::addColumn<bool>("merge");
        QTest::addColumn<int>("model");
        QTest::newRow("frames split in 3-byte datagrams") << 3 << false << 0;
        QTest::newRow("frames split in single bytes") << 1 << false << 6;
        QTest::newRow("ACK and frame in one datagram") << 0 << true << 0;
        QTest::newRow("model 6, merged") << 0 << true << 6;
    }
    void udpDatagramShapes()
    {
        QFETCH(int, split);
        QFETCH(bool, merge);
        QFETCH(int, model);
        OpcionesSim o;
        o.modelo = model;
        o.partirUdp = split;
        o.juntarUdp = merge;
        SimSession s(o);
        s.sim.CargarLecturas(Readings(3));
        QVERIFY(s.Start(SimSession::Udp));
        QCOMPARE(s.k.Status_Get().size(), 36);
        QCOMPARE(s.Download(), int(ResultCode::Success));
        QCOMPARE(s.k.RegCount, 3);
        QVERIFY(s.k.Record_Get(2).endsWith("3"));
    }

    void tcpPeerDropsInTheMiddleOfADownload()
    {
        OpcionesSim o;
        o.cortarTras = 2;
        SimSession s(o);
        s.sim.CargarLecturas(Readings(5));
        QVERIFY(s.Start(SimSession::Tcp));
        int announced = 0;
        QCOMPARE(s.Download(&announced), int(ResultCode::Stopped));
        QCOMPARE(announced, 5);
        QCOMPARE(s.k.RegCount, 2); // what arrived is kept, and the failure is reported
        // Index 1 is the second reading: 0, date 20240315, time 0805, device 01, reader 0, then 1
        // from "01" and 2 from "0000002" without its zeros.
        QCOMPARE(s.k.Record_Get(1), QByteArray("02024031508050101" "2"));
        s.k.Record_Process(3);

        // The next command connects again; nothing was erased.
        s.sim.Colector().Opciones().cortarTras = -1;
        QCOMPARE(s.k.Status_Get().mid(29, 5), QByteArray("00005"));
    }

    void serialLineDropsInTheMiddleOfADownload()
    {
        OpcionesSim o;
        o.cortarTras = 2;
        SimSession s(o);
        s.sim.CargarLecturas(Readings(5));
#ifdef Q_OS_WIN
        QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        QVERIFY(s.Start(SimSession::Serial));
        QCOMPARE(s.Download(), int(ResultCode::Stopped));
        QCOMPARE(s.k.RegCount, 2);
        s.k.Record_Process(3);
    }

    void downloadBeyond32767OverTcp()
    {
        OpcionesSim o;
        SimSession s(o);
        const int total = 32800;
        s.sim.CargarLecturas(Readings(total));
        QVERIFY(s.Start(SimSession::Tcp));
        int announced = 0;
        QCOMPARE(s.Download(&announced), int(ResultCode::Success));
        QCOMPARE(announced, total);
        QCOMPARE(s.k.RegCount, total);
        // Indexes start at zero, so 32767 is reading 32768, the first number a signed 16-bit
        // integer cannot hold.
        QCOMPARE(s.k.Record_Get(32767), QByteArray("02024031508050101" "32768"));
        QCOMPARE(s.k.Record_Get(total - 1), QByteArray("02024031508050101" "32800"));
        s.k.Record_Process(3);
    }

private:
    std::unique_ptr<FixedNow> m_now;
};

QTEST_GUILESS_MAIN(TestSimulatedDownloads)
#include "TestSimulatedDownloads.moc"

/*
 * Provokes refusals, silence, bad checksums, cancels and broken connections, and checks both ends:
 * the code the engine returns and the state the simulated collector is left in. Tests that use
 * SimSession set the fault in OpcionesSim before building it, and some change it through
 * Colector().Opciones() while the session runs. One test replaces the simulator with a bare TCP
 * server, and another drives the serial port members directly. Checks on the collector often poll,
 * because its side of an exchange may finish after the engine's call has returned.
 */
#include "SimSession.h"
#include "TestSupport.h"

#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using TestSupport::FixedNow;

namespace {
// The index is the link number that perLink puts in each row and the tests hand to Start, so the
// order matters: 0 must stay the pseudo-terminal, which the Windows skips test for.
const char* kLinks[] = {"pty", "udp", "tcp"};

QList<LecturaSim> Readings(int n)
{
    QList<LecturaSim> out;
    for (int i = 0; i < n; ++i)
        out << LecturaSim{"03150805", "01", QByteArray::number(i + 1).rightJustified(7, '0')};
    return out;
}
} // namespace

// The faults a collector or its line can show, against the simulated collector on real
// carriers: the engine gives the documented codes, keeps its timeouts and loses nothing.
class TestSimulatedFaults : public QObject
{
    Q_OBJECT

    static void perLink()
    {
        // This helper stands outside the slots section, so Qt Test does not run it as a test. The
        // _data slots call it to get one row per link.
        QTest::addColumn<int>("link");
        for (int link = 0; link < 3; ++link) QTest::newRow(kLinks[link]) << link;
    }

private slots:
    void init() { m_now = std::make_unique<FixedNow>(QDateTime(QDate(2024, 3, 15), QTime(8, 5, 30))); }
    void cleanup() { m_now.reset(); }

    void nakToEveryCommand()
    {
        OpcionesSim o;
        o.responderNak = true;
        SimSession s(o);
        QVERIFY(s.Start(SimSession::Tcp));
        QCOMPARE(s.k.SetClockNumber("7"), ResultCode::Failure);
        // No id was set in the options, so "1" is the starting value, and the refused "7" has not
        // replaced it.
        QCOMPARE(s.sim.Colector().Id(), QByteArray("1"));
    }

    // The collector refuses the first frame with NAK and then goes quiet: the host resends
    // only after the timeout, and gives up after the second attempt.
    void nakThenSilence_data() { perLink(); }
    void nakThenSilence()
    {
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        OpcionesSim o;
        o.responderNak = true;
        SimSession s(o);
        int frames = 0;
        // The handler runs inside the simulator's signal and changes the live options, so the
        // silence begins with the first command received. It also counts the second attempt, which
        // gets no answer but must still arrive.
        QObject::connect(&s.sim, &Simulador::comandoRecibido, [&] {
            ++frames;
            s.sim.Colector().Opciones().silencioso = true;
        });
        QVERIFY(s.Start(link));
        QCOMPARE(s.k.SetClockNumber("7"), ResultCode::Failure);
        QTRY_COMPARE(frames, 2);
        QCOMPARE(s.sim.Colector().Id(), QByteArray("1"));
    }

    void checksumErrorThenGoodFrame_data() { perLink(); }
    void checksumErrorThenGoodFrame()
    {
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        OpcionesSim o;
        o.corromperTramas = {1}; // the reply to "A"
        SimSession s(o);
        QVERIFY(s.Start(link));
        QCOMPARE(s.k.Status_Get().size(), 36);
        // One NAK from the host was enough to get the frame again, and the status above is
        // complete.
        QCOMPARE(s.sim.Colector().NaksRecibidos(), 1);
    }

    void threeBadChecksumsLoseTheHalf()
    {
        OpcionesSim o;
        o.corromperTramas = {1, 2, 3};
        SimSession s(o);
        QVERIFY(s.Start(SimSession::Tcp));
        const QByteArray status = s.k.Status_Get();
        QVERIFY(status.size() != 36); // the display reports a communication error
        QCOMPARE(s.sim.Colector().NaksRecibidos(), 3);
        // Nor is a download counted from such a status.
        const int sent = s.sim.Colector().TramasEnviadas();
        // Frame numbers run on through the whole session, so the next faults are placed relative
        // to the count so far. If 5 frames had been sent, 6, 7 and 8 would be spoiled, which uses
        // up the three tries again.
        s.sim.Colector().Opciones().corromperTramas = {sent + 1, sent + 2, sent + 3};
        // The result is a reading count when all goes well, so failure needs a value no count can
        // have: -1, not 0, which would pass for an empty collector.
        QCOMPARE(s.k.Record_Process(1), -1);
        s.k.Record_Process(3);
    }

    // Device number 3 puts the byte 0x03 at position 3 of every frame, and the second
    // status reply echoes command 0x03 at position 4: both are data, not the frame's end.
    void lengthPrefixedEtxInsideData_data() { perLink(); }
    void lengthPrefixedEtxInsideData()
    {
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        OpcionesSim o;
        o.modelo = 6;
        o.id = "3";
        SimSession s(o);
        s.sim.CargarLecturas(Readings(2));
        QVERIFY(s.Start(link));
        const QByteArray status = s.k.Status_Get();
        QCOMPARE(status.size(), 36);
        QCOMPARE(status.mid(29, 5), QByteArray("00002"));
        QCOMPARE(s.Download(), int(ResultCode::Success));
        // Second reading from device 3: 0, 20240315, 0805, device 03, reader 2 as model 6 reports
        // it, then 1 from "01" and 2 from "0000002".
        QCOMPARE(s.k.Record_Get(1), QByteArray("020240315080503212"));
    }

    void cancelDuringAWaitAndRefusalAfterwards_data() { perLink(); }
    void cancelDuringAWaitAndRefusalAfterwards()
    {
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        OpcionesSim o;
        o.silencioso = true;
        SimSession s(o);
        QVERIFY(s.Start(link));
        s.k.SetTimeOut(30); // only the cancel ends this wait
        // The timer can fire only if Status_Get keeps the event loop running while it waits, so
        // the cancel arrives from inside the call being cancelled.
        QTimer::singleShot(300, [&] { s.k.SetCancel(1); });
        QVERIFY(s.k.Status_Get().isEmpty());
        QCOMPARE(s.k.LastResult(), ResultCode::Stopped);

        // The count is taken before two commands that must be refused while the cancel is still
        // set. The short wait further down gives a frame sent by mistake time to reach the
        // simulator before the counts are compared.
        const int commands = int(s.sim.Colector().Comandos().size());
        QCOMPARE(s.k.SetClockNumber("7"), ResultCode::Stopped);
        QCOMPARE(s.k.Record_Process(4), int(ResultCode::Stopped));
        QTest::qWait(50);
        QCOMPARE(int(s.sim.Colector().Comandos().size()), commands);

        // The cancel stays in force until it is cleared here; without this the next command would
        // be refused with Stopped as well.
        s.k.SetCancel(0);
        s.k.SetTimeOut(1);
        s.sim.Colector().Opciones().silencioso = false;
        QCOMPARE(s.k.SetClockNumber("7"), ResultCode::Success);
        QTRY_COMPARE(s.sim.Colector().Id(), QByteArray("7"));
    }

    void udpPrefixIsAdoptedAndAcknowledged()
    {
        OpcionesSim o;
        o.prefijoUdp = 0x7E;
        SimSession s(o);
        QVERIFY(s.Start(SimSession::Udp));
        QCOMPARE(s.k.Status_Get().size(), 36);
        QCOMPARE(s.sim.UltimoPrefijoRecibido(), 0x7E);
        // The status is fetched in two halves, "A" and "B", and the host acknowledges the reply to
        // each.
        QVERIFY(s.sim.AcusesRecibidos() >= 2);
    }

    void gatewayBeforeTheCollector()
    {
        OpcionesSim o;
        o.pasarela = true;
        SimSession s(o);
#ifdef Q_OS_WIN
        QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        QVERIFY(s.Start(SimSession::Serial, "10.0.0.5"));
        QCOMPARE(s.k.Status_Get().size(), 36);
        QCOMPARE(s.sim.Colector().Conexiones(), 1);
    }

    void gatewayThatDoesNotAnswer()
    {
        OpcionesSim o;
        o.silencioso = true;
        o.pasarela = true;
        SimSession s(o);
#ifdef Q_OS_WIN
        QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        QVERIFY(s.Start(SimSession::Serial, "10.0.0.5"));
        QVERIFY(s.k.Status_Get().isEmpty());
        QCOMPARE(s.k.LastResult(), ResultCode::Stopped);
    }

    void tcpPeerClosesInTheMiddleOfAFrame()
    {
        QTcpServer server;
        // Port 0 lets the system pick a free port, which is read back with serverPort() when the
        // recorder is set up.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket* peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                peer->readAll();
                // The literal is split on purpose: a hex escape takes every hex digit that
                // follows, so "\x02A0315" would be read as one oversized character instead of 0x02
                // and the text A0315.
                peer->write("\x06\x02" "A0315"); // ACK, then half a reply
                peer->flush();
                peer->disconnectFromHost();
            });
        });
        ClsKairon k;
        k.SetTimeOut(1);
        k.SetTimeRecorder("1", 0, "COM1", "9600", "", 1, "127.0.0.1", 2, 0, server.serverPort(), 2);
        QVERIFY(k.Status_Get().isEmpty());
        QCOMPARE(k.LastResult(), ResultCode::Failure); // "B" found nobody to acknowledge it
    }

    void commandsActedOn()
    {
        OpcionesSim o;
        o.modelo = 4;
        SimSession s(o);
        QVERIFY(s.Start(SimSession::Tcp));
        QCOMPARE(s.k.Card_Process(7, "12345"), ResultCode::Success);
        QCOMPARE(s.sim.Colector().VentanaA(), QByteArray("\xFF" "00002359"));
        QCOMPARE(s.sim.Colector().Programa(), QByteArray("02"));
        QCOMPARE(s.k.SetLocked(1), ResultCode::Success);
        QTRY_COMPARE(s.sim.Colector().ModoBloqueo(), 1);
        QCOMPARE(s.k.SetLocked(0), ResultCode::Success);
        QTRY_COMPARE(s.sim.Colector().ModoBloqueo(), 0);
        QCOMPARE(s.k.SetCache(150), ResultCode::Success);
        // The collector ends up with 99 although 150 was asked for, and the call still reports
        // Success: the value is limited, not refused.
        QTRY_COMPARE(s.sim.Colector().Cache(), 99);
        QCOMPARE(s.k.ResetNorvel(), ResultCode::Success);
        QTRY_COMPARE(s.sim.Colector().Reinicios(), 1);
        QCOMPARE(s.k.SetClockNumber("9"), ResultCode::Success);
        QTRY_COMPARE(s.sim.Colector().Id(), QByteArray("9"));
    }

    // The serial port members act on the port at once, whatever link is selected.
    void directSerialMembers()
    {
        OpcionesSim o;
        SimSession s(o);
        QVERIFY(s.Start(SimSession::Tcp));
#ifdef Q_OS_WIN
        QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        const QString pty = s.sim.AbrirPty();
        QVERIFY(!pty.isEmpty());
        // Maps port number 3 to the pseudo-terminal's path, and other numbers to an empty name. It
        // must be in place before the port is opened below.
        s.k.SetPortResolver([pty](int n) { return n == 3 ? pty : QString(); });
        s.k.FCommCommPort(3);
        s.k.FCommSettings("19200,n,8,1");
        s.k.FCommPortOpen(true);
        QVERIFY(s.k.FCommPortOpen());
        s.k.FCommInputLen(0);
        // The bytes are 0x02, the text R1A, 0x03 and 0x23, which equals the XOR of the five before
        // it.
        s.k.FCommSend(QByteArray::fromHex("025231410323")); // status, first half
        QByteArray reply;
        // The reply can arrive in pieces, so each poll appends what has come in so far. The macro
        // may evaluate the expression again after it has succeeded, which does no harm because
        // reply only grows.
        QTRY_VERIFY((reply += s.k.FCommReceive()).size() >= 19);
        QCOMPARE(reply.left(2), QByteArray("\x06\x02"));
        s.k.FCommRxBufferCount(0);
        QVERIFY(s.k.FCommReceive().isEmpty());
        s.k.fcommclosePort();
        QVERIFY(!s.k.FCommPortOpen());
    }

    void alarmsAreRead()
    {
        OpcionesSim o;
        SimSession s(o);
        s.sim.Colector().CargarAlarmas({"0800", "1230"});
        QVERIFY(s.Start(SimSession::Tcp));
        QCOMPARE(s.k.Alarm_Process(1), ResultCode::Success);
        // The work is done in the condition: each call with 2 steps through the alarms until the
        // result is no longer Success. The limit of 34 keeps the loop from running on if that
        // never happens.
        while (s.k.Alarm_Process(2) == ResultCode::Success && s.k.AlarmCount < 34) {
        }
        QCOMPARE(s.k.AlarmCount, 2);
        QVERIFY(s.k.Alarm_Get(1).contains("1230"));
        s.k.Alarm_Process(3);
    }

private:
    std::unique_ptr<FixedNow> m_now;
};

QTEST_GUILESS_MAIN(TestSimulatedFaults)
#include "TestSimulatedFaults.moc"

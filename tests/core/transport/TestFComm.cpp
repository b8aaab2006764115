/*
 * Runs a serial link end to end without hardware: init opens a pseudo-terminal pair for each test,
 * Resolve maps port 1 to the slave path, and the tests read and write raw bytes on the master to
 * see what the link sent or took in. The link has to be given its resolver and its settings before
 * it is opened. cleanup closes the master, so a test that closes it earlier has to leave m_master
 * at -1. Further tests cover opens that fail, the settings text and a port that disappears in
 * mid-session.
 */
#include "transport/CPL_Physical.h"
#include "transport/FComm.h"
#include "transport/ResultCode.h"

#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// The serial carrier over a pseudo-terminal: the test holds the master side, the link opens
// the slave through the COMn resolver.
class TestFComm : public QObject
{
    Q_OBJECT

    int m_master = -1;
    QString m_slave;

    // Polls in steps of 20 ms for at most 100 rounds, so bytes that do not come cost about two
    // seconds and give a short result instead of a hang. The result can also be longer than asked,
    // since one read takes up to 256 waiting bytes.
    QByteArray MasterReads(int expected)
    {
        QByteArray got;
        for (int i = 0; i < 100 && got.size() < expected; ++i) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char buf[256];
                const ssize_t n = ::read(m_master, buf, sizeof buf);
                if (n > 0) got.append(buf, int(n));
            }
        }
        return got;
    }
    void MasterWrites(const QByteArray& bytes) { QCOMPARE(::write(m_master, bytes.constData(), bytes.size()), ssize_t(bytes.size())); }

    void Resolve(FComm& comm)
    {
        // Copied into a local so that the lambda holds the path itself and does not reach back
        // into the fixture through this.
        const QString slave = m_slave;
        comm.SetPortResolver([slave](int n) { return n == 1 ? slave : QStringLiteral("/dev/quento-no-such-port%1").arg(n); });
    }

private slots:
    void init()
    {
        int slave = -1;
        char name[256] = {};
        QCOMPARE(::openpty(&m_master, &slave, name, nullptr, nullptr), 0);
        // Raw mode keeps the terminal from waiting for a newline, echoing or translating control
        // bytes. In the usual line mode an input such as 06 80 ff 41, which has no newline, would
        // be held back from the reader.
        termios t{};
        ::tcgetattr(m_master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_master, TCSANOW, &t);
        ::close(slave); // the link opens its own
        m_slave = QString::fromLocal8Bit(name);
    }
    void cleanup()
    {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }

    void defaultDevice()
    {
        QCOMPARE(FComm::DefaultDevice(1), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(FComm::DefaultDevice(12), QStringLiteral("/dev/ttyS11"));
    }

    void bytesBothWays()
    {
        CPL_Physical link;
        Resolve(link.Comm());
        // The spaces are deliberate: the speed has to come out as 9600 and the blank phone as
        // empty, which makes this a direct line and not a modem line.
        link.Select(LinkSettings{.Port = "COM1", .Speed = " 9600 ", .Phone = " "});
        QCOMPARE(link.Comm().mPuerto(), qint16(1));
        QCOMPARE(link.Comm().mVelocidad(), QByteArray("9600"));
        QVERIFY(link.Comm().mTelefono().isEmpty());
        QCOMPARE(link.PL_Open(), ResultCode::Success);
        QVERIFY(link.Comm().PortOpen());

        const QByteArray frame = QByteArray::fromHex("025231410323ff80");
        QVERIFY(link.PL_SendBuffer(frame));
        QCOMPARE(MasterReads(8).toHex(), frame.toHex());

        MasterWrites(QByteArray::fromHex("0680ff41"));
        // The bytes cross the pseudo-terminal asynchronously, so the count is retried while events
        // are processed.
        QTRY_COMPARE(link.PL_IsData(), 4);
        // The input length sets how much one PL_GetBuff takes: with 1 it takes 06 and leaves three
        // of the four bytes, with 0 it takes whatever is waiting.
        link.PL_SetInputLen(1);
        QCOMPARE(link.PL_GetBuff().toHex(), QByteArray("06"));
        QCOMPARE(link.PL_IsData(), 3);
        link.PL_SetInputLen(0);
        QCOMPARE(link.PL_GetBuff().toHex(), QByteArray("80ff41"));

        MasterWrites("stale");
        QTRY_COMPARE(link.PL_IsData(), 5);
        link.PL_ClearRXBuf();
        QCOMPARE(link.PL_IsData(), 0);

        // Already open: the open leaves it as it is.
        QCOMPARE(link.PL_Open(), ResultCode::Success);
        QCOMPARE(link.PL_Close(), ResultCode::Success);
        QVERIFY(!link.Comm().PortOpen());
        // On a closed link the calls answer with zero, empty and false, so callers need no check
        // of their own before them.
        QCOMPARE(link.PL_IsData(), 0);
        QVERIFY(link.PL_GetBuff().isEmpty());
        QVERIFY(!link.PL_SendBuffer("x"));
    }

    void openFailures_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("speed");
        QTest::newRow("port 0 (no digits in the name)") << 0 << QByteArray("9600");
        QTest::newRow("missing device") << 2 << QByteArray("9600");
        // The two speed rows use port 1, which resolves to a real slave, so the speed alone can
        // make the open fail.
        QTest::newRow("speed not a number") << 1 << QByteArray("fast");
        QTest::newRow("speed empty") << 1 << QByteArray("");
    }
    void openFailures()
    {
        QFETCH(int, port);
        QFETCH(QByteArray, speed);
        FComm comm;
        Resolve(comm);
        comm.SetPort("", qint16(port), speed);
        QCOMPARE(comm.OpenPort(), ResultCode::Failure);
        QVERIFY(!comm.PortOpen());
    }

    void modemLine()
    {
        FComm comm;
        Resolve(comm);
        // The phone number is what makes this a modem line: OpenPort then expects a port that is
        // already open, though the same port and speed would do for a direct line.
        comm.SetPort("5551234", 1, "9600");
        // Not opened here, and querying CTS on a closed port is an error.
        QCOMPARE(comm.OpenPort(), ResultCode::Failure);
        QVERIFY(!comm.PortOpen());

        // Opened by someone else: a pty has no modem lines, so asking for CTS is an error
        // of the port, not a missing carrier.
        comm.SetCommPort(1);
        QVERIFY(comm.SetPortOpen(true));
        QCOMPARE(comm.OpenPort(), ResultCode::Failure);
        comm.ClosePort(); // a modem line is not closed by the link
        QVERIFY(comm.PortOpen());
    }

    void settings_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("accepted");
        // The parts are speed, parity, data bits and stop bits. The parity letter passes in either
        // case (n, E), and four parts are expected, so a bare 9600 is refused. The port is not
        // opened for this check.
        QTest::newRow("9600,n,8,1") << QByteArray("9600,n,8,1") << true;
        QTest::newRow("19200,E,7,2") << QByteArray("19200,E,7,2") << true;
        QTest::newRow("1200,o,8,1.5") << QByteArray("1200,o,8,1.5") << true;
        QTest::newRow("parity x") << QByteArray("9600,x,8,1") << false;
        QTest::newRow("9 data bits") << QByteArray("9600,n,9,1") << false;
        QTest::newRow("speed only") << QByteArray("9600") << false;
        QTest::newRow("zero speed") << QByteArray("0,n,8,1") << false;
    }
    void settings()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, accepted);
        FComm comm;
        QCOMPARE(comm.SetSettings(settings), accepted);
    }

    // The adapter is pulled out (here: the master side goes away) in the middle of a session.
    void vanishingPort()
    {
        CPL_Physical link;
        Resolve(link.Comm());
        link.Select(LinkSettings{.Port = "COM1", .Speed = "9600"});
        QCOMPARE(link.PL_Open(), ResultCode::Success);
        ::close(m_master);
        // Keeps cleanup from closing the same descriptor number twice; by then it could belong to
        // another open file.
        m_master = -1;
        // The hang-up is noticed while events are processed, hence the retry. After it the link
        // behaves like one closed on purpose, and PL_Close still reports success.
        QTRY_VERIFY(!link.Comm().PortOpen());
        QCOMPARE(link.PL_IsData(), 0);
        QVERIFY(link.PL_GetBuff().isEmpty());
        QVERIFY(!link.PL_SendBuffer("x"));
        QCOMPARE(link.PL_Close(), ResultCode::Success);
    }
};

QTEST_GUILESS_MAIN(TestFComm)
#include "TestFComm.moc"

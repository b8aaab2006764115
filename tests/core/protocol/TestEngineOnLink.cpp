/*
 * Exercises FrameEngine directly, without the command layer, by attaching it to a FakeLink and
 * comparing the returned frame or result with the bytes the link recorded. The receive rows queue
 * all their input before the call, while the send tests rely on the link's reply to each write.
 * Each test builds its own link and engine, and those that do I/O call Attach first, because it
 * supplies both the link and the frame family that later calls use.
 */
#include "FakeLink.h"
#include "TestSupport.h"
#include "protocol/DeviceCommands.h"
#include "protocol/FrameEngine.h"

#include <QTest>

using TestSupport::Hex;

// The frame engine alone over a scripted link: what goes out for what comes in.
class TestEngineOnLink : public QObject
{
    Q_OBJECT

private slots:
    // A reply as the collector sends it, in one piece: what the engine returns, and the
    // control bytes it answers with.
    void receive_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<QByteArray>("incoming");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<int>("result");
        // Families and results travel as int, and receive() casts the family back; QFETCH must
        // name the same type as addColumn.
        const int plain = int(FrameFamily::Addressed), lp = int(FrameFamily::LengthPrefixed);
        const QByteArray good = PlainFrame::Build("01031508050004711");
        QTest::newRow("good frame") << plain << good << good << Hex("06") << int(ResultCode::Success);
        QTest::newRow("junk before STX") << plain << Hex("41 00 15") + good << good << Hex("06")
                                         << int(ResultCode::Success);
        // The checksum is the XOR from STX through ETX: 02^41^03 is 0x40, so the trailing 00 is
        // refused with NAK (15), and the good frame behind it earns the ACK (06).
        QTest::newRow("bad checksum, then good") << plain << Hex("02 41 03 00") + good << good << Hex("15 06")
                                                 << int(ResultCode::Success);
        // The third refusal is still answered with NAK, then the receive gives up with Failure.
        QTest::newRow("three bad checksums") << plain << Hex("02 41 03 00 02 41 03 00 02 41 03 00") << QByteArray()
                                             << Hex("15 15 15") << int(ResultCode::Failure);
        // No ETX turns up before the length limit, so the receive stops without sending a NAK.
        QTest::newRow("too long") << plain << Hex("02") + QByteArray(60, 'x') << QByteArray() << QByteArray()
                                  << int(ResultCode::Stopped);
        // LEN 7 counts STX through ETX, so the 0x03 bytes in third and fourth place are data and
        // only the seventh byte ends the frame.
        QTest::newRow("model 6, ETX inside") << lp << Hex("02 07 03 03 30 30 03 06") << Hex("02 07 03 03 30 30 03 06")
                                             << Hex("06") << int(ResultCode::Success);
        // LEN says six but the ETX is the fifth byte, and the 0x30 after it is not the XOR so far
        // (0x02). The whole damaged frame costs one NAK, and the next is read from its own STX.
        QTest::newRow("model 6, LEN past ETX, then good")
            << lp << Hex("02 06 01 04 03 30 36") + Hex("02 05 01 04 03 01") << Hex("02 05 01 04 03 01") << Hex("15 06")
            << int(ResultCode::Success);
        // Here a NAK ahead of STX ends the receive, whereas the addressed family skips it as junk.
        QTest::newRow("model 6, NAK") << lp << Hex("15") << QByteArray() << QByteArray() << int(ResultCode::Stopped);
    }
    void receive()
    {
        QFETCH(int, family);
        QFETCH(QByteArray, incoming);
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, answers);
        QFETCH(int, result);
        FakeLink link;
        link.inputLen = 1;
        link.incoming = incoming;
        FrameEngine e;
        e.TimeoutSeconds = 1;
        e.Attach(link, FrameFamily(family));
        QCOMPARE(e.ReceiveFrame().toHex(' '), frame.toHex(' '));
        QCOMPARE(int(e.Result), result);
        QCOMPARE(link.sent.join().toHex(' '), answers.toHex(' '));
    }

    void sendWaitsForItsAck()
    {
        FakeLink link;
        FrameEngine e;
        e.TimeoutSeconds = 1;
        e.Attach(link, FrameFamily::Addressed);
        QCOMPARE(e.SendFrame(Hex("02 52 31 41 03 23")), ResultCode::Success);
        QCOMPARE(link.sent, QList<QByteArray>{Hex("02 52 31 41 03 23")});
        QCOMPARE(link.inputLen, qint16(1));
        // Nothing that cannot be framed goes out.
        QCOMPARE(e.SendFrame(QByteArray()), ResultCode::Failure);
        QCOMPARE(link.sent.size(), 1);
    }

    void sendWithoutAckTriesTwiceThenFails()
    {
        FakeLink link;
        link.respond = [](const QByteArray&, int) { return QByteArray(); };
        FrameEngine e;
        e.TimeoutSeconds = 1;
        e.Attach(link, FrameFamily::Addressed);
        QCOMPARE(e.SendFrame(Hex("02 52 31 41 03 23")), ResultCode::Failure);
        QCOMPARE(link.sent.size(), 2);
        // With a one-second timeout, 950 ms leaves a little slack for timer jitter while still
        // ruling out an immediate resend.
        QVERIFY(link.sentAtMs.at(1) - link.sentAtMs.at(0) >= 950);
        // Model 6 is not acknowledged: the frame goes out once and counts as sent.
        link.sent.clear();
        e.Attach(link, FrameFamily::LengthPrefixed);
        QCOMPARE(e.SendFrame(Hex("02 05 01 04 03 01")), ResultCode::Success);
        QCOMPARE(link.sent.size(), 1);
    }

    void pendingCancelSendsNothing()
    {
        FakeLink link;
        FrameEngine e;
        e.Attach(link, FrameFamily::Addressed);
        e.Cancel = 1;
        QCOMPARE(e.SendFrame(Hex("02 52 31 41 03 23")), ResultCode::Stopped);
        // ReceiveFrame returns only bytes, so a stop shows as an empty array and the reason has to
        // be read from Result.
        QVERIFY(e.ReceiveFrame().isEmpty());
        QCOMPARE(e.Result, ResultCode::Stopped);
        QVERIFY(link.sent.isEmpty());
    }

    void exchangeLimit()
    {
        FrameEngine e;
        e.TimeoutSeconds = 5;
        // Three attempts of 5 s plus 2 s give 17 s; a negative timeout counts as zero, leaving
        // just the 2 s.
        QCOMPARE(e.ExchangeLimit(), std::chrono::milliseconds(17000)); // three attempts and a margin
        e.TimeoutSeconds = -1;
        QCOMPARE(e.ExchangeLimit(), std::chrono::milliseconds(2000));
    }

    // The gateway's text and its "OK".
    void rawText()
    {
        FakeLink link;
        link.respond = [](const QByteArray& sent, int) { return sent.startsWith("connect") ? QByteArray("OK\r\n") : QByteArray(); };
        FrameEngine e;
        e.TimeoutSeconds = 1;
        e.Attach(link, FrameFamily::Addressed);
        // The closing NUL is appended as its own array because a string literal's terminator is
        // not copied into a QByteArray.
        QCOMPARE(e.SendRawText("connect\t10.0.0.9\t23" + QByteArray(1, '\0')), ResultCode::Success);
        // Four is the length of "OK\r\n"; a framed send leaves 1 here instead.
        QCOMPARE(link.inputLen, qint16(4));
    }
};

QTEST_GUILESS_MAIN(TestEngineOnLink)
#include "TestEngineOnLink.moc"

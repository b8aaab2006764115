#include "ScriptSupport.h"
#include "TestSupport.h"

#include <QLoggingCategory>
#include <QTest>
#include <QTimer>

using TestSupport::Hex;

// Frames on the wire, acknowledgements, retries, the reply checks and cancel, driven through
// public commands against a scripted collector.
class TestFrameEngine : public QObject
{
    Q_OBJECT

private slots:
    void checksum_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("worked frame") << Hex("02 52 31 41 03") << 0x23;
        QTest::newRow("single byte") << Hex("7f") << 0x7f;
        QTest::newRow("high bytes") << Hex("ff 80 01") << 0x7e;
        QTest::newRow("empty is no frame") << QByteArray() << 0;
    }
    void checksum()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        QCOMPARE(int(ClsKairon::L_CheckORex(text)), expected);
    }

    // The first frame of a status query is each family's "status, first half".
    void firstStatusFrame_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("addressed") << 0 << QByteArray("1") << Hex("02 52 31 41 03 23");
        QTest::newRow("addressed, letter id") << 3 << QByteArray("A") << Hex("02 52 41 41 03 53");
        QTest::newRow("unknown model is addressed") << 9 << QByteArray("1") << Hex("02 52 31 41 03 23");
        QTest::newRow("short header") << 2 << QByteArray("1") << Hex("02 45 31 41 03 34");
        QTest::newRow("short header ignores id") << 2 << QByteArray("7") << Hex("02 45 31 41 03 34");
        QTest::newRow("length-prefixed") << 6 << QByteArray("1") << Hex("02 05 01 04 03 01");
        QTest::newRow("length-prefixed, id 12") << 6 << QByteArray("12") << Hex("02 05 0c 04 03 0c");
        QTest::newRow("length-prefixed, id 255") << 6 << QByteArray("255") << Hex("02 05 ff 04 03 ff");
        QTest::newRow("length-prefixed, letter id") << 6 << QByteArray("A") << Hex("02 05 00 04 03 00");
    }
    void firstStatusFrame()
    {
        QFETCH(int, model);
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, wire);
        FakeLink link;
        link.respond = [](const QByteArray&, int) { return QByteArray(); }; // silent after the first frame
        ClsKairon k(link);
        Select(k, qint16(model), id);
        QTimer::singleShot(50, [&] { k.SetCancel(1); }); // no need to sit out the timeouts
        k.Status_Get();
        QVERIFY(!link.sent.isEmpty());
        QCOMPARE(link.sent.first().toHex(' '), wire.toHex(' '));
        QCOMPARE(link.inputLen, qint16(1));
    }

    void lengthPrefixedRefusesWhatItCannotFrame()
    {
        FakeLink link;
        ClsKairon k(link);
        Select(k, 6, "256");
        QVERIFY(k.Status_Get().isEmpty());
        QCOMPARE(k.LastResult(), ResultCode::Failure);
        QVERIFY(link.sent.isEmpty());

        Select(k, 6, "1");
        // LEN is one byte: a command text of 251 bytes fits, 252 does not.
        QCOMPARE(k.Alarm_Process(4, QByteArray(250, 'x')), ResultCode::Success);
        QCOMPARE(quint8(link.sent.last().at(1)), quint8(255));
        link.sent.clear();
        QCOMPARE(k.Alarm_Process(4, QByteArray(251, 'x')), ResultCode::Failure);
        QVERIFY(link.sent.isEmpty());
    }

    void lengthPrefixedDoesNotWaitForAck()
    {
        FakeLink link;
        link.respond = [](const QByteArray&, int) { return QByteArray(); };
        ClsKairon k(link);
        Select(k, 6);
        QCOMPARE(k.Card_Process(8, "12345"), ResultCode::Success);
        QCOMPARE(link.Frames().size(), 1);
    }

    void nakThenSilence()
    {
        FakeLink link;
        link.respond = [](const QByteArray&, int i) { return i == 0 ? QByteArray("\x15") : QByteArray(); };
        ClsKairon k(link);
        Select(k, 0);
        QCOMPARE(k.SetClockNumber("2"), ResultCode::Failure);
        QCOMPARE(link.Frames().size(), 2);
        QCOMPARE(link.Frames().at(0), link.Frames().at(1));
        // NAK is not a reason to resend at once: the second attempt follows the timeout.
        QVERIFY2(link.sentAtMs.at(1) - link.sentAtMs.at(0) >= 950, "resent before the timeout");
        QCOMPARE(link.closes, 1);
    }

    // After our frame, an ACK acknowledges it wherever it comes: after stray bytes, after a
    // NAK, after the line's echo of the frame, in one piece with them or after them; what
    // else comes is skipped. Bytes never move the attempt's time-out: a line that never stops
    // talking and never sends an ACK still ends after two attempts, each on its own time-out.
    void ackCountsWhereverItComes_data()
    {
        QTest::addColumn<QByteArray>("answer"); // what the collector sends to each frame ("F": our frame's echo)
        QTest::addColumn<QByteArray>("stream"); // what the line sends every 10 ms, without end
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("frames");
        QTest::newRow("ACK alone") << Hex("06") << QByteArray() << int(ResultCode::Success) << 1;
        QTest::newRow("NAK, then ACK") << Hex("15 06") << QByteArray() << int(ResultCode::Success) << 1;
        QTest::newRow("one NUL, then ACK") << Hex("00 06") << QByteArray() << int(ResultCode::Success) << 1;
        QTest::newRow("junk, then ACK") << Hex("41 15 00 06") << QByteArray() << int(ResultCode::Success) << 1;
        QTest::newRow("ACK, then junk") << Hex("06 41") << QByteArray() << int(ResultCode::Success) << 1;
        QTest::newRow("the frame's echo, then ACK") << QByteArray("F\x06") << QByteArray() << int(ResultCode::Success) << 1;
        QTest::newRow("the frame's echo alone") << QByteArray("F") << QByteArray() << int(ResultCode::Failure) << 2;
        QTest::newRow("NAK alone") << Hex("15") << QByteArray() << int(ResultCode::Failure) << 2;
        QTest::newRow("endless junk without ACK") << QByteArray() << Hex("3f 15 00") << int(ResultCode::Failure) << 2;
        QTest::newRow("ACK, then endless junk") << Hex("06") << Hex("3f") << int(ResultCode::Success) << 1;
    }
    void ackCountsWhereverItComes()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, stream);
        QFETCH(int, result);
        QFETCH(int, frames);
        FakeLink link;
        link.respond = [answer](const QByteArray& sent, int) {
            if (!sent.startsWith('\x02')) return QByteArray();
            QByteArray out = answer;
            if (out.startsWith('F')) out.replace(0, 1, sent);
            return out;
        };
        ClsKairon k(link);
        Select(k, 0);
        // Far more babble than two attempts take: the command must not wait for its end.
        int fed = 0;
        const int lastFeed = 800;
        QTimer babble;
        QObject::connect(&babble, &QTimer::timeout, [&] {
            if (fed < lastFeed) link.incoming += stream, ++fed;
        });
        if (!stream.isEmpty()) {
            link.incoming += stream;
            babble.start(10);
        }
        QCOMPARE(int(k.SetClockNumber("2")), result);
        QCOMPARE(link.Frames().size(), frames);
        QVERIFY2(stream.isEmpty() || fed < lastFeed, "the command waited for the babble to end");
        if (frames == 2) {
            // The frame is not resent into the babble at once: the second attempt follows
            // the first one's timeout.
            QVERIFY2(link.sentAtMs.at(1) - link.sentAtMs.at(0) >= 950, "resent before the timeout");
        }
        // The next command is not refused: nothing is left pending.
        babble.stop();
        link.respond = [](const QByteArray&, int) { return QByteArray("\x06"); };
        QCOMPARE(k.SetClockNumber("2"), ResultCode::Success);
    }

    // A line that echoes: the frame's checksum byte may be an ACK's value, and the echo of the
    // ACK we sent for the last reply may come back after the next frame went out. Neither is
    // the collector's ACK: on a line seen to echo, only an ACK after the frame's echo counts.
    void echoIsNoAcknowledgement_data()
    {
        QTest::addColumn<bool>("collectorAcks"); // whether the collector answers the frame that ends in 0x06
        QTest::addColumn<int>("result");
        QTest::newRow("acknowledged") << true << int(ResultCode::Success);
        QTest::newRow("not acknowledged") << false << int(ResultCode::Failure);
    }
    void echoIsNoAcknowledgement()
    {
        QFETCH(bool, collectorAcks);
        QFETCH(int, result);
        // The device-number command whose frame ends in 0x06.
        QByteArray number;
        for (int c = '0'; c <= 'z' && number.isEmpty(); ++c) {
            const QByteArray f = FakeLink::Frame("R1R" + QByteArray(1, char(c)));
            if (f.back() == '\x06') number = QByteArray(1, char(c));
        }
        QVERIFY(!number.isEmpty());
        const QByteArray statusA = FakeLink::Frame("240315080530501"), statusB = FakeLink::Frame("240301000000042");
        FakeLink link;
        QByteArray echoOfAck; // the echo of our last ACK, late: it comes after the next frame
        link.respond = [&](const QByteArray& sent, int) -> QByteArray {
            if (!sent.startsWith('\x02')) {
                echoOfAck = sent;
                return {};
            }
            QByteArray out = echoOfAck + sent;
            echoOfAck.clear();
            const QByteArray c = Command(sent);
            if (c == "A") return out + "\x06" + statusA;
            if (c == "B") return out + "\x06" + statusB;
            return collectorAcks ? out + "\x06" : out;
        };
        ClsKairon k(link);
        Select(k, 0);
        QCOMPARE(k.Status_Get(), statusA + statusB); // the line shows that it echoes
        QCOMPARE(int(k.SetClockNumber(number)), result);
    }

    // After the ACK of a command that has a reply, bytes before the reply's STX are skipped,
    // as they are before any reply frame.
    void junkBetweenAckAndReplyIsSkipped()
    {
        FakeLink link;
        const QByteArray a = FakeLink::Frame("240315080530501"), b = FakeLink::Frame("240301000000042");
        link.respond = [&](const QByteArray& sent, int) {
            const QByteArray c = Command(sent);
            return c == "A" ? "\x06??" + a : c == "B" ? "\x06" + b : QByteArray();
        };
        ClsKairon k(link);
        Select(k, 0);
        QCOMPARE(k.Status_Get(), a + b);
    }

    // Replies are taken through the alarm reading, which is one receive per call.
    void receive_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QByteArray>("after89");   // what follows the ACK of "89"
        QTest::addColumn<QByteArray>("afterNak");  // what the collector sends on each NAK
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("naks");

        const QByteArray good = FakeLink::Frame("0103150805");
        QByteArray bad = good;
        bad[bad.size() - 1] = char(bad.back() ^ 0x01);
        QTest::newRow("good frame") << 0 << good << QByteArray() << int(ResultCode::Success) << good << 0;
        QTest::newRow("bytes before STX are skipped")
            << 0 << QByteArray("\x15\x06zz") + good << QByteArray() << int(ResultCode::Success) << good << 0;
        QTest::newRow("bad checksum, then a good frame") << 0 << bad << good << int(ResultCode::Success) << good << 1;
        QTest::newRow("three bad checksums") << 0 << bad << bad << int(ResultCode::Failure) << QByteArray() << 3;
        QTest::newRow("no STX within the timeout") << 0 << QByteArray("abc") << QByteArray()
                                                  << int(ResultCode::Stopped) << QByteArray() << 0;
        QTest::newRow("frame cut short") << 0 << good.left(6) << QByteArray() << int(ResultCode::Stopped)
                                         << QByteArray() << 0;
        QTest::newRow("checksum missing") << 0 << good.chopped(1) << QByteArray() << int(ResultCode::Stopped)
                                          << QByteArray() << 0;
        QTest::newRow("longer than 49 bytes") << 0 << "\x02" + QByteArray(60, '1') << QByteArray()
                                              << int(ResultCode::Stopped) << QByteArray() << 0;
        const QByteArray max = FakeLink::Frame(QByteArray(47, '7'));
        QTest::newRow("exactly 50 bytes") << 0 << max << QByteArray() << int(ResultCode::Success) << max << 0;
        QTest::newRow("one byte too many") << 0 << FakeLink::Frame(QByteArray(48, '7')) << QByteArray()
                                           << int(ResultCode::Stopped) << QByteArray() << 0;

        // Length-prefixed: LEN 10 counts STX to ETX; the 0x03 at position 4 is data.
        const QByteArray m6 = FakeLink::Frame(Hex("0a 01 03 41 42 43 44 45"));
        QTest::newRow("model 6, ETX inside the data") << 6 << m6 << QByteArray() << int(ResultCode::Success) << m6 << 0;
        QTest::newRow("model 6, NAK before STX") << 6 << QByteArray("\x15") + m6 << QByteArray()
                                                 << int(ResultCode::Stopped) << QByteArray() << 0;
        // An ETX-valued byte at LEN-2 or LEN-1 ends the frame only when the checksum after it
        // checks: in a 5-byte reply from device 3 the address is 0x03, and in a 6-byte one the
        // byte before the ETX is 0x03 too.
        const QByteArray device3 = FakeLink::Frame(Hex("05 03 05"));
        QTest::newRow("model 6, address 3 is not the end")
            << 6 << device3 << QByteArray() << int(ResultCode::Success) << device3 << 0;
        const QByteArray late = FakeLink::Frame(Hex("06 01 03 03"));
        QTest::newRow("model 6, ETX just before the end is data")
            << 6 << late << QByteArray() << int(ResultCode::Success) << late << 0;
        // The reply ends at an ETX from LEN-2 on: a LEN that counts one or two bytes more (or
        // fewer) than the frame has is read all the same.
        const QByteArray longer1 = FakeLink::Frame(Hex("0a 01 41 42 43 44 45"));
        QTest::newRow("model 6, LEN one more") << 6 << longer1 << QByteArray() << int(ResultCode::Success) << longer1 << 0;
        const QByteArray longer2 = FakeLink::Frame(Hex("0b 01 41 42 43 44 45"));
        QTest::newRow("model 6, LEN two more") << 6 << longer2 << QByteArray() << int(ResultCode::Success) << longer2 << 0;
        const QByteArray shorter = FakeLink::Frame(Hex("04 01 05 44"));
        QTest::newRow("model 6, LEN two fewer") << 6 << shorter << QByteArray() << int(ResultCode::Success) << shorter << 0;
        // A damaged frame from a collector whose LEN counts two more: its ETX comes before
        // where LEN says and its checksum does not check; the line then goes quiet, so that ETX
        // was the end after all, and the frame is answered with NAK.
        QByteArray damaged = longer2;
        damaged[damaged.size() - 1] = char(damaged.back() ^ 0x01);
        QTest::newRow("model 6, LEN two more, bad checksum, then a good frame")
            << 6 << damaged << longer2 << int(ResultCode::Success) << longer2 << 1;
        // Three bytes more than the frame has: the ETX comes too early to end it.
        const QByteArray tooLong = FakeLink::Frame(Hex("0c 01 41 42 43 44 45"));
        QTest::newRow("model 6, LEN three more") << 6 << tooLong << QByteArray() << int(ResultCode::Stopped)
                                                 << QByteArray() << 0;
        QTest::newRow("other models skip NAK before STX")
            << 0 << QByteArray("\x15") + good << QByteArray() << int(ResultCode::Success) << good << 0;
    }
    void receive()
    {
        QFETCH(int, model);
        QFETCH(QByteArray, after89);
        QFETCH(QByteArray, afterNak);
        QFETCH(int, result);
        QFETCH(QByteArray, frame);
        QFETCH(int, naks);

        FakeLink link;
        link.respond = [&](const QByteArray& s, int) -> QByteArray {
            if (s.startsWith('\x02')) return (model == 6 ? QByteArray() : QByteArray("\x06")) + after89;
            if (s == "\x15") return afterNak;
            return {};
        };
        ClsKairon k(link);
        Select(k, qint16(model));
        QCOMPARE(k.Alarm_Process(1), ResultCode::Success);
        QCOMPARE(int(k.Alarm_Process(2)), result);
        QCOMPARE(k.AlarmCount, frame.isEmpty() ? 0 : 1);
        QCOMPARE(k.Alarm_Get(0).toHex(' '), frame.toHex(' '));
        QCOMPARE(link.Count('\x15'), naks);
        QCOMPARE(link.Count('\x06'), frame.isEmpty() ? 0 : 1);
        if (!frame.isEmpty()) QCOMPARE(link.sent.last(), QByteArray("\x06"));
        QCOMPARE(int(k.Alarm_Process(3)), result);
        QCOMPARE(link.closes, 1);
    }

    // Stray bytes before STX do not move the reply deadline: a line full of noise still
    // ends the receive after one timeout.
    void floodOfStrayBytesKeepsTheReplyTimeout()
    {
        FakeLink link;
        ClsKairon k(link);
        Select(k, 0);
        QCOMPARE(k.Alarm_Process(1), ResultCode::Success);
        int fed = 0;
        QTimer flood;
        QObject::connect(&flood, &QTimer::timeout, [&] {
            if (fed < 40) link.incoming += QByteArray(5, 'z'), ++fed;
        });
        flood.start(100); // four seconds of noise
        QCOMPARE(k.Alarm_Process(2), ResultCode::Stopped);
        QVERIFY2(fed < 40, "the receive waited for the noise to end");
    }

    void cancelDuringWaitAndRefusalAfterwards()
    {
        FakeLink link;
        link.respond = [](const QByteArray&, int) { return QByteArray(); };
        ClsKairon k(link);
        Select(k, 0);
        k.SetTimeOut(30); // only the cancel can end this wait
        QTimer::singleShot(200, [&] { k.SetCancel(1); });
        QCOMPARE(k.SetClockNumber("2"), ResultCode::Stopped);
        QCOMPARE(link.Frames().size(), 1);
        QVERIFY(k.CancelPending());

        const int opens = link.opens;
        QCOMPARE(k.SetClockNumber("2"), ResultCode::Stopped);
        QCOMPARE(k.SetDateTime("20240315", 6, "0805"), ResultCode::Stopped);
        QCOMPARE(k.SetCache(5), ResultCode::Stopped);
        QCOMPARE(k.Card_Process(8, "12345"), ResultCode::Stopped);
        QCOMPARE(k.Record_Process(1), int(ResultCode::Stopped));
        QCOMPARE(k.Record_Process(4), int(ResultCode::Stopped));
        QVERIFY(k.Status_Get().isEmpty());
        QCOMPARE(k.LastResult(), ResultCode::Stopped);
        QCOMPARE(link.opens, opens);
        QCOMPARE(link.Frames().size(), 1);

        k.SetCancel(0);
        link.respond = FakeLink().respond;
        k.SetTimeOut(1);
        QCOMPARE(k.SetClockNumber("2"), ResultCode::Success);

        k.SetCancel(1);
        Select(k, 0); // a new selection clears the request too
        QVERIFY(!k.CancelPending());
        QCOMPARE(k.SetClockNumber("2"), ResultCode::Success);
    }

    // A handler that runs during a wait must not start a second exchange on the same link.
    void noSecondOperationDuringAWait()
    {
        FakeLink link;
        link.respond = [](const QByteArray&, int) { return QByteArray(); };
        ClsKairon k(link);
        Select(k, 0);
        qint16 nested = 0;
        QByteArray nestedStatus = "not run";
        int nestedSelect = 0;
        QTimer::singleShot(100, [&] {
            nested = k.SetClockNumber("9");
            nestedStatus = k.Status_Get();
            nestedSelect = k.SetTimeRecorder("2", 6, "COM2", "9600", "", 1, "", 0, 0, 0, 0);
            link.incoming += "\x06";
        });
        QCOMPARE(k.SetClockNumber("2"), ResultCode::Success);
        QCOMPARE(nested, ResultCode::Failure);
        QVERIFY(nestedStatus.isEmpty());
        QCOMPARE(nestedSelect, int(ResultCode::Failure));
        QCOMPARE(Commands(link), (QList<QByteArray>{"R2"}));
        QCOMPARE(k.Model(), qint16(0));
        // Afterwards the engine takes commands again.
        link.respond = FakeLink().respond;
        QCOMPARE(k.SetClockNumber("3"), ResultCode::Success);
    }

    void framesAreLoggedInHex()
    {
        static QStringList lines;
        lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("quento.protocol.debug=true"));
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& c, const QString& m) {
            if (QByteArray(c.category) == "quento.protocol") lines << m;
        });
        FakeLink link;
        link.respond = [](const QByteArray& s, int) -> QByteArray {
            return s.startsWith('\x02') ? "\x06" + FakeLink::Frame("AL") : QByteArray();
        };
        ClsKairon k(link);
        Select(k, 0);
        k.Alarm_Process(1);
        k.Alarm_Process(2);
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY2(lines.contains("tx 02 52 31 38 39 03 63"), qPrintable(lines.join('|')));
        QVERIFY(lines.contains("rx ACK"));
        QVERIFY(lines.contains("rx 02 41 4c 03 0c"));
        QVERIFY(lines.contains("tx ACK"));

        // Off by default: nothing is formatted for a category nobody reads.
        lines.clear();
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { lines << m; });
        k.Alarm_Process(1);
        qInstallMessageHandler(previous);
        QVERIFY(lines.isEmpty());
    }

    void cancelDuringReceive()
    {
        FakeLink link;
        ClsKairon k(link);
        Select(k, 0);
        k.SetTimeOut(30);
        QCOMPARE(k.Alarm_Process(1), ResultCode::Success);
        QTimer::singleShot(200, [&] { k.SetCancel(1); });
        QCOMPARE(k.Alarm_Process(2), ResultCode::Stopped);
        QCOMPARE(k.AlarmCount, 0);
    }

    void cancelDuringNakPause()
    {
        FakeLink link;
        const QByteArray bad = Hex("02 41 03 00");
        link.respond = [&](const QByteArray& s, int) -> QByteArray {
            if (s.startsWith('\x02')) return QByteArray("\x06") + bad;
            return s == "\x15" ? bad : QByteArray();
        };
        ClsKairon k(link);
        Select(k, 0);
        QCOMPARE(k.Alarm_Process(1), ResultCode::Success);
        QTimer::singleShot(250, [&] { k.SetCancel(1); }); // inside the half-second pause
        k.Alarm_Process(2);
        QCOMPARE(link.Count('\x15'), 1); // no further attempt once the pause saw the cancel
    }
};

QTEST_GUILESS_MAIN(TestFrameEngine)
#include "TestFrameEngine.moc"

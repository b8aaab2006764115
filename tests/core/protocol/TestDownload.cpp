/*
 * Follows the reading download of ClsKairon through Record_Process against a scripted collector.
 * Operation 1 asks for the status, starts the stream and returns the announced count, operation 2
 * pulls one reading per call, operation 3 closes the link and operation 4 erases. Collector keeps
 * the position in the stream, so the order in which the engine sends its start request and ACKs
 * decides which reading it gets. The tests then check the stored records, the RegCount and
 * RegCountErr counters and the link traffic, for good streams as well as silent, damaged and
 * cancelled ones.
 */
#include "ScriptSupport.h"
#include "ScriptedCollector.h"
#include "TestSupport.h"

#include <QTest>

#include <functional>

using TestSupport::FixedNow;
using TestSupport::Hex;

using namespace ScriptedCollector;

// The reading download: announced count, frames to RawReadings, the year, the counters.
class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    // More readings than a 16-bit counter holds: none may go missing.
    void downloadBeyond32767()
    {
        // The frames carry month and day but no year, so the engine takes it from the clock.
        // Fixing the clock in June 2024 makes 0315 come out as 2024 whenever the test runs.
        FixedNow now(QDateTime(QDate(2024, 6, 10), QTime(12, 0)));
        const int total = 32800;
        Collector c;
        c.announced = total;
        c.readings = total;
        c.reading = [](int i) {
            // Reader 01, date 0315, time 0805 and a seven-digit tag that numbers the readings from
            // 1, so a lost or repeated one would shift the tags checked below.
            return FakeLink::Frame("0103150805" + QByteArray::number(i + 1).rightJustified(7, '0'));
        };
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) { return c.Respond(s); };
        ClsKairon k(link);
        Select(k, 0);
        // The return value is a count on success and a negative code otherwise, so it must be
        // checked before it is used as a loop limit.
        const int announced = k.Record_Process(1);
        QCOMPARE(announced, total);
        int r = ResultCode::Success;
        while (k.RegCount < announced && r == ResultCode::Success) r = k.Record_Process(2);
        QCOMPARE(r, int(ResultCode::Success));
        QCOMPARE(k.RegCount, total);
        QCOMPARE(k.RegCountErr, 0);
        // The record reads as 0, year 2024, 0315, 0805, device 01, reader 01 and the tag without
        // its leading zeros: "0000001" becomes "1".
        QCOMPARE(k.Record_Get(0), QByteArray("02024031508050101" "1"));
        // Position 32767 holds reading 32768, the first whose count no longer fits in a signed
        // 16-bit number.
        QCOMPARE(k.Record_Get(32767), QByteArray("02024031508050101" "32768"));
        QCOMPARE(k.Record_Get(total - 1), QByteArray("02024031508050101" "32800"));
        k.Record_Process(3);
    }

    void openingAnnouncesTheCount()
    {
        Collector c;
        c.announced = 0;
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) { return c.Respond(s); };
        ClsKairon k(link);
        Select(k, 0);
        // A leftover from an earlier download; operation 1 has to reset it even when nothing is
        // announced.
        k.RegCount = 9;
        QCOMPARE(k.Record_Process(1), 0);
        QCOMPARE(k.RegCount, 0);
        // The start command "0" is sent even for a count of 0, and the link stays open, so
        // operation 3 is needed after an empty download too.
        QCOMPARE(Commands(link), (QList<QByteArray>{"A", "B", "0"}));
        QCOMPARE(link.opens, 2);  // once for the status, once for the download
        QCOMPARE(link.closes, 1); // the download keeps the link open
        k.Record_Process(3);
        QCOMPARE(link.closes, 2);
    }

    void sentraTakesTheDeviceNumberFromTheStatus()
    {
        FixedNow now(QDateTime(QDate(2024, 6, 10), QTime(12, 0)));
        Collector c;
        c.model = 2;
        c.id = "7";
        c.announced = 1;
        c.readings = 1;
        c.reading = [](int) { return FakeLink::Frame("01031508050004711"); };
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) { return c.Respond(s); };
        ClsKairon k(link);
        // Selected as device 1 while the status answers as device 7. The record below holds 07
        // after the time, so the number in the status wins over the configured one.
        Select(k, 2, "1");
        QCOMPARE(k.Record_Process(1), 1);
        QCOMPARE(k.Record_Process(2), int(ResultCode::Success));
        QCOMPARE(k.Record_Get(0), QByteArray("020240315080507014711"));
    }

    // Without a count the download gives -1 and does not start: the collector is not asked
    // for its readings, and the link is left closed. A partial status must not announce a
    // count read from the wrong positions, nor a garbled count be taken for 0 readings.
    void statusWithoutACount_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QByteArray>("statusB"); // what follows the ACK of "B" (0x03 on model 6)
        QTest::newRow("second half missing") << 0 << QByteArray();
        QTest::newRow("count with letters")
            << 0 << FakeLink::Frame("1B000001012093" + QByteArray("00A05"));
        // Five blanks have the right width but no digits, and must not pass for a count of 0.
        QTest::newRow("blank count") << 0 << FakeLink::Frame("1B000001012093" + QByteArray("     "));
        QTest::newRow("model 6, second half missing") << 6 << QByteArray();
        QTest::newRow("model 6, count with letters") << 6 << FakeLink::Frame(Hex("0a 01") + "X0x12Z");
    }
    void statusWithoutACount()
    {
        QFETCH(int, model);
        QFETCH(QByteArray, statusB);
        Collector c;
        c.model = model;
        c.announced = 3;
        c.readings = 3;
        c.reading = [](int) { return FakeLink::Frame("01031508050004711"); };
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) {
            const QByteArray second = model == 6 ? QByteArray("\x03") : QByteArray("B");
            // Only the second status half is replaced; everything else goes to the normal script.
            // Command gives an empty array for a one-byte ACK, so control bytes take the normal
            // path as well.
            if (Command(s) != second) return c.Respond(s);
            // Model 6 sends its reply frame without an ACK in front, so an empty status there
            // means complete silence, while on model 0 the ACK still arrives.
            return (model == 6 ? QByteArray() : QByteArray("\x06")) + statusB;
        };
        ClsKairon k(link);
        Select(k, qint16(model));
        k.RegCount = 9;
        QCOMPARE(k.Record_Process(1), -1);
        QCOMPARE(k.RegCount, 0);
        // Neither "0" nor 0x01 follows the two status requests, which shows that the stream was
        // not started.
        const QList<QByteArray> status = model == 6 ? QList<QByteArray>{"\x04", "\x03"} : QList<QByteArray>{"A", "B"};
        QCOMPARE(Commands(link), status);
        QCOMPARE(link.opens, link.closes);
        k.Record_Process(3);
    }

    void unacknowledgedStatusStopsTheDownload()
    {
        FakeLink link;
        link.respond = [](const QByteArray&, int) { return QByteArray(); };
        ClsKairon k(link);
        Select(k, 0);
        // A status request that is not acknowledged after two attempts gives Failure, as opposed
        // to the -1 for a status that was acknowledged but holds no usable count.
        QCOMPARE(k.Record_Process(1), int(ResultCode::Failure));
        QCOMPARE(Commands(link), (QList<QByteArray>{"A", "A"}));
    }

    void openFailureAfterStatus()
    {
        Collector c;
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) { return c.Respond(s); };
        ClsKairon k(link);
        Select(k, 0);
        // Set before operation 1, so the open for the status already fails and no frame goes out.
        // The caller gets Failure and not the open result.
        link.openResult = ResultCode::PortNotOpened;
        QCOMPARE(k.Record_Process(1), int(ResultCode::Failure));
        QVERIFY(link.sent.isEmpty());
    }

    // Five readings are announced but one exists. The second pull finds silence and returns
    // Stopped, which ends a loop that would otherwise wait for a count it cannot reach. Operation
    // 3 still reports Stopped afterwards, so closing does not hide the broken download.
    void missingReadingEndsTheLoop()
    {
        Collector c;
        c.announced = 5;
        c.readings = 1;
        c.reading = [](int) { return FakeLink::Frame("01031508050004711"); };
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) { return c.Respond(s); };
        ClsKairon k(link);
        Select(k, 0);
        QCOMPARE(k.Record_Process(1), 5);
        QCOMPARE(k.Record_Process(2), int(ResultCode::Success));
        QCOMPARE(k.Record_Process(2), int(ResultCode::Stopped));
        QCOMPARE(k.RegCount, 1);
        QCOMPARE(k.Record_Process(3), int(ResultCode::Stopped));
    }

    void corruptReadingEndsTheLoop()
    {
        Collector c;
        c.announced = 2;
        c.readings = 2;
        // The XOR of 02, 30, 31 and 03 is 00, so the check byte 7f is wrong. The script repeats
        // the same frame for each NAK; the engine asks again three times, then gives up without
        // counting the reading.
        c.reading = [](int) { return Hex("02 30 31 03 7f"); };
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) -> QByteArray {
            return s == "\x15" ? Hex("02 30 31 03 7f") : c.Respond(s);
        };
        ClsKairon k(link);
        Select(k, 0);
        QCOMPARE(k.Record_Process(1), 2);
        QCOMPARE(k.Record_Process(2), int(ResultCode::Failure));
        QCOMPARE(k.RegCount, 0);
        QCOMPARE(link.Count('\x15'), 3);
    }

    // A frame without a reader digit is one of the frames the collector counted: it is kept
    // as an error reading with what was received, and the pull still ends at the count.
    void lengthPrefixedNonReadingCountsAsAnError()
    {
        FixedNow now(QDateTime(QDate(2024, 6, 10), QTime(12, 0)));
        Collector c;
        c.model = 6;
        c.announced = 2;
        c.readings = 2;
        c.reading = [](int i) {
            // Both frames differ only in reader and tag: reader 7 is stored as an error and reader
            // 1 as a good reading.
            return i == 0 ? M6Reading('7', '1', "03150805", "00001") : M6Reading('1', '1', "03150805", "00002");
        };
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) { return c.Respond(s); };
        ClsKairon k(link);
        Select(k, 6);
        QCOMPARE(k.Record_Process(1), 2);
        QCOMPARE(k.Record_Process(2), int(ResultCode::Success));
        QCOMPARE(k.RegCount, 1);
        QCOMPARE(k.RegCountErr, 1);
        // The leading 1 marks an error reading, where the good one below has 0. RegCount includes
        // the errors and RegCountErr is the part of it that failed, so after both pulls they stand
        // at 2 and 1.
        QCOMPARE(k.Record_Get(0), QByteArray("1" "2024" "03150805" "0" "1" "27" "1"));
        QCOMPARE(k.Record_Process(2), int(ResultCode::Success));
        QCOMPARE(k.RegCount, 2);
        QCOMPARE(k.RegCountErr, 1);
        QCOMPARE(k.Record_Get(1), QByteArray("0" "2024" "03150805" "0" "1" "21" "2"));
        // Status halves, the start request, then one request after each frame.
        QCOMPARE(Commands(link), (QList<QByteArray>{"\x04", "\x03", "\x01", "\x01", "\x01"}));
        k.Record_Process(3);
    }

    // A reading that did not arrive must not be skipped by asking for the next one.
    void lengthPrefixedSilenceIsNotSuccess()
    {
        Collector c;
        c.model = 6;
        // No readings are set, so the script stays silent after the start request and the empty
        // reading function is never called.
        c.announced = 2;
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) { return c.Respond(s); };
        ClsKairon k(link);
        Select(k, 6);
        QCOMPARE(k.Record_Process(1), 2);
        // Taken after operation 1, so the comparison below shows that the failed pull sent no
        // further 0x01. On this family that request moves the collector on to its next reading.
        const int frames = link.Frames().size();
        QCOMPARE(k.Record_Process(2), int(ResultCode::Stopped));
        QCOMPARE(link.Frames().size(), frames);
    }

    void lengthPrefixedCorruptReadingIsNotSkipped()
    {
        Collector c;
        c.model = 6;
        c.announced = 2;
        c.readings = 2;
        // The length byte 05 fits this six-byte frame, but the XOR of the first five bytes is 34
        // and not 00, so only the check fails. NAKs are not counted as frames, so repeats do not
        // disturb the comparison below.
        c.reading = [](int) { return Hex("02 05 01 31 03 00"); };
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) -> QByteArray {
            return s == "\x15" ? Hex("02 05 01 31 03 00") : c.Respond(s);
        };
        ClsKairon k(link);
        Select(k, 6);
        QCOMPARE(k.Record_Process(1), 2);
        const int frames = link.Frames().size();
        QCOMPARE(k.Record_Process(2), int(ResultCode::Failure));
        QCOMPARE(link.Frames().size(), frames);
    }

    // Silence means different things by family: without an ACK model 0 gives Failure, while model
    // 6, which waits for a reply frame, gives Stopped.
    void erase_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("replies");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("acknowledged") << 0 << true << int(ResultCode::Success) << QByteArray("2");
        QTest::newRow("not acknowledged") << 0 << false << int(ResultCode::Failure) << QByteArray("2");
        QTest::newRow("model 6 with reply") << 6 << true << int(ResultCode::Success) << QByteArray("\x02");
        QTest::newRow("model 6 without reply") << 6 << false << int(ResultCode::Stopped) << QByteArray("\x02");
    }
    void erase()
    {
        QFETCH(int, model);
        QFETCH(bool, replies);
        QFETCH(int, result);
        QFETCH(QByteArray, command);
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) -> QByteArray {
            if (!replies || !s.startsWith('\x02')) return {};
            return model == 6 ? FakeLink::Frame(Hex("05 01 02")) : QByteArray("\x06");
        };
        ClsKairon k(link);
        Select(k, qint16(model));
        QCOMPARE(k.Record_Process(4), result);
        // The first frame is enough, because an unanswered command may be sent again.
        QCOMPARE(Command(link.Frames().first()), command);
        QCOMPARE(link.opens, 1);
        QCOMPARE(link.closes, 1);
    }

    void eraseOpenFailure()
    {
        FakeLink link;
        link.openResult = ResultCode::NoCarrier;
        ClsKairon k(link);
        Select(k, 0);
        // Erasing passes the open result on unchanged, whereas operation 1 turns it into Failure.
        QCOMPARE(k.Record_Process(4), int(ResultCode::NoCarrier));
        QVERIFY(link.sent.isEmpty());
    }

    void pendingCancelTouchesNothing()
    {
        FakeLink link;
        ClsKairon k(link);
        Select(k, 0);
        k.SetCancel(1);
        // The cancel is tested before the operation number, so even the unknown 9 returns Stopped.
        // Operation 3 is held back as well and does not close the link while the cancel is
        // pending.
        for (qint16 op : {1, 2, 3, 4, 9}) QCOMPARE(k.Record_Process(op), int(ResultCode::Stopped));
        QCOMPARE(link.opens, 0);
        QCOMPARE(link.closes, 0);
        QVERIFY(link.sent.isEmpty());
    }

    void otherOperationsReturnTheLastResult()
    {
        FakeLink link;
        ClsKairon k(link);
        Select(k, 0);
        // A new engine starts with Success as its last result, so an unknown operation returns
        // that without touching the link.
        QCOMPARE(k.Record_Process(7), int(ResultCode::Success));
        QVERIFY(link.sent.isEmpty());
        // Positions outside the stored readings give an empty array, both below zero and when
        // nothing has been downloaded.
        QVERIFY(k.Record_Get(-1).isEmpty());
        QVERIFY(k.Record_Get(0).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDownload)
#include "TestDownload.moc"

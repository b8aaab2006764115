/*
 * Runs the control methods of ClsKairon against a FakeLink and compares what reaches the wire with
 * the expected command texts, result codes and open and close counts. A test builds the link,
 * scripts its answers or keeps the default ACK, picks a model through Select, calls the engine and
 * then reads back what the link recorded. Slots ending in _data supply rows, and Qt Test runs the
 * slot of the same name once per row with a new link and engine. Expected texts are what Command
 * leaves after cutting the three header bytes and the two trailing bytes, so framing is mostly
 * checked elsewhere.
 */
#include "ScriptSupport.h"
#include "TestSupport.h"

#include <QTest>

using TestSupport::Hex;

using Texts = QList<QByteArray>;

// The control commands: what each one puts on the wire per model, and its result.
class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    // The same date, 20240315 at 0805, goes to every row, so the texts differ only by model and
    // weekday. Models 0 and 3 send the weekday less one: 6 gives "1" "240315" "5" "0805". Models 4
    // and 5 send it unchanged, giving "1" "240315" "6" "0805".
    void setDateTime_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("weekday");
        QTest::addColumn<Texts>("commands");
        // 15 March 2024 was a Friday (6); 17 March a Sunday (1).
        const QByteArray m0 = "124031550805";
        QTest::newRow("model 0, three times") << 0 << 6 << Texts{m0, m0, m0};
        QTest::newRow("model 3") << 3 << 6 << Texts{m0, m0, m0};
        QTest::newRow("model 4") << 4 << 6 << Texts{"124031560805", "124031560805", "124031560805"};
        QTest::newRow("model 5") << 5 << 6 << Texts{"124031560805", "124031560805", "124031560805"};
        QTest::newRow("model 0, Sunday is 0") << 0 << 1 << Texts{"124031500805", "124031500805", "124031500805"};
        QTest::newRow("model 4, Sunday is 1") << 4 << 1 << Texts{"124031510805", "124031510805", "124031510805"};
        // Model 6 has its own layout: byte 0x05, the weekday, the four-digit year, the time and
        // "00". The literal is split because a hex escape takes in every hex digit that follows,
        // so "\x0562..." would be read as one oversized character.
        QTest::newRow("model 6, once") << 6 << 6 << Texts{"\x05" "620240315080500"};
    }
    void setDateTime()
    {
        QFETCH(int, model);
        QFETCH(int, weekday);
        QFETCH(Texts, commands);
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) -> QByteArray {
            // Bytes that do not start a frame, such as the host's own ACK, get no answer;
            // otherwise the script would reply to acknowledgements. Model 6 expects a reply frame
            // instead of a bare ACK, and its first byte, 05, is the whole frame length of 6 less
            // one.
            if (!s.startsWith('\x02')) return {};
            return model == 6 ? FakeLink::Frame(Hex("05 01 05")) : QByteArray("\x06");
        };
        // The link is declared before the engine, so it is destroyed after it and stays valid for
        // as long as the engine can use it.
        ClsKairon k(link);
        Select(k, qint16(model));
        QCOMPARE(k.SetDateTime("20240315", weekday, "0805"), ResultCode::Success);
        QCOMPARE(Commands(link), commands);
        QCOMPARE(link.opens, 1);
        // Model 6 is left out because it sends its clock command once. The bound is 95 rather than
        // 100 to leave some slack for times recorded in whole milliseconds.
        QCOMPARE(link.closes, 1);
        // The three clock frames are a tenth of a second apart.
        for (int i = 1; i < link.sentAtMs.size() && model != 6; ++i)
            QVERIFY(link.sentAtMs[i] - link.sentAtMs[i - 1] >= 95);
    }

    // Only the last of the three sends decides the result. The lost send is given as a frame
    // number, counting repeats. With 0, frames 0 and 1 are the two attempts of the first send, and
    // frames 2 and 3 are acknowledged, so the call succeeds. With 2, the first two sends pass and
    // frames 2 and 3 are both attempts of the third, so it fails.
    void setDateTimeReportsTheThirdSend_data()
    {
        QTest::addColumn<int>("unacknowledged"); // which of the three sends goes unanswered
        QTest::addColumn<int>("result");
        QTest::newRow("first lost") << 0 << int(ResultCode::Success);
        QTest::newRow("third lost") << 2 << int(ResultCode::Failure);
    }
    void setDateTimeReportsTheThirdSend()
    {
        QFETCH(int, unacknowledged);
        QFETCH(int, result);
        FakeLink link;
        int send = 0;
        link.respond = [&](const QByteArray& s, int) -> QByteArray {
            if (!s.startsWith('\x02')) return {};
            const int which = send++;
            // Both attempts of the lost send stay unanswered.
            if (which == unacknowledged || which == unacknowledged + 1) return {};
            return "\x06";
        };
        ClsKairon k(link);
        Select(k, 0);
        // The cast matches the int column: QCOMPARE needs both sides to have the same type, and
        // the engine returns a narrower one.
        QCOMPARE(int(k.SetDateTime("20240315", 6, "0805")), result);
    }

    // Silence on model 6 gives Stopped, where the acknowledged families give Failure. The link
    // must still be closed on this path.
    void setDateTimeModel6WithoutReply()
    {
        FakeLink link;
        link.respond = [](const QByteArray&, int) { return QByteArray(); };
        ClsKairon k(link);
        Select(k, 6);
        QCOMPARE(k.SetDateTime("20240315", 6, "0805"), ResultCode::Stopped);
        QCOMPARE(link.closes, 1);
    }

    // Each row breaks one rule while the other two arguments stay valid. "2024O315" has the right
    // length but holds a letter O, and "8:05" has four characters like a good time, so a length
    // check alone would let both through. Weekdays run from 1 to 7.
    void setDateTimeRefusesMalformedArguments_data()
    {
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<int>("weekday");
        QTest::addColumn<QByteArray>("time");
        QTest::newRow("short date") << QByteArray("240315") << 6 << QByteArray("0805");
        QTest::newRow("letters in date") << QByteArray("2024O315") << 6 << QByteArray("0805");
        QTest::newRow("weekday 0") << QByteArray("20240315") << 0 << QByteArray("0805");
        QTest::newRow("weekday 8") << QByteArray("20240315") << 8 << QByteArray("0805");
        QTest::newRow("time with colon") << QByteArray("20240315") << 6 << QByteArray("8:05");
        // An ETX inside the text would look like the end of the frame. The literal is split
        // because "\x035" would be read as the single character '5'.
        QTest::newRow("ETX in time") << QByteArray("20240315") << 6 << QByteArray("08\x03" "5");
    }
    void setDateTimeRefusesMalformedArguments()
    {
        QFETCH(QByteArray, date);
        QFETCH(int, weekday);
        QFETCH(QByteArray, time);
        FakeLink link;
        ClsKairon k(link);
        Select(k, 0);
        QCOMPARE(k.SetDateTime(date, weekday, time), ResultCode::Failure);
        QVERIFY(link.sent.isEmpty());
        // Arguments are checked before the link is opened, so a refused call leaves no trace on
        // the line.
        QCOMPARE(link.opens, 0);
    }

    void setClockNumber_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<int>("result");
        QTest::addColumn<Texts>("commands");
        QTest::newRow("digit") << QByteArray("7") << int(ResultCode::Success) << Texts{"R7"};
        QTest::newRow("letter") << QByteArray("b") << int(ResultCode::Success) << Texts{"Rb"};
        QTest::newRow("two characters") << QByteArray("12") << int(ResultCode::Failure) << Texts{};
        // With no number the command would be a bare "R", which is the text SetLocked(0) sends to
        // models 4 and 5.
        QTest::newRow("empty would lock a Norvel") << QByteArray() << int(ResultCode::Failure) << Texts{};
        QTest::newRow("control byte") << QByteArray("\x03") << int(ResultCode::Failure) << Texts{};
    }
    void setClockNumber()
    {
        QFETCH(QByteArray, number);
        QFETCH(int, result);
        QFETCH(Texts, commands);
        FakeLink link;
        ClsKairon k(link);
        Select(k, 0, "3");
        QCOMPARE(int(k.SetClockNumber(number)), result);
        QCOMPARE(Commands(link), commands);
        // Byte 0 is STX, so bytes 1 and 2 are the header letter and the device number the frame is
        // addressed to.
        if (!commands.isEmpty()) QCOMPARE(link.Frames().first().mid(1, 2), QByteArray("R3")); // still the old number
        // The engine keeps its own number even when the change succeeds, so a caller that wants to
        // go on with the renumbered collector has to select it again.
        QCOMPARE(k.DeviceId(), QByteArray("3"));
    }

    // The command is "7" followed by the percentage without padding, so 5 gives "75" and not
    // "705". Values above 99 are cut to 99, which keeps the number to two digits.
    void setCache_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("150 is 99") << 150 << QByteArray("799");
        QTest::newRow("100 is 99") << 100 << QByteArray("799");
        QTest::newRow("99") << 99 << QByteArray("799");
        QTest::newRow("5") << 5 << QByteArray("75");
        QTest::newRow("0") << 0 << QByteArray("70");
    }
    void setCache()
    {
        QFETCH(int, percent);
        QFETCH(QByteArray, command);
        FakeLink link;
        ClsKairon k(link);
        Select(k, 0);
        QCOMPARE(k.SetCache(qint16(percent)), ResultCode::Success);
        QCOMPARE(Commands(link), Texts{command});
        QCOMPARE(link.closes, 1);
    }

    void setCacheClosesAfterFailedOpen()
    {
        FakeLink link;
        link.openResult = ResultCode::PortNotOpened;
        ClsKairon k(link);
        Select(k, 0);
        QCOMPARE(k.SetCache(5), ResultCode::PortNotOpened);
        // Close is called even though the open failed, so a link has to accept a close without a
        // successful open before it.
        QCOMPARE(link.closes, 1);
        QVERIFY(link.sent.isEmpty());
    }

    // Operation 7 enables a card with "5" and its number, and operation 8 suspends it with "4" and
    // its number. On models 4 and 5 enabling takes three commands before the card itself, and the
    // order is part of the check. An unknown operation sends nothing yet returns Success, unlike
    // an unknown mode in SetLocked.
    void cardProcess_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("op");
        QTest::addColumn<Texts>("commands");
        // Built as a separate array because "\xFF" followed directly by "00002359" would be read
        // as one long hex escape. Only model 4 has this byte in its "A" and "B" commands; model 5
        // leaves it out.
        const QByteArray ff(1, char(0xFF));
        QTest::newRow("enable, model 0") << 0 << 7 << Texts{"512345"};
        QTest::newRow("suspend, model 0") << 0 << 8 << Texts{"412345"};
        QTest::newRow("enable, model 4")
            << 4 << 7 << Texts{"P02", "A" + ff + "00002359", "B" + ff + "00002359", "512345AB"};
        QTest::newRow("enable, model 5") << 5 << 7 << Texts{"P02", "A00002359", "B00002359", "512345AB"};
        QTest::newRow("suspend, model 4") << 4 << 8 << Texts{"412345"};
        QTest::newRow("enable, model 6") << 6 << 7 << Texts{"512345"};
        QTest::newRow("other operation sends nothing") << 0 << 9 << Texts{};
    }
    void cardProcess()
    {
        QFETCH(int, model);
        QFETCH(int, op);
        QFETCH(Texts, commands);
        FakeLink link;
        ClsKairon k(link);
        Select(k, qint16(model));
        QCOMPARE(k.Card_Process(qint16(op), "12345"), ResultCode::Success);
        QCOMPARE(Commands(link), commands);
    }

    void cardEnableStopsAtFirstUnacknowledgedStep()
    {
        FakeLink link;
        link.respond = [](const QByteArray&, int) { return QByteArray(); };
        ClsKairon k(link);
        Select(k, 4);
        QCOMPARE(k.Card_Process(7, "12345"), ResultCode::Failure);
        // "P02" appears twice because an unacknowledged command gets a second attempt; after that
        // the "A", "B" and "5" steps are not sent. The extra parentheses keep the preprocessor
        // from splitting the list at its comma.
        QCOMPARE(Commands(link), (Texts{"P02", "P02"}));
        QCOMPARE(link.closes, 1);
    }

    // The result does not depend on an answer here, so Success on model 6 does not prove that the
    // collector received the suspension.
    void cardSuspendModel6NeedsNoAck()
    {
        FakeLink link;
        link.respond = [](const QByteArray&, int) { return QByteArray(); };
        ClsKairon k(link);
        Select(k, 6);
        QCOMPARE(k.Card_Process(8, "12345"), ResultCode::Success);
    }

    void cardRefusesControlBytes()
    {
        FakeLink link;
        ClsKairon k(link);
        Select(k, 0);
        // The number passes through into the frame as text, so an ETX inside it would end the
        // command early. An empty number is refused too, since it would leave the operation digit
        // alone.
        QCOMPARE(k.Card_Process(8, "12\x03" "45"), ResultCode::Failure);
        QCOMPARE(k.Card_Process(7, ""), ResultCode::Failure);
        QVERIFY(link.sent.isEmpty());
    }

    // The command depends on mode and model together: "3" is mode 0 on model 0 but mode 2 on model
    // 4, while mode 0 on models 4 and 5 is "R".
    void setLocked_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("result");
        QTest::addColumn<Texts>("commands");
        QTest::newRow("mode 0, model 0") << 0 << 0 << int(ResultCode::Success) << Texts{"3"};
        QTest::newRow("mode 0, model 4") << 4 << 0 << int(ResultCode::Success) << Texts{"R"};
        QTest::newRow("mode 0, model 5") << 5 << 0 << int(ResultCode::Success) << Texts{"R"};
        QTest::newRow("mode 1") << 0 << 1 << int(ResultCode::Success) << Texts{"6"};
        QTest::newRow("mode 2") << 4 << 2 << int(ResultCode::Success) << Texts{"3"};
        QTest::newRow("mode 3 sends nothing") << 0 << 3 << int(ResultCode::Failure) << Texts{};
    }
    void setLocked()
    {
        QFETCH(int, model);
        QFETCH(int, mode);
        QFETCH(int, result);
        QFETCH(Texts, commands);
        FakeLink link;
        ClsKairon k(link);
        Select(k, qint16(model));
        QCOMPARE(int(k.SetLocked(qint16(mode))), result);
        QCOMPARE(Commands(link), commands);
        // The mode is judged after the link is open, so even the refused mode 3 costs one open and
        // one close.
        QCOMPARE(link.opens, 1);
        QCOMPARE(link.closes, 1);
    }

    // The arguments are valid in every case, so the failure can only come from the open. The first
    // three methods turn any such error into Failure, so their callers cannot tell a closed port
    // from a refused command; the other three pass the open result on.
    void openFailures_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("result");
        QTest::newRow("SetLocked gives -200") << 0 << int(ResultCode::Failure);
        QTest::newRow("ResetSentra gives -200") << 1 << int(ResultCode::Failure);
        QTest::newRow("ResetNorvel gives -200") << 2 << int(ResultCode::Failure);
        QTest::newRow("SetClockNumber gives the open result") << 3 << int(ResultCode::PortNotOpened);
        QTest::newRow("Card_Process gives the open result") << 4 << int(ResultCode::PortNotOpened);
        QTest::newRow("SetDateTime gives the open result") << 5 << int(ResultCode::PortNotOpened);
    }
    void openFailures()
    {
        QFETCH(int, which);
        QFETCH(int, result);
        FakeLink link;
        link.openResult = ResultCode::PortNotOpened;
        ClsKairon k(link);
        Select(k, 0);
        qint16 r = 0;
        switch (which) {
        case 0: r = k.SetLocked(2); break;
        case 1: r = k.ResetSentra(); break;
        case 2: r = k.ResetNorvel(); break;
        case 3: r = k.SetClockNumber("2"); break;
        case 4: r = k.Card_Process(7, "12345"); break;
        default: r = k.SetDateTime("20240315", 6, "0805"); break;
        }
        QCOMPARE(int(r), result);
        QVERIFY(link.sent.isEmpty());
    }

    void resets()
    {
        FakeLink link;
        ClsKairon k(link);
        Select(k, 2);
        QCOMPARE(k.ResetSentra(), ResultCode::Success);
        // The whole frame is compared here because the command is the single byte 0x89. The last
        // byte is the XOR of everything from STX to ETX: 02, 45, 31, 89 and 03 give FC.
        QCOMPARE(link.Frames().last(), Hex("02 45 31 89 03") + char(0x02 ^ 0x45 ^ 0x31 ^ 0x89 ^ 0x03));
        QCOMPARE(k.ResetNorvel(), ResultCode::Success);
        QCOMPARE(Command(link.Frames().last()), QByteArray("C"));
    }

    // The script offers 40 alarm frames, more than the engine keeps: "AL00" comes with the ACK of
    // command "89", then each ACK from the host brings "AL1", "AL2" and so on up to "AL39".
    void alarms()
    {
        FakeLink link;
        int alarmsLeft = 40;
        link.respond = [&](const QByteArray& s, int) -> QByteArray {
            if (s.startsWith('\x02')) return Command(s) == "89" ? "\x06" + FakeLink::Frame("AL00") : QByteArray("\x06");
            if (s == "\x06" && --alarmsLeft > 0) return FakeLink::Frame("AL" + QByteArray::number(40 - alarmsLeft));
            return {};
        };
        ClsKairon k(link);
        Select(k, 0);
        QCOMPARE(k.Alarm_Process(1), ResultCode::Success);
        QCOMPARE(link.clears, 2); // its own clear and the one before the frame
        while (k.Alarm_Process(2) == ResultCode::Success && k.AlarmCount < 50) {
            // Pulling goes on past the 34th alarm to show that the count stops there; this ends
            // the loop once the script has run dry.
            if (k.AlarmCount == 34 && alarmsLeft <= 0) break;
        }
        QCOMPARE(k.AlarmCount, 34); // the collector's alarm table holds 34
        QCOMPARE(k.Alarm_Get(0), FakeLink::Frame("AL00"));
        QCOMPARE(k.Alarm_Get(33), FakeLink::Frame("AL33"));
        // Valid positions are 0 to 33; one past the end gives an empty array.
        QVERIFY(k.Alarm_Get(34).isEmpty());
        QCOMPARE(link.closes, 0); // open until operation 3
        k.Alarm_Process(3);
        QCOMPARE(link.closes, 1);

        // Forgets the download traffic so that the comparison below sees only operations 4 to 6.
        // Operations 4 and 6 send "8" and the given text, while 5 sends "8A" whatever text it
        // gets.
        link.sent.clear();
        QCOMPARE(k.Alarm_Process(4, "X1"), ResultCode::Success);
        QCOMPARE(k.Alarm_Process(5, "ignored"), ResultCode::Success);
        QCOMPARE(k.Alarm_Process(6, "Z"), ResultCode::Success);
        QCOMPARE(Commands(link), (Texts{"8X1", "8A", "8Z"}));
        QCOMPARE(k.Alarm_Process(7), ResultCode::Success);
    }

    // A pending cancel stops each operation before it opens the link, but each still closes it:
    // four calls, four closes. Record_Process differs, as it leaves the link alone when cancelled.
    void alarmsWithPendingCancelOnlyClose()
    {
        FakeLink link;
        ClsKairon k(link);
        Select(k, 0);
        k.SetCancel(1);
        for (qint16 op : {1, 2, 4, 5}) k.Alarm_Process(op, "X");
        QCOMPARE(link.opens, 0);
        QCOMPARE(link.closes, 4);
        QVERIFY(link.sent.isEmpty());
    }
};

// The tests need an event loop but no display. The moc file is included after the class because
// Q_OBJECT stands in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCommands)
#include "TestCommands.moc"

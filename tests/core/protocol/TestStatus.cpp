/*
 * Checks how ClsKairon takes a device selection and builds the 36-byte status, with a FakeLink
 * standing in for the port. The status tests give the link canned replies or a failing open,
 * select a device, call Status_Get and compare the bytes returned, LastResult and the traffic the
 * link recorded. StatusScript is the shared device: it answers the addressed commands A and B and
 * the two length-prefixed commands with fixed frames. The last tests cover what a selection stores
 * and the defaults of a new engine.
 */
#include "ScriptSupport.h"
#include "TestSupport.h"

#include <QTest>

using TestSupport::Hex;

namespace {
// Status halves laid out as the collectors send them: the first carries the clock at
// positions 4-11, the second the id at 16, the last erase at 22-29 and the count at 30-34.
const QByteArray kHalfA = FakeLink::Frame("A003151805X");          // 14 bytes
const QByteArray kHalfB = FakeLink::Frame("7B00000101209312345"); // 22 bytes: positions 15-36

// Length-prefixed replies: the clock at positions 10-17 of the first, the count at 5-8 of the second.
const QByteArray kM6First = FakeLink::Frame(Hex("13 01 04") + "QQQQQ" + "03151805" + "Z");
const QByteArray kM6Second = FakeLink::Frame(Hex("0a 01") + "X" + "0042" + "Z");

// Plays the device for one sent message. Anything that does not start with STX, such as an ACK,
// gets no answer, and a framed command it does not know gets a bare ACK.
QByteArray StatusScript(const QByteArray& s)
{
    if (!s.startsWith('\x02')) return {};
    const QByteArray c = Command(s);
    // Addressed replies carry an ACK ahead of the frame; the length-prefixed ones below come
    // without it.
    if (c == "A") return "\x06" + kHalfA;
    if (c == "B") return "\x06" + kHalfB;
    if (c == "\x04") return kM6First;
    if (c == "\x03") return kM6Second;
    return "\x06";
}
} // namespace

// Device selection and the status text of both layouts.
class TestStatus : public QObject
{
    Q_OBJECT

private slots:
    void addressedStatusIsBothRepliesInARow()
    {
        // 14 + 22 bytes. The second half therefore starts at index 14, and index 15 is its first
        // character after the lead byte.
        QCOMPARE(kHalfA.size() + kHalfB.size(), 36);
        FakeLink link;
        link.respond = [](const QByteArray& s, int) { return StatusScript(s); };
        ClsKairon k(link);
        Select(k, 0);
        const QByteArray status = k.Status_Get();
        QCOMPARE(status, kHalfA + kHalfB);
        QCOMPARE(k.LastResult(), ResultCode::Success);
        QCOMPARE(status.mid(3, 8), QByteArray("03151805"));
        QCOMPARE(status.mid(15, 1), QByteArray("7"));
        QCOMPARE(status.mid(21, 8), QByteArray("01012093"));
        QCOMPARE(status.mid(29, 5), QByteArray("12345"));
        QCOMPARE(Commands(link), (QList<QByteArray>{"A", "B"}));
        QCOMPARE(link.opens, 1);
        QCOMPARE(link.closes, 1);
        // Each reply was acknowledged.
        QCOMPARE(link.Count('\x06'), 2);
    }

    void lengthPrefixedStatusIsComposed()
    {
        FakeLink link;
        link.respond = [](const QByteArray& s, int) { return StatusScript(s); };
        ClsKairon k(link);
        Select(k, 6);
        const QByteArray status = k.Status_Get();
        QCOMPARE(status.size(), 36);
        // Index 6 to 16 of the first reply gives QQQ and the clock. With 18 fixed characters, a 0,
        // the four count digits and 00 that makes 11 + 18 + 1 + 4 + 2 = 36, so clock and count
        // land at the same indexes as in the addressed layout.
        QCOMPARE(status, kM6First.mid(6, 11) + "AAAAAAAAA001010001" + "0" + "0042" + "00");
        QCOMPARE(status.mid(3, 8), QByteArray("03151805"));
        QCOMPARE(status.mid(15, 1), QByteArray("A"));
        QCOMPARE(status.mid(29, 5), QByteArray("00042"));
        // The last byte of both frames is the XOR of the five before it: 02^05^01^04^03 = 01 and
        // 02^05^01^03^03 = 06.
        QCOMPARE(link.Frames(), (QList<QByteArray>{Hex("02 05 01 04 03 01"), Hex("02 05 01 03 03 06")}));
    }

    void lengthPrefixedWithoutFirstReplyIsShort()
    {
        FakeLink link;
        link.respond = [](const QByteArray& s, int) {
            return Command(s) == "\x03" ? kM6Second : QByteArray();
        };
        ClsKairon k(link);
        Select(k, 6);
        // Just the 11 bytes copied from the first reply are missing, 36 - 11 = 25; the fixed text
        // and the count are still returned.
        QCOMPARE(k.Status_Get().size(), 25);
    }

    void unacknowledgedSecondHalfFails()
    {
        FakeLink link;
        link.respond = [](const QByteArray& s, int) {
            return Command(s) == "A" ? StatusScript(s) : QByteArray();
        };
        ClsKairon k(link);
        Select(k, 0);
        QVERIFY(k.Status_Get().isEmpty());
        QCOMPARE(k.LastResult(), ResultCode::Failure);
        // B is sent a second time before the engine gives up. The good first half is dropped, not
        // returned alone, and the link is still closed once.
        QCOMPARE(Commands(link), (QList<QByteArray>{"A", "B", "B"}));
        QCOMPARE(link.closes, 1);
    }

    void openFailureIsTheResult_data()
    {
        QTest::addColumn<int>("open");
        QTest::newRow("port did not open") << int(ResultCode::PortNotOpened);
        QTest::newRow("no CTS") << int(ResultCode::NoCarrier);
        QTest::newRow("port error") << int(ResultCode::Failure);
    }
    void openFailureIsTheResult()
    {
        QFETCH(int, open);
        FakeLink link;
        link.openResult = qint16(open);
        ClsKairon k(link);
        Select(k, 0);
        QVERIFY(k.Status_Get().isEmpty());
        // The code from opening the link comes through unchanged as the result, and no byte is
        // sent after it.
        QCOMPARE(int(k.LastResult()), open);
        QVERIFY(link.sent.isEmpty());
    }

    void gatewayConnectsFirst()
    {
        FakeLink link;
        // The return type is spelled out because the two returns have different types, a literal
        // and a QByteArray.
        link.respond = [](const QByteArray& s, int) -> QByteArray {
            if (s.startsWith("connect")) return "\r\nOK\r\n";
            return StatusScript(s);
        };
        ClsKairon k(link);
        k.SetTimeRecorder("1", 0, "COM1", "9600", "", 1, "10.1.2.3", 0, 7001, 7001, 0);
        k.SetTimeOut(1);
        QCOMPARE(k.Status_Get(), kHalfA + kHalfB);
        // The closing NUL is added as a char, since a QByteArray built from a literal stops at the
        // first NUL.
        QCOMPARE(link.sent.first(), QByteArray("connect\t10.1.2.3\t23") + '\0');
        QCOMPARE(Commands(link), (QList<QByteArray>{"A", "B"}));
    }

    void silentGatewayStopsTheStatus()
    {
        FakeLink link;
        link.respond = [](const QByteArray& s, int) -> QByteArray {
            return s.startsWith("connect") ? "BUSY\r\n" : StatusScript(s);
        };
        ClsKairon k(link);
        k.SetTimeRecorder("1", 0, "COM1", "9600", "", 1, "10.1.2.3", 0, 7001, 7001, 0);
        k.SetTimeOut(1);
        QVERIFY(k.Status_Get().isEmpty());
        // BUSY is not the OK the engine needs, so no status command follows the connect line and
        // the result is Stopped rather than Failure.
        QCOMPARE(k.LastResult(), ResultCode::Stopped);
        QCOMPARE(link.sent.size(), 1);
        QCOMPARE(link.closes, 1);
    }

    void networkLinksSkipTheGateway()
    {
        FakeLink link;
        link.respond = [](const QByteArray& s, int) { return StatusScript(s); };
        ClsKairon k(link);
        // Interface 2 is tcp; the two gateway tests above pass 0.
        k.SetTimeRecorder("1", 0, "COM1", "9600", "", 1, "127.0.0.1", 2, 7001, 7001, 0);
        k.SetTimeOut(1);
        QCOMPARE(k.Status_Get(), kHalfA + kHalfB);
        QVERIFY(link.sent.first().startsWith('\x02'));
    }

    // The selection is taken whole and only remembered: nothing is opened or sent.
    void selection_data()
    {
        QTest::addColumn<int>("interface");
        QTest::newRow("serial") << 0;
        QTest::newRow("udp") << 1;
        QTest::newRow("tcp") << 2;
    }
    void selection()
    {
        QFETCH(int, interface);
        FakeLink link;
        ClsKairon k(link);
        // Set beforehand, so the check after the call proves that a selection clears a pending
        // cancel.
        k.SetCancel(1);
        QCOMPARE(k.SetTimeRecorder("3", 4, "COM12", " 9600 ", "555", 1, "10.0.0.9", qint16(interface), 7001, 7002, 7),
                 ResultCode::Success);
        QCOMPARE(k.LastResult(), ResultCode::Success);
        QVERIFY(!k.CancelPending());
        // The spaces around 9600 must survive: settings are kept as given, not trimmed.
        const LinkSettings expected{LinkKind(interface), "COM12", " 9600 ", "555", 1, "10.0.0.9", 7001, 7002, 7};
        QVERIFY(k.Link() == expected);
        QCOMPARE(k.Model(), qint16(4));
        QCOMPARE(k.DeviceId(), QByteArray("3"));
        QCOMPARE(link.opens, 0);
        QVERIFY(link.sent.isEmpty());

        k.SetCancel(1);
        QCOMPARE(k.Select("5", 2, LinkSettings{.Port = "COM2"}), ResultCode::Success);
        QVERIFY(!k.CancelPending());
        QVERIFY(k.Link() == LinkSettings{.Port = "COM2"});
        QCOMPARE(k.DeviceId(), QByteArray("5"));
    }

    void freshEngine()
    {
        ClsKairon k;
        QCOMPARE(k.Timeout(), qint16(5));
        QCOMPARE(k.DeviceId(), QByteArray("1"));
        QCOMPARE(k.TimeOutModem, qint16(40));
        QVERIFY(!k.CancelPending());
    }
};

// QtTest finds the private slots through the meta-object, which the moc include below supplies for
// a class declared in a .cpp.
QTEST_GUILESS_MAIN(TestStatus)
#include "TestStatus.moc"

/*
 * Checks the byte-level protocol code with no link or collector behind it: known bytes are set
 * against both frame families, the command builders, the status text and the reader digit test. Qt
 * Test runs each _data slot first and then calls the slot of the same name once per row, so the
 * two must agree on column names and types. The frame tables spell out their wire bytes, so a
 * mistake shared by Build and Parse still shows. The request and status tables partly use Build
 * for their own bytes, so look at plainFrame and lengthPrefixedFrame first when several tests fail
 * together.
 */
#include "TestSupport.h"
#include "protocol/DeviceCommands.h"
#include "protocol/Frame.h"
#include "protocol/ReadingFrame.h"

#include <QTest>

using TestSupport::Hex;

// Frames and command requests as bytes, both ways: what each family builds, and what it
// reads back from the wire.
class TestFrames : public QObject
{
    Q_OBJECT

private slots:
    void plainFrame_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("wire");
        // The last byte is the XOR of everything before it, STX and ETX included: 02^52^31^41^03 =
        // 23.
        QTest::newRow("status request of device 1") << QByteArray("R1A") << Hex("02 52 31 41 03 23");
        QTest::newRow("short header") << QByteArray("E1A") << Hex("02 45 31 41 03 34");
        QTest::newRow("reading") << QByteArray("01031508050004711") << Hex("02 30 31 30 33 31 35 30 38 30 35 30 30 30 34 37 31 31 03 39");
        QTest::newRow("empty text") << QByteArray() << Hex("02 03 01");
        // A byte above 0x7f has to pass unchanged and count in full in the checksum: 02^e9^03 =
        // e8.
        QTest::newRow("high byte") << QByteArray("\xe9") << Hex("02 e9 03 e8");
    }
    void plainFrame()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, wire);
        QCOMPARE(PlainFrame::Build(text).toHex(' '), wire.toHex(' '));
        // Parse gives an optional, so the empty text row must come back as a present but empty
        // value; nullopt is kept for refused frames.
        QCOMPARE(PlainFrame::Parse(wire), std::optional<QByteArray>(text));
        QCOMPARE(PlainFrame::Verify(wire), Frame::Check::Good);
    }

    void plainFrameRefuses_data()
    {
        QTest::addColumn<QByteArray>("wire");
        // The verdict is stored as an int, and QFETCH must ask for that same type, since Qt Test
        // aborts on a column fetched as another type.
        QTest::addColumn<int>("check");
        QTest::newRow("bad checksum") << Hex("02 52 31 41 03 24") << int(Frame::Check::BadChecksum);
        QTest::newRow("no STX") << Hex("52 31 41 03 23") << int(Frame::Check::Misframed);
        // The checksum does not fit here either (02^52^31^41 = 20, not 23), yet the verdict is
        // Misframed: framing is judged before the checksum.
        QTest::newRow("no ETX before the checksum") << Hex("02 52 31 41 23") << int(Frame::Check::Misframed);
        QTest::newRow("too short") << Hex("02 03") << int(Frame::Check::Misframed);
        QTest::newRow("empty") << QByteArray() << int(Frame::Check::Misframed);
    }
    void plainFrameRefuses()
    {
        QFETCH(QByteArray, wire);
        QFETCH(int, check);
        QCOMPARE(int(PlainFrame::Verify(wire)), check);
        QVERIFY(!PlainFrame::Parse(wire));
    }

    void lengthPrefixedFrame_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("wire");
        // LEN counts every byte before the checksum, that is STX, LEN, address, data and ETX, so
        // it is the data size plus 4: one data byte gives 05 in a frame of 6 bytes.
        QTest::newRow("status request") << 1 << Hex("04") << Hex("02 05 01 04 03 01");
        QTest::newRow("address 255") << 255 << Hex("04") << Hex("02 05 ff 04 03 ff");
        // Here 03 turns up as address, as first data byte and as ETX. A reader that stopped at the
        // first 03 would cut the frame after three bytes; LEN 07 puts the real ETX in seventh
        // place.
        QTest::newRow("ETX inside the data") << 3 << Hex("03 30 30") << Hex("02 07 03 03 30 30 03 06");
        QTest::newRow("no data") << 1 << QByteArray() << Hex("02 04 01 03 04");
    }
    void lengthPrefixedFrame()
    {
        QFETCH(int, address);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, wire);
        QCOMPARE(LengthPrefixedFrame::Build(quint8(address), data).toHex(' '), wire.toHex(' '));
        const auto parsed = LengthPrefixedFrame::Parse(wire);
        QVERIFY(parsed);
        QCOMPARE(int(parsed->address), address);
        QCOMPARE(parsed->data.toHex(' '), data.toHex(' '));
        // The body ends where LEN says, not at an ETX before it.
        for (int n = 1; n < wire.size() - 1; ++n) QVERIFY(!LengthPrefixedFrame::BodyEnds(wire.left(n)));
        // The body is complete once the ETX is in, with the checksum still to come, so a receiver
        // knows that exactly one more byte belongs to the frame.
        QVERIFY(LengthPrefixedFrame::BodyEnds(wire.left(wire.size() - 1)));
    }

    void lengthPrefixedRefuses_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<int>("check");
        QTest::newRow("bad checksum") << Hex("02 05 01 04 03 02") << int(Frame::Check::BadChecksum);
        // LEN 06 asks for an ETX in sixth place and a checksum after it, but the frame has only
        // six bytes in all.
        QTest::newRow("LEN past the ETX") << Hex("02 06 01 04 03 00") << int(Frame::Check::Misframed);
        // The checksum is right (02^05^01^04^04 = 06), so only the check for an ETX at the place
        // LEN gives can refuse this frame.
        QTest::newRow("no ETX where LEN ends") << Hex("02 05 01 04 04 06") << int(Frame::Check::Misframed);
    }
    void lengthPrefixedRefuses()
    {
        QFETCH(QByteArray, wire);
        QFETCH(int, check);
        QCOMPARE(int(LengthPrefixedFrame::Verify(wire)), check);
        QVERIFY(!LengthPrefixedFrame::Parse(wire));
    }

    void lengthPrefixedLimits()
    {
        // LEN is a single byte: 251 data bytes make it 255, the highest it can hold, and the
        // checksum brings the frame to 256. One more data byte would need LEN 256, so Build
        // returns an empty array rather than a wrapped length.
        QCOMPARE(LengthPrefixedFrame::Build(1, QByteArray(251, 'x')).size(), 256);
        QVERIFY(LengthPrefixedFrame::Build(1, QByteArray(252, 'x')).isEmpty());
        QCOMPARE(LengthPrefixedFrame::Address("12"), std::optional<quint8>(12));
        QCOMPARE(LengthPrefixedFrame::Address(" 7"), std::optional<quint8>(7));
        // Text that is not a number becomes address 0, whereas a number too big for the byte
        // yields no address at all.
        QCOMPARE(LengthPrefixedFrame::Address("A"), std::optional<quint8>(0));
        QCOMPARE(LengthPrefixedFrame::Address("255"), std::optional<quint8>(255));
        QCOMPARE(LengthPrefixedFrame::Address("256"), std::nullopt);
    }

    // Every command as it goes on the wire, per family and dialect.
    void requests_data()
    {
        using namespace DeviceCommands;
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("expected");
        // Model first, then device number. The model decides the framing and the command bytes; m4
        // alone is device 3, which shows that the number reaches the header as R3.
        const DeviceAddress m0{0, "1"}, m2{2, "1"}, m4{4, "3"}, m5{5, "1"}, m6{6, "1"};
        QTest::newRow("status A") << m0.Frame(StatusFirstRequest(m0)) << Hex("02 52 31 41 03 23");
        QTest::newRow("status B") << m0.Frame(StatusSecondRequest(m0)) << Hex("02 52 31 42 03 20");
        QTest::newRow("model 2 status B") << m2.Frame(StatusSecondRequest(m2)) << Hex("02 45 31 42 03 37");
        QTest::newRow("model 6 status 0x03") << m6.Frame(StatusSecondRequest(m6)) << Hex("02 05 01 03 03 06");
        QTest::newRow("readings") << m0.Frame(ReadingsRequest(m0)) << Hex("02 52 31 30 03 52");
        QTest::newRow("model 6 next reading") << m6.Frame(ReadingsRequest(m6)) << Hex("02 05 01 01 03 04");
        QTest::newRow("erase") << m0.Frame(EraseRequest(m0)) << Hex("02 52 31 32 03 50");
        QTest::newRow("model 6 erase") << m6.Frame(EraseRequest(m6)) << Hex("02 05 01 02 03 07");
        // The weekday goes in as 6 and out as 5, because this dialect counts from 0; model 4 below
        // sends the 6 as it is.
        QTest::newRow("clock, Friday") << m0.Frame(ClockRequest(m0, "20240315", 6, "0805"))
                                       << PlainFrame::Build("R1" "1" "240315" "5" "0805");
        QTest::newRow("model 4 clock counts from 1") << m4.Frame(ClockRequest(m4, "20240315", 6, "0805"))
                                                     << PlainFrame::Build("R3" "1" "240315" "6" "0805");
        // LEN 14 is 20: 16 data bytes plus 4. The data is command 05, weekday 6 unshifted, the
        // year in four digits, 0805, and 00 added at the end.
        QTest::newRow("model 6 clock") << m6.Frame(ClockRequest(m6, "20240315", 6, "0805"))
                                       << Hex("02 14 01 05 36 32 30 32 34 30 33 31 35 30 38 30 35 30 30 03 29");
        QTest::newRow("device number") << m0.Frame(DeviceNumberRequest("2")) << Hex("02 52 31 52 32 03 02");
        // The value is capped at 99, and the next row shows that a single digit goes out unpadded.
        QTest::newRow("cache 100 is 99") << m0.Frame(CacheRequest(100)) << PlainFrame::Build("R1799");
        QTest::newRow("cache 5") << m0.Frame(CacheRequest(5)) << PlainFrame::Build("R175");
        QTest::newRow("suspend") << m0.Frame(SuspendTagRequest("12345")) << PlainFrame::Build("R1412345");
        QTest::newRow("enable") << m0.Frame(EnableTagRequests(m0, "12345").value(0)) << PlainFrame::Build("R1512345");
        // The literal is split after \xff because a hex escape takes in every hex digit that
        // follows; joined up, the zeros would become part of the escape. The same goes for the
        // \x02 in requestsRefuse.
        QTest::newRow("model 4 enable, window step")
            << m4.Frame(EnableTagRequests(m4, "12345").value(1)) << PlainFrame::Build("R3A\xff" "00002359");
        QTest::newRow("model 5 enable, last step")
            << m5.Frame(EnableTagRequests(m5, "12345").value(3)) << PlainFrame::Build("R1512345AB");
        QTest::newRow("lock 0") << m0.Frame(LockRequest(m0, 0)) << PlainFrame::Build("R13");
        QTest::newRow("model 5 lock 0") << m5.Frame(LockRequest(m5, 0)) << PlainFrame::Build("R1R");
        QTest::newRow("lock 1") << m0.Frame(LockRequest(m0, 1)) << PlainFrame::Build("R16");
        // The command is the single raw byte 0x89, unlike the alarms request below, which sends
        // the two characters 8 and 9.
        QTest::newRow("reset Sentra") << m0.Frame(SentraResetRequest()) << Hex("02 52 31 89 03 eb");
        QTest::newRow("alarms") << m0.Frame(AlarmsRequest()) << PlainFrame::Build("R189");
        QTest::newRow("alarm text") << m6.Frame(AlarmTextRequest("A")) << Hex("02 06 01 38 41 03 7f");
    }
    void requests()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, expected);
        QCOMPARE(wire.toHex(' '), expected.toHex(' '));
    }

    void requestsRefuse()
    {
        using namespace DeviceCommands;
        const DeviceAddress m0{0, "1"}, m4{4, "1"};
        // A refused argument gives an empty request. The date needs eight digits, and the weekday
        // runs from 1 to 7.
        QVERIFY(ClockRequest(m0, "2024031", 6, "0805").isEmpty());
        QVERIFY(ClockRequest(m0, "20240315", 0, "0805").isEmpty());
        QVERIFY(ClockRequest(m0, "20240315", 8, "0805").isEmpty());
        QVERIFY(ClockRequest(m0, "2024031x", 6, "0805").isEmpty());
        // A device number is exactly one character, neither blank nor a control byte; 0x03 inside
        // the text would look like the frame's ETX.
        QVERIFY(DeviceNumberRequest("").isEmpty());
        QVERIFY(DeviceNumberRequest(" ").isEmpty());
        QVERIFY(DeviceNumberRequest("12").isEmpty());
        QVERIFY(DeviceNumberRequest("\x03").isEmpty());
        QVERIFY(EnableTagRequests(m4, "12\x02" "45").isEmpty());
        QVERIFY(SuspendTagRequest("").isEmpty());
        QVERIFY(LockRequest(m0, 3).isEmpty());
        QVERIFY(AlarmTextRequest("\x15").isEmpty());
        QCOMPARE(EnableTagRequests(m4, "1").size(), 4);
    }

    void statusText_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<int>("count");
        // YY MMDDhhmm ss D L id, and YY MMDDhhmm (last erase) NNNNN: 18 bytes each.
        const QByteArray a = PlainFrame::Build("240315080530617"), b = PlainFrame::Build("240301070000042");
        QTest::newRow("two halves") << 0 << a << b << (a + b) << 42;
        QTest::newRow("second half missing") << 0 << a << QByteArray() << a << -1;
        // 0x04 D YYYYMMDD hhmm ss, and 0x03 NNNN.
        QTest::newRow("model 6") << 6 << LengthPrefixedFrame::Build(1, Hex("04") + "620240315080530")
                                 << LengthPrefixedFrame::Build(1, Hex("03") + "0042")
                                 << QByteArray("02403150805" "AAAAAAAAA001010001" "0" "0042" "00") << 42;
        QTest::newRow("model 6, second half missing")
            << 6 << LengthPrefixedFrame::Build(1, Hex("04") + "620240315080530") << QByteArray() << QByteArray("02403150805")
            << -1;
    }
    void statusText()
    {
        QFETCH(int, model);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, status);
        QFETCH(int, count);
        const QByteArray text = DeviceCommands::StatusText(DeviceAddress{qint16(model), "1"}, first, second);
        QCOMPARE(text, status);
        QCOMPARE(DeviceCommands::StatusCount(text), count);
    }

    void statusCount_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<int>("count");
        const QByteArray head(29, 'x'), tail(2, 'y'); // the count at 30 to 34 of 36
        QTest::newRow("count") << head + "00042" + tail << 42;
        QTest::newRow("padded") << head + "  42 " + tail << 42;
        QTest::newRow("garbled") << head + "00a42" + tail << -1;
        QTest::newRow("blank") << head + "     " + tail << -1;
        // All five count digits are there, but 34 bytes are not a whole status, so the length
        // alone makes the count -1.
        QTest::newRow("short") << head + "00042" << -1;
    }
    void statusCount()
    {
        QFETCH(QByteArray, status);
        QFETCH(int, count);
        QCOMPARE(DeviceCommands::StatusCount(status), count);
    }

    void readerDigit()
    {
        // The fifth byte holds the digit, and 1 to 4 are accepted. The last case stops before that
        // byte and must give false.
        QVERIFY(ReadingFrame::HasReader(Hex("02 1d 78 78 31")));
        QVERIFY(ReadingFrame::HasReader(Hex("02 1d 78 78 34")));
        QVERIFY(!ReadingFrame::HasReader(Hex("02 1d 78 78 30")));
        QVERIFY(!ReadingFrame::HasReader(Hex("02 1d 78")));
    }
};

QTEST_GUILESS_MAIN(TestFrames)
#include "TestFrames.moc"

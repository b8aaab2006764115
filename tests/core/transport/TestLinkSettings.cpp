/*
 * Checks what LinkSettings derives from its plain fields: the port number, the connect timeout,
 * the gateway command, the kind names and the text shown to the user. Most tests take rows from a
 * data table and build one value with designated initialisers, so the fields left out keep their
 * defaults. Kinds travel through the tables as integers, 0 for serial, 1 for UDP and 2 for TCP,
 * which also lets a row try a number that has no enumerator.
 */
#include "transport/LinkSettings.h"

#include <QTest>

// How a collector is reached, as one value: what the engine reads from it.
class TestLinkSettings : public QObject
{
    Q_OBJECT

private slots:
    void portNumber_data()
    {
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<int>("number");
        QTest::newRow("COM1") << QByteArray("COM1") << 1;
        QTest::newRow("COM16") << QByteArray("COM16") << 16;
        QTest::newRow("lower case") << QByteArray("com5") << 5;
        QTest::newRow("space before the digits") << QByteArray("COM 7") << 7;
        QTest::newRow("decimals dropped") << QByteArray("COM3.9") << 3;
        QTest::newRow("digits then text") << QByteArray("COM4x") << 4;
        QTest::newRow("no digits") << QByteArray("LPT") << 0;
        QTest::newRow("name only") << QByteArray("COM") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        // A number that does not fit 16 bits gives 0, the same as no number at all. A plain cast
        // would turn 99999 into -31073.
        QTest::newRow("beyond 16 bits") << QByteArray("COM99999") << 0;
        QTest::newRow("largest") << QByteArray("COM32767") << 32767;
        // Forty nines overflow the wider integer types as well, so the digits cannot simply be
        // summed up and checked at the end.
        QTest::newRow("endless digits") << QByteArray("COM" + QByteArray(40, '9')) << 0;
    }
    void portNumber()
    {
        QFETCH(QByteArray, port);
        QFETCH(int, number);
        QCOMPARE(int(LinkSettings{.Port = port}.PortNumber()), number);
    }

    void connectSeconds_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("seconds");
        // Zero and negative values mean 30 seconds; from 1 upwards the value is used as given.
        QTest::newRow("0 gives 30") << 0 << 30;
        QTest::newRow("negative gives 30") << -4 << 30;
        QTest::newRow("1 kept") << 1 << 1;
        QTest::newRow("40 kept") << 40 << 40;
    }
    void connectSeconds()
    {
        QFETCH(int, timeout);
        QFETCH(int, seconds);
        QCOMPARE(int(LinkSettings{.ConnectTimeout = qint16(timeout)}.ConnectSeconds()), seconds);
    }

    void gatewayConnect_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("text");
        // Only a serial link that also has an address gets the command. It is tab-separated and
        // ends in a zero byte that belongs to the data, which is why it is appended separately: a
        // literal's own terminator does not count in the length of a QByteArray.
        QTest::newRow("serial through a gateway") << 0 << QByteArray("10.1.2.3")
                                                  << QByteArray("connect\t10.1.2.3\t23") + '\0';
        QTest::newRow("plain serial line") << 0 << QByteArray() << QByteArray();
        QTest::newRow("UDP") << 1 << QByteArray("10.1.2.3") << QByteArray();
        QTest::newRow("TCP") << 2 << QByteArray("10.1.2.3") << QByteArray();
        QTest::newRow("unknown kind") << 3 << QByteArray("10.1.2.3") << QByteArray();
    }
    void gatewayConnect()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, address);
        const LinkSettings link{.Kind = LinkKind(kind), .Address = address};
        QTEST(link.GatewayConnect(), "text");
    }

    void kindNames()
    {
        for (LinkKind kind : {LinkKind::Serial, LinkKind::Udp, LinkKind::Tcp}) {
            // Starts from a value outside the three kinds, so a KindFromName that returned true
            // without writing its result would be caught.
            LinkKind back = LinkKind(-1);
            QVERIFY(LinkSettings::KindFromName(LinkSettings::KindName(kind), &back));
            QCOMPARE(back, kind);
        }
        QCOMPARE(LinkSettings::KindName(LinkKind::Serial), QStringLiteral("serie"));
        // An unknown kind is named by its number, but that number is not accepted back as a name,
        // so the round trip holds for the three real kinds alone.
        QCOMPARE(LinkSettings::KindName(LinkKind(5)), QStringLiteral("5"));
        LinkKind untouched = LinkKind::Tcp;
        // Names are matched with their case. A refusal leaves the output as it was, so a caller
        // can preset a default.
        QVERIFY(!LinkSettings::KindFromName(QStringLiteral("UDP"), &untouched));
        QVERIFY(!LinkSettings::KindFromName(QStringLiteral("5"), &untouched));
        QCOMPARE(untouched, LinkKind::Tcp);
    }

    void shown_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        // The fields hold 8-bit text: bytes D1 and F1 have to appear as the matching Unicode
        // letters. Serial and unknown kinds show the port name, the network kinds show address and
        // remote port.
        QTest::newRow("serial") << 0 << QStringLiteral("COM\u00D1");
        QTest::newRow("UDP") << 1 << QStringLiteral("udp equipo-\u00F1:7002");
        QTest::newRow("TCP") << 2 << QStringLiteral("tcp equipo-\u00F1:7002");
        QTest::newRow("unknown kind") << 4 << QStringLiteral("COM\u00D1");
    }
    void shown()
    {
        QFETCH(int, kind);
        const LinkSettings link{.Kind = LinkKind(kind), .Port = "COM\xD1", .Address = "equipo-\xF1", .RemotePort = 7002};
        QTEST(link.Shown(), "text");
    }

    void equality()
    {
        // The values are positional, so this line depends on the order in which the fields are
        // declared. One differing field is then enough to make two links unequal.
        const LinkSettings a{LinkKind::Tcp, "COM1", "9600", "", 1, "10.0.0.1", 0, 7001, 5};
        LinkSettings b = a;
        QVERIFY(a == b);
        b.ConnectTimeout = 6;
        QVERIFY(!(a == b));
    }
};

QTEST_GUILESS_MAIN(TestLinkSettings)
#include "TestLinkSettings.moc"

/*
 * Drives a CPL_Physical link over UDP while a plain socket plays the converter. A datagram from
 * the converter starts with a prefix byte: the link strips it, sends it back alone as
 * acknowledgement and puts it before what it sends from then on. Reading goes through PL_IsData,
 * which reports a payload, and PL_GetBuff, which takes it one byte at a time. Every test gets a
 * newly opened link, so the prefix starts at FF each time.
 */
#include "transport/CPL_Physical.h"
#include "transport/ResultCode.h"

#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

// The UDP converter link against a converter played by a plain socket on loopback.
class TestCplEther232 : public QObject
{
    Q_OBJECT

    static LinkSettings Udp(const QByteArray& address, qint32 local, qint32 remote)
    {
        LinkSettings s;
        s.Kind = LinkKind::Udp;
        s.Address = address;
        s.LocalPort = local;
        s.RemotePort = remote;
        return s;
    }

    QUdpSocket* m_converter = nullptr;
    CPL_Physical* m_link = nullptr;

    QByteArray ConverterReceives()
    {
        if (!m_converter->hasPendingDatagrams()) m_converter->waitForReadyRead(1000);
        return m_converter->hasPendingDatagrams() ? m_converter->receiveDatagram().data() : QByteArray("<none>");
    }
    // Datagrams from the converter to wherever the host's socket is bound.
    void ConverterSends(const QByteArray& datagram)
    {
        // The link was selected with local port 0, so the system chose its port and it has to be
        // read from the socket.
        m_converter->writeDatagram(datagram, QHostAddress::LocalHost, m_link->Comm().WSock().localPort());
        QTRY_VERIFY(m_link->Comm().WSock().hasPendingDatagrams());
    }

private slots:
    // Qt Test runs init and cleanup around each test. The converter must be bound first, because
    // the link needs its port number.
    void init()
    {
        m_converter = new QUdpSocket;
        QVERIFY(m_converter->bind(QHostAddress::LocalHost, 0));
        m_link = new CPL_Physical;
        QVERIFY(m_link->Select(Udp("127.0.0.1", 0, m_converter->localPort())));
        QCOMPARE(m_link->PL_Open(), ResultCode::Success);
    }
    void cleanup()
    {
        delete m_link;
        delete m_converter;
    }

    void sendsWithTheStartingPrefix()
    {
        QCOMPARE(m_link->mUdp().mPrefix(), quint8(0xFF));
        QVERIFY(m_link->PL_SendBuffer("\x02R1A\x03#"));
        QCOMPARE(ConverterReceives(), QByteArray("\xFF\x02R1A\x03#"));
    }

    void adoptsANewPrefixAndAcknowledges()
    {
        ConverterSends("\xA5" "hello");
        // Six bytes were sent and five count: the prefix is no part of the payload.
        QCOMPARE(m_link->PL_IsData(), 5);
        QCOMPARE(m_link->mUdp().mPrefix(), quint8(0xA5));
        QCOMPARE(ConverterReceives(), QByteArray("\xA5"));
        QVERIFY(m_link->PL_SendBuffer("x"));
        QCOMPARE(ConverterReceives(), QByteArray("\xA5x"));
    }

    void isDataIsTheWholePayloadUntilTaken()
    {
        ConverterSends("\xFF" "abcde");
        QCOMPARE(m_link->PL_IsData(), 5);
        QCOMPARE(m_link->PL_GetBuff(), QByteArray("a"));
        QCOMPARE(m_link->PL_GetBuff(), QByteArray("b"));
        // Still 5 after two bytes are taken: the figure is the size of the payload, not what is
        // left of it, and drops to 0 only with the last byte. Callers may loop while it is above
        // zero, but must not use it as a remaining count.
        QCOMPARE(m_link->PL_IsData(), 5);
        QCOMPARE(m_link->PL_GetBuff(), QByteArray("c"));
        QCOMPARE(m_link->PL_GetBuff(), QByteArray("d"));
        QCOMPARE(m_link->PL_IsData(), 5);
        QCOMPARE(m_link->PL_GetBuff(), QByteArray("e"));
        QCOMPARE(m_link->PL_IsData(), 0);
        QVERIFY(m_link->PL_GetBuff().isEmpty());
    }

    void bytesAboveSeventyFPassUnchanged()
    {
        // The payload contains 00 and FF, the latter equal to the prefix, so only the first byte
        // of a datagram may be treated as one.
        const QByteArray payload = QByteArray::fromHex("0280ff7f00fe03");
        ConverterSends("\xFF" + payload);
        QByteArray got;
        while (m_link->PL_IsData() > 0) got += m_link->PL_GetBuff();
        QCOMPARE(got.toHex(), payload.toHex());
        QVERIFY(m_link->PL_SendBuffer(payload));
        ConverterReceives(); // the acknowledgement
        QCOMPARE(ConverterReceives().toHex(), ("\xFF" + payload).toHex());
    }

    void prefixOnlyDatagramIsAcknowledgedButEmpty()
    {
        // A lone prefix is still adopted and acknowledged, unlike the empty datagram in the next
        // test, which has no byte to adopt.
        ConverterSends("\x33");
        QCOMPARE(m_link->PL_IsData(), 0);
        QCOMPARE(ConverterReceives(), QByteArray("\x33"));
        QCOMPARE(m_link->mUdp().mPrefix(), quint8(0x33));
    }

    void emptyDatagramChangesNothing()
    {
        ConverterSends("");
        QCOMPARE(m_link->PL_IsData(), 0);
        QCOMPARE(m_link->mUdp().mPrefix(), quint8(0xFF));
    }

    void aFrameSplitOverDatagramsReadsAsOneStream()
    {
        // Both datagrams bring their own prefix, and both must go, or an FF would end up in the
        // middle of the frame.
        ConverterSends("\xFF\x02" "010");
        ConverterSends("\xFF" "3\x03");
        QByteArray got;
        while (m_link->PL_IsData() > 0) got += m_link->PL_GetBuff();
        QCOMPARE(got, QByteArray("\x02" "0103\x03"));
    }

    void clearDiscardsAndAcknowledgesEverything()
    {
        ConverterSends("\xFF" "one");
        ConverterSends("\xFF" "two");
        ConverterSends("\xFF" "three");
        // Only the first datagram is reported, 3 bytes and not 11. The other two still wait, and
        // the clear must acknowledge them as well as drop them.
        QCOMPARE(m_link->PL_IsData(), 3);
        QCOMPARE(m_link->PL_GetBuff(), QByteArray("o"));
        QCOMPARE(m_link->PL_ClearRXBuf(), qint16(0));
        QCOMPARE(m_link->PL_IsData(), 0);
        int acks = 0;
        while (ConverterReceives() == "\xFF") ++acks;
        // The counting loop ends when the wait for a fourth acknowledgement times out.
        QCOMPARE(acks, 3);
    }

    void closeLeavesBufferedBytes()
    {
        ConverterSends("\xFF" "abc");
        QCOMPARE(m_link->PL_IsData(), 3);
        QCOMPARE(m_link->PL_Close(), ResultCode::Success);
        QCOMPARE(m_link->PL_GetBuff(), QByteArray("a"));
        // The next command's open and clear start afresh.
        QCOMPARE(m_link->PL_Open(), ResultCode::Success);
        // The open does not have to drop the remaining b and c; what is checked here is the count
        // after this clear.
        m_link->PL_ClearRXBuf();
        QCOMPARE(m_link->PL_IsData(), 0);
    }

    void portTakenFailsTheSetUp()
    {
        CPL_Physical other;
        // The converter already holds this local port, so the bind fails and Select reports it
        // before any open.
        QVERIFY(!other.Select(Udp("127.0.0.1", m_converter->localPort(), 7001)));
        QVERIFY(!other.PL_SendBuffer("x"));
        QCOMPARE(other.PL_IsData(), 0);
    }

    void portOutOfRangeFailsTheSetUp()
    {
        CPL_Physical other;
        // Ports end at 65535. Over UDP an empty address is also refused here, at selection.
        QVERIFY(!other.Select(Udp("127.0.0.1", 70000, 7001)));
        QVERIFY(!other.Select(Udp("127.0.0.1", 0, -1)));
        QVERIFY(!other.Select(Udp("", 0, 7001)));
    }

    void unknownLinkKindDoesNothing()
    {
        CPL_Physical other;
        // A value outside the known kinds is accepted and kept. Open, close and clear then report
        // success, while sending fails and there is nothing to read.
        QVERIFY(other.Select(LinkSettings{.Kind = LinkKind(7)}));
        QCOMPARE(other.PL_PhysicalInterface(), LinkKind(7));
        QCOMPARE(other.PL_Open(), ResultCode::Success);
        QCOMPARE(other.PL_Close(), ResultCode::Success);
        QCOMPARE(other.PL_ClearRXBuf(), qint16(0));
        QCOMPARE(other.PL_SetInputLen(4), qint16(0));
        QVERIFY(!other.PL_SendBuffer("x"));
        QCOMPARE(other.PL_IsData(), 0);
        QVERIFY(other.PL_GetBuff().isEmpty());
    }
};

// The sockets need the QCoreApplication that this macro creates, but no GUI.
QTEST_GUILESS_MAIN(TestCplEther232)
#include "TestCplEther232.moc"

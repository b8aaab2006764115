/*
 * Drives a CPL_Physical link over TCP against servers on loopback in the same thread. Select
 * stores the settings, PL_Open makes the connection and PL_Close leaves it standing, so a later
 * open uses it again as long as host and port are the same and the peer has not dropped it. The
 * tests tell reuse from reconnection by whether the server sees a new connection. Both ends depend
 * on the event loop, which is why results are awaited with the QTRY macros.
 */
#include "transport/CPL_Physical.h"
#include "transport/ResultCode.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// The TCP link against a loopback server: connection kept between commands and reused,
// reconnection, refused and unreachable hosts.
class TestCplSvr : public QObject
{
    Q_OBJECT

    static QTcpSocket* Accept(QTcpServer& server)
    {
        // Returns null if nobody connects within two seconds. The socket belongs to the server, so
        // the caller must not delete it or use it after the server is gone.
        if (!server.hasPendingConnections()) server.waitForNewConnection(2000);
        return server.nextPendingConnection();
    }
    static LinkSettings Tcp(const QByteArray& address, qint32 local, qint32 remote, qint16 timeout)
    {
        LinkSettings s;
        s.Kind = LinkKind::Tcp;
        s.Address = address;
        s.LocalPort = local;
        s.RemotePort = remote;
        s.ConnectTimeout = timeout;
        return s;
    }
    // Only stores the settings; nothing connects before PL_Open. Local port 0 leaves the source
    // port to the system, and the timeout is in seconds.
    static std::unique_ptr<CPL_Physical> Link(quint16 port, qint16 timeout = 2)
    {
        auto link = std::make_unique<CPL_Physical>();
        link->Select(Tcp("127.0.0.1", 0, port, timeout));
        return link;
    }

private slots:
    void exchangeAndReuse()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto link = Link(server.serverPort());
        QCOMPARE(link->PL_Open(), ResultCode::Success);
        QTcpSocket* peer = Accept(server);
        QVERIFY(peer);

        QVERIFY(link->PL_SendBuffer(QByteArray::fromHex("025231410323ff80")));
        // Eight bytes, among them FF and 80, must arrive unchanged and without the prefix byte
        // that the UDP link adds.
        QTRY_COMPARE(peer->bytesAvailable(), 8);
        QCOMPARE(peer->readAll().toHex(), QByteArray("025231410323ff80"));

        peer->write("hello");
        peer->flush();
        QTRY_COMPARE(link->PL_IsData(), 5);
        QCOMPARE(link->PL_GetBuff(), QByteArray("h"));
        QCOMPARE(link->PL_GetBuff(), QByteArray("e"));
        QCOMPARE(link->PL_IsData(), 5); // the whole chunk until it is all taken
        link->PL_GetBuff();
        link->PL_GetBuff();
        QCOMPARE(link->PL_GetBuff(), QByteArray("o"));
        QCOMPARE(link->PL_IsData(), 0);

        // Closing keeps the connection; the next open reuses it.
        QCOMPARE(link->PL_Close(), ResultCode::Success);
        QCOMPARE(link->PL_Open(), ResultCode::Success);
        // A tenth of a second without a new connection shows that the open took the existing one.
        QVERIFY(!server.waitForNewConnection(100));
        QVERIFY(link->PL_SendBuffer("again"));
        QTRY_COMPARE(peer->bytesAvailable(), 5);

        // Selecting the same collector again changes nothing either; a time-out below one
        // second allows 30.
        QVERIFY(link->Select(Tcp(" 127.0.0.1 ", 0, server.serverPort(), 9)));
        // The address was given with spaces around it and still counts as the same host. The new
        // timeout is taken over although the connection stays.
        QCOMPARE(link->mTcp().ConnectTimeout(), qint16(9));
        QVERIFY(link->Select(Tcp("127.0.0.1", 0, server.serverPort(), 0)));
        QCOMPARE(link->mTcp().ConnectTimeout(), qint16(30));
        QCOMPARE(link->PL_PhysicalInterface(), LinkKind::Tcp);
        QCOMPARE(link->PL_Open(), ResultCode::Success);
        QVERIFY(!server.waitForNewConnection(100));
    }

    // Converters that only accept known source ports: the connection leaves from PLocal,
    // also when it is made again after the collector dropped it.
    void connectsFromTheConfiguredLocalPort()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        quint16 local = 0;
        {
            // The probe has to close at the end of this block, or the link could not bind the port
            // it found.
            QTcpServer probe; // a port free right now
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            local = probe.serverPort();
        }
        CPL_Physical link;
        QVERIFY(link.Select(Tcp("127.0.0.1", local, server.serverPort(), 2)));
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(link.PL_Open(), ResultCode::Success);
            QTcpSocket* peer = Accept(server);
            QVERIFY(peer);
            // The peer's port as the server sees it is the source port of the link.
            QCOMPARE(peer->peerPort(), local);
            peer->close(); // the collector drops the line; the next open reconnects
            // Waits until the link has noticed the drop; opening earlier could take the dying
            // connection for a live one.
            QTRY_COMPARE(link.Comm().WsTCP().state(), QAbstractSocket::UnconnectedState);
        }
    }

    void blankAddressKeepsTheSetting()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto link = Link(server.serverPort());
        // An address of spaces counts as none: Select succeeds but ignores the whole setting, so
        // the port 1 is not taken over either.
        QVERIFY(link->Select(Tcp("  ", 0, 1, 5)));
        QCOMPARE(link->mTcp().RemoteHost(), QByteArray("127.0.0.1"));
        QCOMPARE(link->mTcp().RemotePort(), server.serverPort());
    }

    // Two collectors behind one terminal server share its address but not its port.
    void anotherPortOnTheSameHostIsAnotherCollector()
    {
        QTcpServer first, second;
        QVERIFY(first.listen(QHostAddress::LocalHost, 0));
        QVERIFY(second.listen(QHostAddress::LocalHost, 0));
        auto link = Link(first.serverPort());
        QCOMPARE(link->PL_Open(), ResultCode::Success);
        QTcpSocket* a = Accept(first);
        QVERIFY(a);

        QVERIFY(link->Select(Tcp("127.0.0.1", 0, second.serverPort(), 2)));
        QCOMPARE(link->PL_Open(), ResultCode::Success);
        QTcpSocket* b = Accept(second);
        QVERIFY(b);
        QVERIFY(link->PL_SendBuffer("to B"));
        QTRY_COMPARE(b->bytesAvailable(), 4);
        // The first server still owns its socket, so it can be asked whether anything went to the
        // wrong collector.
        QCOMPARE(a->bytesAvailable(), 0);
    }

    void reconnectsAfterThePeerClosed()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto link = Link(server.serverPort());
        QCOMPARE(link->PL_Open(), ResultCode::Success);
        QTcpSocket* peer = Accept(server);
        QVERIFY(peer);
        peer->write("\x02" "01");
        peer->flush();
        peer->close(); // in the middle of a frame
        // The three bytes that arrived before the close can still be counted, although the frame
        // has no end.
        QTRY_COMPARE(link->PL_IsData(), 3);
        QTRY_COMPARE(link->Comm().WsTCP().state(), QAbstractSocket::UnconnectedState);
        // Sending on a dropped connection fails and does not reconnect; only PL_Open does that.
        QVERIFY(!link->PL_SendBuffer("x"));

        QCOMPARE(link->PL_Open(), ResultCode::Success);
        QVERIFY(Accept(server));
        // A new connection starts empty, so the half frame cannot run into the next reply.
        QCOMPARE(link->PL_IsData(), 0);
    }

    void closeLeavesBufferedBytesForTheNextClear()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto link = Link(server.serverPort());
        QCOMPARE(link->PL_Open(), ResultCode::Success);
        QTcpSocket* peer = Accept(server);
        peer->write("late reply");
        peer->flush();
        // Any amount will do, since TCP may deliver the ten bytes in pieces.
        QTRY_VERIFY(link->PL_IsData() > 0);
        link->PL_Close();
        QCOMPARE(link->PL_GetBuff(), QByteArray("l"));
        QCOMPARE(link->PL_Open(), ResultCode::Success);
        // On a kept connection a late reply outlives the close, so a command must clear before it
        // sends, or it would read the rest of this text as its answer.
        QCOMPARE(link->PL_ClearRXBuf(), qint16(0));
        QCOMPARE(link->PL_IsData(), 0);
    }

    void refusedConnectionFails()
    {
        quint16 port = 0;
        {
            // Listening and closing again yields a port where nobody answers, which loopback
            // refuses at once, well before the five seconds.
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
            port = gone.serverPort();
        }
        auto link = Link(port, 5);
        QCOMPARE(link->PL_Open(), ResultCode::Failure);
        QVERIFY(!link->PL_SendBuffer("x"));
        QCOMPARE(link->PL_IsData(), 0);
        QVERIFY(link->PL_GetBuff().isEmpty());
    }

    void unreachableHostFailsWithinTheConnectTimeout()
    {
        // A documentation address: either nothing answers until the timeout or the network
        // says at once it cannot be reached; both are a failed open.
        CPL_Physical link;
        // One second is the shortest timeout that is kept, as lower values become 30, so it bounds
        // how long this test can take.
        link.Select(Tcp("192.0.2.1", 0, 7001, 1));
        QCOMPARE(link.PL_Open(), ResultCode::Failure);
    }

    void noAddressNoConnection()
    {
        CPL_Physical link;
        // Unlike over UDP, an empty address passes Select and fails only at the open, for want of
        // a host. A port above 65535 is refused by Select itself.
        QVERIFY(link.Select(Tcp("", 0, 7001, 1)));
        QCOMPARE(link.PL_Open(), ResultCode::Failure);
        QVERIFY(!link.Select(Tcp("127.0.0.1", 0, 70000, 1)));
    }
};

QTEST_GUILESS_MAIN(TestCplSvr)
#include "TestCplSvr.moc"

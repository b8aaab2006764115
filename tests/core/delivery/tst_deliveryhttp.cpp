#include "TestSupport.h"
#include "delivery/Delivery.h"
#include "delivery/Destination.h"
#include "delivery/HttpPost.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// Wine's Schannel does not serve TLS to a local client; on Windows itself these cases run.
bool tlsServerUnavailable()
{
#ifdef Q_OS_WIN
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}
} // namespace

using Headers = QList<QPair<QByteArray, QByteArray>>;

namespace {

// A receiver that answers each request with the bytes of its script, as a faulty or unusual
// server would: several answers to one request, pieces apart, a close, a reset.
class ScriptedReceiver : public QObject
{
public:
    struct Answer
    {
        QList<QByteArray> Pieces; // written one by one, a moment apart
        bool Close = false;       // closed once written
        bool Reset = false;       // nothing written: the connection reset
    };
    struct Request
    {
        QByteArray Line;
        QHash<QByteArray, QByteArray> Headers; // names in lower case
        QByteArray Body;
    };

    explicit ScriptedReceiver(QTcpServer* server) : m_server(server)
    {
        m_server->setParent(this);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this]() {
            while (QTcpSocket* s = m_server->nextPendingConnection()) {
                ++Connections;
                connect(s, &QTcpSocket::readyRead, this, [this, s]() { serve(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    QList<Answer> Script;
    QList<Request> Requests;
    int Connections = 0;

private:
    void serve(QTcpSocket* s)
    {
        QByteArray& in = m_in[s];
        in += s->readAll();
        for (;;) {
            const qsizetype end = in.indexOf("\r\n\r\n");
            if (end < 0) return;
            Request r;
            const QList<QByteArray> lines = in.left(end).split('\n');
            r.Line = lines.value(0).trimmed();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0) r.Headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = r.Headers.value("content-length", "0").toLongLong();
            if (in.size() < end + 4 + length) return;
            r.Body = in.mid(end + 4, length);
            in.remove(0, end + 4 + length);
            Requests.append(r);
            const Answer a = Script.isEmpty() ? Answer{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}} : Script.takeFirst();
            if (a.Reset) {
                m_in.remove(s);
                s->abort();
                return;
            }
            QPointer<QTcpSocket> guard(s);
            for (qsizetype i = 0; i < a.Pieces.size(); ++i) {
                const bool last = i == a.Pieces.size() - 1;
                QTimer::singleShot(int(i) * 20, this, [guard, piece = a.Pieces[i], last, close = a.Close]() {
                    if (!guard) return;
                    guard->write(piece);
                    guard->flush();
                    if (last && close) guard->disconnectFromHost();
                });
            }
        }
    }

    QTcpServer* m_server;
    QHash<QTcpSocket*, QByteArray> m_in;
};

// An HTTP proxy on 127.0.0.1: CONNECT tunnels (https) and absolute-form requests (http), both
// piped to the place named, recording the first line of each connection.
class LoopbackProxy : public QObject
{
public:
    LoopbackProxy()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this]() {
            while (QTcpSocket* s = m_server.nextPendingConnection()) open(s);
        });
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QList<QByteArray> Seen;

private:
    void open(QTcpSocket* client)
    {
        auto head = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client, head]() {
            *head += client->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0) return;
            disconnect(client, &QTcpSocket::readyRead, this, nullptr);
            const QByteArray line = head->left(head->indexOf("\r\n"));
            Seen.append(line);
            const QList<QByteArray> parts = line.split(' ');
            const bool tunnel = parts.value(0) == "CONNECT";
            QUrl target = tunnel ? QUrl(QStringLiteral("//") + QString::fromLatin1(parts.value(1)))
                                 : QUrl(QString::fromLatin1(parts.value(1)));
            auto* upstream = new QTcpSocket(client);
            connect(upstream, &QTcpSocket::connected, this, [=]() {
                if (tunnel)
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n" + head->mid(end + 4));
                else
                    upstream->write(*head);
                connect(client, &QTcpSocket::readyRead, upstream, [=]() { upstream->write(client->readAll()); });
                connect(upstream, &QTcpSocket::readyRead, client, [=]() { client->write(upstream->readAll()); });
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
                if (client->bytesAvailable()) upstream->write(client->readAll());
            });
            upstream->connectToHost(target.host(), quint16(target.port(80)));
        });
    }

    QTcpServer m_server;
};

QSslServer* tlsServer()
{
    const QString data = QStringLiteral(QUENTO_TEST_DATA);
    QFile keyFile(data + "/delivery_loopback.key");
    if (!keyFile.open(QIODevice::ReadOnly)) return nullptr;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate::fromPath(data + "/delivery_loopback.crt").value(0));
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    auto* server = new QSslServer;
    server->setSslConfiguration(tls);
    return server;
}

const QByteArray kSecond = "HTTP/1.1 201 Created\r\nContent-Length: 7\r\n\r\nsegunda";

// The proxy variables of the environment, put back as they were.
class ProxyEnvironment
{
public:
    ProxyEnvironment()
    {
        for (const char* name : kNames) {
            m_saved.append(qgetenv(name));
            m_set.append(qEnvironmentVariableIsSet(name));
            qunsetenv(name);
        }
    }
    ~ProxyEnvironment()
    {
        for (int i = 0; i < int(std::size(kNames)); ++i) {
            if (m_set[i])
                qputenv(kNames[i], m_saved[i]);
            else
                qunsetenv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                             "no_proxy", "NO_PROXY"};
    QList<QByteArray> m_saved;
    QList<bool> m_set;
};

} // namespace

Q_DECLARE_METATYPE(ScriptedReceiver::Answer)

// The delivery's HTTP client against receivers that answer as real servers and proxies do.
class TestDeliveryHttp : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_env = std::make_unique<ProxyEnvironment>(); }
    void cleanup() { m_env.reset(); }
    void answersMatchTheirRequests_data();
    void answersMatchTheirRequests();
    void tls_data();
    void tls();
    void proxies_data();
    void proxies();
    void destinationProxyIsUsed();
    void ipv6Literal();
    void timeOutAndCancel();

private:
    std::unique_ptr<ProxyEnvironment> m_env;
};

void TestDeliveryHttp::answersMatchTheirRequests_data()
{
    using A = ScriptedReceiver::Answer;
    QTest::addColumn<QList<A>>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("requests");    // what the receiver got for the two POSTs
    QTest::addColumn<int>("connections"); // and on how many connections

    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    QTest::newRow("100 antes del 200") << QList<A>{{{"HTTP/1.1 100 Continue\r\n\r\n" + ok}}, {{kSecond}}} << 200
                                       << QByteArray("ok") << QByteArray() << 2 << 1;
    QTest::newRow("100 antes del 500, aparte")
        << QList<A>{{{"HTTP/1.1 100 Continue\r\n\r\n",
                      "HTTP/1.1 500 Error\r\nRetry-After: 7\r\nContent-Length: 3\r\n\r\nmal"}},
                    {{kSecond}}}
        << 500 << QByteArray("mal") << QByteArray("7") << 2 << 1;
    QTest::newRow("103 antes del 200")
        << QList<A>{{{"HTTP/1.1 103 Early Hints\r\nLink: </estilo.css>; rel=preload\r\nRetry-After: 99\r\n\r\n" + ok}},
                    {{kSecond}}}
        << 200 << QByteArray("ok") << QByteArray() << 2 << 1;
    QTest::newRow("fragmentado")
        << QList<A>{{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "2;x=y\r\nde\r\n0\r\n\r\n"}},
                    {{kSecond}}}
        << 200 << QByteArray("abcde") << QByteArray() << 2 << 1;
    QTest::newRow("cuerpo hasta el cierre")
        << QList<A>{{{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\ncuer", "po"}, true}, {{kSecond}}} << 200
        << QByteArray("cuerpo") << QByteArray() << 2 << 2;
    QTest::newRow("Connection: close") << QList<A>{{{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"}, true},
                                                   {{kSecond}}}
                                       << 200 << QByteArray("ok") << QByteArray() << 2 << 2;
    QTest::newRow("cabeceras en pedazos")
        << QList<A>{{{"HTT", "P/1.1 2", "00 OK\r\nContent-Le", "ngth: 2\r", "\n\r\no", "k"}}, {{kSecond}}} << 200
        << QByteArray("ok") << QByteArray() << 2 << 1;
    // The kept connection reset when the next request comes: that one goes again on a new one.
    QTest::newRow("reinicio tras el 200") << QList<A>{{{ok}}, {{}, false, true}, {{kSecond}}} << 200 << QByteArray("ok")
                                          << QByteArray() << 3 << 2;
    QTest::newRow("redirección no seguida")
        << QList<A>{{{"HTTP/1.1 302 Found\r\nLocation: /otra\r\nContent-Length: 5\r\n\r\nvaya!"}}, {{kSecond}}} << 302
        << QByteArray("vaya!") << QByteArray() << 2 << 1;
    // Cut answers are no answer: the batch is not taken as confirmed.
    QTest::newRow("cortada en las cabeceras")
        << QList<A>{{{"HTTP/1.1 200 OK\r\nContent-Le"}, true}, {{kSecond}}} << 0 << QByteArray() << QByteArray() << 2 << 2;
    QTest::newRow("cuerpo más corto que su largo")
        << QList<A>{{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"}, true}, {{kSecond}}} << 0 << QByteArray()
        << QByteArray() << 2 << 2;
    QTest::newRow("fragmentado sin el último")
        << QList<A>{{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"}, true}, {{kSecond}}} << 0
        << QByteArray() << QByteArray() << 2 << 2;
    QTest::newRow("HTTP/1.0 sin largo")
        << QList<A>{{{"HTTP/1.0 200 OK\r\n\r\nviejo"}, true}, {{kSecond}}} << 200 << QByteArray("viejo") << QByteArray() << 2
        << 2;
}

void TestDeliveryHttp::answersMatchTheirRequests()
{
    QFETCH(QList<ScriptedReceiver::Answer>, script);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, requests);
    QFETCH(int, connections);
    ScriptedReceiver receiver(new QTcpServer);
    receiver.Script = script;
    auto* server = receiver.findChild<QTcpServer*>();
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/lecturas?x=1").arg(server->serverPort()));

    HttpPost client;
    const HttpReply first = client.Post(url, {{"Content-Type", "application/json"}, {"Idempotency-Key", "\"a\""}},
                                        R"({"lote":"a"})", 10000);
    QCOMPARE(first.Status, status);
    QVERIFY2(first.Error.isEmpty() == (status != 0), qPrintable(first.Error));
    QCOMPARE(first.Body, body);
    QCOMPARE(first.RetryAfter, retryAfter);
    // The second request gets its own answer, not what was left of the first.
    const HttpReply second = client.Post(url, {{"Content-Type", "application/json"}}, R"({"lote":"b"})", 10000);
    QVERIFY2(second.Error.isEmpty(), qPrintable(second.Error));
    QCOMPARE(second.Status, 201);
    QCOMPARE(second.Body, QByteArray("segunda"));
    QCOMPARE(receiver.Requests.size(), requests);
    QCOMPARE(receiver.Connections, connections);

    // What the receiver saw: the caller's headers, none of curl's own it did not ask for.
    const ScriptedReceiver::Request& r = receiver.Requests.first();
    QCOMPARE(r.Line, QByteArray("POST /lecturas?x=1 HTTP/1.1"));
    QCOMPARE(r.Body, QByteArray(R"({"lote":"a"})"));
    QCOMPARE(r.Headers.value("idempotency-key"), QByteArray("\"a\""));
    QCOMPARE(r.Headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(r.Headers.value("host"), QByteArray("127.0.0.1:") + QByteArray::number(server->serverPort()));
    QVERIFY(!r.Headers.contains("expect"));
    QVERIFY(!r.Headers.contains("accept"));
    QCOMPARE(receiver.Requests.last().Body, QByteArray(R"({"lote":"b"})"));
}

void TestDeliveryHttp::tls_data()
{
    QTest::addColumn<bool>("trust");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("taken");
    QTest::newRow("autoridad con --ca") << true << "127.0.0.1" << true;
    QTest::newRow("nadie la avala") << false << "127.0.0.1" << false;
    // The certificate is for 127.0.0.1 only: under another name it is somebody else's.
    QTest::newRow("otro nombre") << true << "localhost" << false;
}

void TestDeliveryHttp::tls()
{
    QFETCH(bool, trust);
    QFETCH(QString, host);
    QFETCH(bool, taken);
    if (taken && tlsServerUnavailable()) QSKIP("Wine's Schannel does not serve TLS to a local client");
    if (!QSslSocket::supportsSsl()) QSKIP("Qt has no TLS backend here for the test's receiver");
    QSslServer* server = tlsServer();
    QVERIFY(server);
    ScriptedReceiver receiver(server);
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    const QUrl url(QStringLiteral("https://%1:%2/x").arg(host).arg(server->serverPort()));
    HttpPost client;
    QString error;
    if (trust) QVERIFY(client.AddCaFile(QStringLiteral(QUENTO_TEST_DATA "/delivery_loopback.crt"), &error));
    for (int i = 0; i < 2; ++i) {
        const HttpReply reply = client.Post(url, {{"Content-Type", "application/json"}}, "{}", 10000);
        if (taken) {
            QVERIFY2(reply.Status == 200, qPrintable(reply.Error));
        } else {
            QCOMPARE(reply.Status, 0);
            QVERIFY2(reply.Error.contains("certificado"), qPrintable(reply.Error));
        }
    }
    // Nothing reaches a receiver whose certificate is refused; a trusted one keeps its connection.
    QCOMPARE(receiver.Requests.size(), taken ? 2 : 0);
    if (taken) QCOMPARE(receiver.Connections, 1);
    QVERIFY(!client.AddCaFile(QStringLiteral(QUENTO_TEST_DATA "/registry_v1_two_entries.dat"), &error));
    QVERIFY(error.contains("PEM"));
}

void TestDeliveryHttp::proxies_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("how"); // env: the variable; set: the client's own setting
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<QByteArray>("proxySaw"); // the start of the first line; empty: not used
    QTest::newRow("https_proxy") << true << "https_proxy" << "" << QByteArray("CONNECT 127.0.0.1:");
    QTest::newRow("http_proxy") << false << "http_proxy" << "" << QByteArray("POST http://127.0.0.1:");
    QTest::newRow("del destino, https") << true << "set" << "" << QByteArray("CONNECT 127.0.0.1:");
    QTest::newRow("del destino, http") << false << "set" << "" << QByteArray("POST http://127.0.0.1:");
    QTest::newRow("no_proxy lo evita") << false << "http_proxy" << "127.0.0.1" << QByteArray();
    QTest::newRow("no_proxy lo evita, https") << true << "https_proxy" << "localhost,127.0.0.1" << QByteArray();
}

void TestDeliveryHttp::proxies()
{
    QFETCH(bool, https);
    QFETCH(QString, how);
    QFETCH(QString, noProxy);
    QFETCH(QByteArray, proxySaw);
    if (https && tlsServerUnavailable()) QSKIP("Wine's Schannel does not serve TLS to a local client");
    if (https && !QSslSocket::supportsSsl()) QSKIP("Qt has no TLS backend here for the test's receiver");
    QTcpServer* server = https ? tlsServer() : new QTcpServer;
    ScriptedReceiver receiver(server);
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    LoopbackProxy proxy;
    const QUrl url(QStringLiteral("%1://127.0.0.1:%2/lecturas").arg(https ? "https" : "http").arg(server->serverPort()));
    HttpPost client;
    QString error;
    QVERIFY(client.AddCaFile(QStringLiteral(QUENTO_TEST_DATA "/delivery_loopback.crt"), &error));
    if (how == QLatin1String("set"))
        client.SetProxy(proxy.Url());
    else
        qputenv(how.toLatin1(), proxy.Url().toLatin1());
    if (!noProxy.isEmpty()) qputenv("no_proxy", noProxy.toLatin1());
    for (int i = 0; i < 2; ++i) {
        const HttpReply reply = client.Post(url, {{"Content-Type", "application/json"}}, "{}", 10000);
        QVERIFY2(reply.Status == 200, qPrintable(reply.Error));
    }
    QCOMPARE(receiver.Requests.size(), 2);
    if (proxySaw.isEmpty()) {
        QCOMPARE(proxy.Seen.size(), 0);
    } else {
        // Kept alive through the proxy too: one tunnel or one proxied connection for both.
        QCOMPARE(proxy.Seen.size(), 1);
        QVERIFY2(proxy.Seen.first().startsWith(proxySaw), proxy.Seen.first().constData());
    }
}

void TestDeliveryHttp::destinationProxyIsUsed()
{
    // A destination's proxy is the one its pass posts through, whatever the environment says.
    ScriptedReceiver receiver(new QTcpServer);
    auto* server = receiver.findChild<QTcpServer*>();
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    LoopbackProxy proxy;
    qputenv("http_proxy", "http://127.0.0.1:9");
    qputenv("QUENTO_PRUEBA_FIRMA", "clave");
    Destination d;
    d.Name = QStringLiteral("nomina");
    d.Url = QStringLiteral("http://127.0.0.1:%1/lecturas").arg(server->serverPort());
    d.CredentialEnv = QStringLiteral("QUENTO_PRUEBA_FIRMA");
    d.Proxy = proxy.Url();
    QCOMPARE(d.Problem(), QString());
    Destination back = d;
    back.Proxy.clear();
    back.ReadSettings(d.SettingsText());
    QCOMPARE(back.Proxy, d.Proxy);
    DeliveryOptions o;
    o.TimeoutMs = 10000;
    QCOMPARE(Delivery::Probe(back, o), QString());
    QCOMPARE(proxy.Seen.size(), 1);
    QCOMPARE(receiver.Requests.size(), 1);
    qunsetenv("QUENTO_PRUEBA_FIRMA");

    // A proxy that asks for a password takes it from the environment: the settings hold no secret.
    d.Proxy = QStringLiteral("http://yo:clave@proxy.example:3128");
    QVERIFY(d.Problem().contains("--proxy"));
    d.Proxy = QStringLiteral("ftp://proxy.example");
    QVERIFY(d.Problem().contains("--proxy"));
}

void TestDeliveryHttp::ipv6Literal()
{
    ScriptedReceiver receiver(new QTcpServer);
    auto* server = receiver.findChild<QTcpServer*>();
    if (!server->listen(QHostAddress::LocalHostIPv6, 0)) QSKIP("this machine has no IPv6 loopback (::1)");
    HttpPost client;
    const HttpReply reply = client.Post(QUrl(QStringLiteral("http://[::1]:%1/x").arg(server->serverPort())),
                                        {{"Content-Type", "application/json"}}, "{}", 10000);
    QVERIFY2(reply.Status == 200, qPrintable(reply.Error));
    QCOMPARE(receiver.Requests.value(0).Headers.value("host"), "[::1]:" + QByteArray::number(server->serverPort()));
}

void TestDeliveryHttp::timeOutAndCancel()
{
    // A receiver that takes the request and never answers.
    ScriptedReceiver receiver(new QTcpServer);
    auto* server = receiver.findChild<QTcpServer*>();
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    receiver.Script = {{{}}, {{}}};
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(server->serverPort()));

    HttpPost client;
    const HttpReply late = client.Post(url, {}, "{}", 200);
    QCOMPARE(late.Status, 0);
    QVERIFY2(late.Error.contains("sin respuesta en 0.2 s"), qPrintable(late.Error));

    // Cancelled once the receiver has the request: the call returns long before its time-out.
    const int timeoutMs = 120000;
    client.SetCancelled([&receiver]() { return receiver.Requests.size() >= 2; });
    QElapsedTimer clock;
    clock.start();
    const HttpReply cancelled = client.Post(url, {}, "{}", timeoutMs);
    QCOMPARE(cancelled.Status, 0);
    QVERIFY(clock.elapsed() < timeoutMs);
    QCOMPARE(receiver.Requests.size(), 2);
}

QTEST_GUILESS_MAIN(TestDeliveryHttp)
#include "tst_deliveryhttp.moc"

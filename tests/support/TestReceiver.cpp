/*
 * Accepts loopback connections, gathers each socket's bytes in its own buffer and cuts them into
 * HTTP requests by blank line and Content-Length. A complete request is recorded first and
 * answered afterwards, so Requests() also holds those left hanging or cut off. The answer's mode
 * decides whether the batch's ids join the taken list, which is how a test tells a lost reply from
 * a batch never accepted.
 */
#include "TestReceiver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

TestReceiver::TestReceiver(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket* s = m_server->nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s]() { serve(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s]() {
                m_buffers.remove(s);
                s->deleteLater();
            });
        }
    });
}

TestReceiver::~TestReceiver() = default;

bool TestReceiver::Listen() { return m_server->listen(QHostAddress::LocalHost, 0); }
quint16 TestReceiver::Port() const { return m_server->serverPort(); }
QString TestReceiver::Url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path); }

void TestReceiver::serve(QTcpSocket* socket)
{
    // A request may come in several reads or several in one; whatever is incomplete stays here and
    // is parsed again from its start at the next read.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        Request r;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.Method = first.value(0);
        r.Path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) r.Headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = r.Headers.value("content-length", "0").toLongLong();
        if (buffer.size() < end + 4 + length) return;
        r.Body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        m_requests.append(r);
        answer(socket, r);
        // After abort() the disconnected handler has already removed this socket's buffer, so the
        // reference must not be touched again.
        if (socket->state() != QAbstractSocket::ConnectedState) return;
    }
}

void TestReceiver::take(const Request& r)
{
    const QJsonArray list = QJsonDocument::fromJson(r.Body).object().value(QStringLiteral("lecturas")).toArray();
    for (const QJsonValue& v : list) m_taken.append(v.toObject().value(QStringLiteral("id")).toString());
}

void TestReceiver::answer(QTcpSocket* socket, const Request& r)
{
    // Script entries are used up one per request; then the decide function, if set, takes
    // precedence over the default.
    const Behaviour b = !m_script.isEmpty() ? m_script.takeFirst() : m_decide ? m_decide(r) : m_default;
    auto reply = [socket, b](int status) {
        QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n";
        if (!b.RetryAfter.isEmpty()) text += "Retry-After: " + b.RetryAfter + "\r\n";
        text += "Content-Length: " + QByteArray::number(b.Body.size()) + "\r\n\r\n" + b.Body;
        socket->write(text);
    };
    switch (b.How) {
    case Mode::Ok:
        take(r);
        reply(200);
        return;
    case Mode::Status:
        // Only a 2xx counts as accepted, so ids sent again after a 503 appear once.
        if (b.Status >= 200 && b.Status < 300) take(r);
        reply(b.Status);
        return;
    case Mode::Hang: return;
    case Mode::CloseMidReply:
        take(r);
        socket->write("HTTP/1.1 200 OK\r\nContent-Le");
        socket->flush();
        socket->disconnectFromHost();
        return;
    case Mode::Slow:
        take(r);
        // With the socket as context, the timer is dropped if the client leaves before the delay
        // ends.
        QTimer::singleShot(b.DelayMs, socket, [reply]() { reply(200); });
        return;
    case Mode::LoseReply:
        take(r);
        socket->abort();
        return;
    }
}

bool TestReceiver::SignatureValid(const Request& r, const QByteArray& secret)
{
    // "t=<unix time>,v1=<hex HMAC-SHA256 of "t.body">"
    // During a secret's rotation there is one v1= per secret: any of them will do.
    QByteArray t;
    QList<QByteArray> v1;
    for (const QByteArray& part : r.Headers.value("x-quento-firma").split(',')) {
        if (part.startsWith("t=")) t = part.mid(2);
        if (part.startsWith("v1=")) v1 << part.mid(3);
    }
    // With "t=5,v1=aa,v1=bb" the hash covers "5." plus the body and must equal aa or bb, in
    // lower-case hex; without the header the result is false.
    const QByteArray expected =
        QMessageAuthenticationCode::hash(t + '.' + r.Body, secret, QCryptographicHash::Sha256).toHex();
    return !t.isEmpty() && v1.contains(expected);
}

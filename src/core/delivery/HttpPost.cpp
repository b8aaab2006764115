#include "delivery/HttpPost.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>

HttpPost::HttpPost() : m_tls(QSslConfiguration::defaultConfiguration())
{
    m_tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
}

HttpPost::~HttpPost() = default;

bool HttpPost::AddCaFile(const QString& path, QString* error)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certs.isEmpty()) {
        *error = QStringLiteral("El archivo %1 no tiene certificados PEM").arg(path);
        return false;
    }
    m_tls.addCaCertificates(certs);
    return true;
}

bool HttpPost::waitFor(int timeoutMs, const std::function<bool()>& done)
{
    // `done` may take what has arrived: it is asked once per event, never again after true.
    bool finished = done();
    if (finished || timeoutMs <= 0) return finished;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto check = [&]() {
        if (!finished && done()) {
            finished = true;
            loop.quit();
        }
    };
    const QSslSocket* s = m_socket.get();
    QObject::connect(s, &QSslSocket::readyRead, &loop, check);
    QObject::connect(s, &QSslSocket::connected, &loop, check);
    QObject::connect(s, &QSslSocket::encrypted, &loop, check);
    QObject::connect(s, &QSslSocket::disconnected, &loop, check);
    QObject::connect(s, &QSslSocket::errorOccurred, &loop, check);
    QTimer cancel;
    if (m_cancelled) {
        QObject::connect(&cancel, &QTimer::timeout, &loop, [&]() {
            if (m_cancelled()) loop.quit();
        });
        cancel.start(50);
    }
    limit.start(timeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

bool HttpPost::connectTo(const QUrl& url, int timeoutMs, QString* error)
{
    const bool tls = url.scheme() == QLatin1String("https");
    const QString peer = url.scheme() + QLatin1Char('|') + url.host() + QLatin1Char('|') +
                         QString::number(url.port(tls ? 443 : 80));
    if (m_socket && m_peer == peer && m_socket->state() == QAbstractSocket::ConnectedState && !m_closeAfter)
        return true;
    m_socket = std::make_unique<QSslSocket>();
    m_peer = peer;
    m_in.clear();
    m_closeAfter = false;
    m_socket->setSslConfiguration(m_tls);
    if (tls)
        m_socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    else
        m_socket->connectToHost(url.host(), quint16(url.port(80)));
    QSslSocket* s = m_socket.get();
    const bool up = waitFor(timeoutMs, [s, tls]() {
        return (tls ? s->isEncrypted() : s->state() == QAbstractSocket::ConnectedState) ||
               s->state() == QAbstractSocket::UnconnectedState;
    });
    if (up && (tls ? s->isEncrypted() : s->state() == QAbstractSocket::ConnectedState)) {
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }
    if (!up)
        *error = QStringLiteral("sin respuesta en %1 s").arg(timeoutMs / 1000.0);
    else if (s->error() == QAbstractSocket::ConnectionRefusedError)
        *error = QStringLiteral("conexión rechazada");
    else if (!s->sslHandshakeErrors().isEmpty())
        *error = QStringLiteral("certificado no válido: %1").arg(s->sslHandshakeErrors().first().errorString());
    else
        *error = s->errorString();
    m_socket.reset();
    return false;
}

HttpPost::Read HttpPost::parse(HttpReply* reply, bool closed)
{
    const qsizetype end = m_in.indexOf("\r\n\r\n");
    if (end < 0) return closed ? Read::Bad : Read::NeedMore;
    const QList<QByteArray> lines = m_in.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    if (!status.value(0).startsWith("HTTP/1.")) return Read::Bad;
    bool ok = false;
    const int code = status.value(1).toInt(&ok);
    if (!ok || code < 100 || code > 999) return Read::Bad;
    qsizetype length = -1;
    bool chunked = false;
    QByteArray retryAfter;
    bool closeAfter = status.value(0) == "HTTP/1.0";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") length = value.toLongLong();
        if (name == "transfer-encoding") chunked = value.toLower().contains("chunked");
        if (name == "retry-after") retryAfter = value;
        if (name == "connection") closeAfter = value.toLower().contains("close");
    }
    const QByteArray rest = m_in.mid(end + 4);
    QByteArray body;
    qsizetype used = 0;
    if (chunked) {
        qsizetype at = 0;
        for (;;) {
            const qsizetype eol = rest.indexOf("\r\n", at);
            if (eol < 0) return closed ? Read::Bad : Read::NeedMore;
            const qsizetype size = rest.mid(at, eol - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) return Read::Bad;
            if (size == 0) {
                const qsizetype trailer = rest.indexOf("\r\n\r\n", eol);
                if (trailer < 0 && rest.mid(eol, 4) != "\r\n\r\n") return closed ? Read::Bad : Read::NeedMore;
                used = (trailer < 0 ? eol : trailer) + 4;
                break;
            }
            if (rest.size() < eol + 2 + size + 2) return closed ? Read::Bad : Read::NeedMore;
            if (body.size() < kBodyLimit) body += rest.mid(eol + 2, size);
            at = eol + 2 + size + 2;
        }
    } else if (length >= 0) {
        if (rest.size() < length) return closed ? Read::Bad : Read::NeedMore;
        body = rest.left(qMin(length, kBodyLimit));
        used = length;
    } else if (code == 204 || code == 304 || code < 200) {
        used = 0;
    } else {
        // The body runs until the connection closes.
        if (!closed) return Read::NeedMore;
        body = rest.left(kBodyLimit);
        used = rest.size();
        closeAfter = true;
    }
    m_in.remove(0, end + 4 + used);
    reply->Status = code;
    reply->Body = body;
    reply->RetryAfter = retryAfter;
    m_closeAfter = closeAfter;
    return Read::Done;
}

HttpReply HttpPost::Post(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                         const QByteArray& body, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    HttpReply reply;
    // A connection kept from the last POST may have been closed by the receiver meanwhile:
    // when it fails before any answer, the request goes once more on a new one.
    for (int round = 0; round < 2; ++round) {
        const bool reused = m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !m_closeAfter;
        if (!connectTo(url, int(deadline.remainingTime()), &reply.Error)) return reply;
        const bool tls = url.scheme() == QLatin1String("https");
        const int port = url.port(tls ? 443 : 80);
        QByteArray request = "POST " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (url.path().isEmpty()) request += '/';
        request += " HTTP/1.1\r\nHost: " + url.host(QUrl::FullyEncoded).toLatin1();
        if (port != (tls ? 443 : 80)) request += ':' + QByteArray::number(port);
        request += "\r\nUser-Agent: Quento\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        for (const auto& h : headers) request += h.first + ": " + h.second + "\r\n";
        request += "\r\n" + body;
        m_in.clear();
        m_socket->write(request);
        QSslSocket* s = m_socket.get();
        Read state = Read::NeedMore;
        auto answered = [&]() {
            m_in += s->readAll();
            const bool closed = s->state() == QAbstractSocket::UnconnectedState;
            state = parse(&reply, closed);
            return state != Read::NeedMore || closed;
        };
        if (!waitFor(int(deadline.remainingTime()), answered)) {
            m_socket.reset();
            reply = {};
            reply.Error = QStringLiteral("sin respuesta en %1 s").arg(timeoutMs / 1000.0);
            return reply;
        }
        if (state == Read::Done) {
            if (m_closeAfter) m_socket.reset();
            return reply;
        }
        const bool nothing = m_in.isEmpty();
        const QString why = s->errorString();
        m_socket.reset();
        if (reused && nothing) continue;
        reply = {};
        reply.Error = nothing ? QStringLiteral("el destino cerró la conexión sin responder (%1)").arg(why)
                              : QStringLiteral("la respuesta llegó cortada o no es HTTP");
        return reply;
    }
    return reply;
}

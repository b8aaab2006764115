#include "delivery/HttpPost.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>

HttpPost::HttpPost() : m_net(std::make_unique<QNetworkAccessManager>()), m_tls(QSslConfiguration::defaultConfiguration())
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

HttpReply HttpPost::Post(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                         const QByteArray& body, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(m_tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Quento"));
    for (const auto& h : headers) request.setRawHeader(h.first, h.second);

    QNetworkReply* reply = m_net->post(request, body);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&limit, &QTimer::timeout, &loop, [&]() {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(timeoutMs);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    limit.stop();

    HttpReply out;
    out.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.Body = reply->readAll();
    out.RetryAfter = reply->rawHeader("Retry-After");
    if (timedOut) {
        out.Status = 0;
        out.Error = QStringLiteral("sin respuesta en %1 s").arg(timeoutMs / 1000.0);
    } else if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ProxyConnectionRefusedError) {
        // The connection failed or was cut, the answer perhaps half read: as good as none.
        out.Status = 0;
        out.Error = reply->error() == QNetworkReply::ConnectionRefusedError ? QStringLiteral("conexión rechazada")
                                                                            : reply->errorString();
    } else if (out.Status == 0) {
        out.Error = reply->errorString();
    }
    delete reply;
    return out;
}

#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

// What a POST got back. Status 0: no answer at all (time-out, refused, cut, TLS refused).
struct HttpReply
{
    int Status = 0;
    QByteArray Body;
    QByteArray RetryAfter; // the header as sent
    QString Error;         // why there was no answer, in the operator's words
};

// A small blocking POST for the delivery passes: it waits in an event loop of its own until
// the answer or the time-out. Certificates are always verified; a CA file adds to the
// system's authorities, nothing turns the check off. Redirects are not followed.
class HttpPost
{
public:
    HttpPost();
    ~HttpPost();
    HttpPost(const HttpPost&) = delete;
    HttpPost& operator=(const HttpPost&) = delete;

    // Trusts the certificates of the file as well. False, with the reason, when it has none.
    bool AddCaFile(const QString& path, QString* error);
    HttpReply Post(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                   int timeoutMs);

private:
    std::unique_ptr<QNetworkAccessManager> m_net;
    QSslConfiguration m_tls;
};

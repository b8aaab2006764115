#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QSslSocket;

// What a POST got back. Status 0: no answer at all (time-out, refused, cut, TLS refused).
struct HttpReply
{
    int Status = 0;
    QByteArray Body;
    QByteArray RetryAfter; // the header as sent
    QString Error;         // why there was no answer, in the operator's words
};

// A small HTTP/1.1 client for the delivery passes: one POST at a time, waited for in an event
// loop of its own (a receiver in the same thread still answers), the connection kept for the
// next one. The request leaves in one write with Nagle's delay off, so a batch does not wait
// for the receiver's delayed acknowledgement. Certificates and the host name are always
// verified; a CA file adds to the system's authorities, nothing turns the check off.
// Redirects are not followed.
class HttpPost
{
public:
    HttpPost();
    ~HttpPost();
    HttpPost(const HttpPost&) = delete;
    HttpPost& operator=(const HttpPost&) = delete;

    // Trusts the certificates of the file as well. False, with the reason, when it has none.
    bool AddCaFile(const QString& path, QString* error);
    // Asked while an answer is waited for: true gives up the request (no answer, the
    // connection dropped).
    void SetCancelled(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }
    HttpReply Post(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                   int timeoutMs);

    // The most of an answer's body kept: the reasons shown come from its start.
    static constexpr qsizetype kBodyLimit = 1 << 20;

private:
    enum class Read { Done, NeedMore, Bad };
    bool connectTo(const QUrl& url, int timeoutMs, QString* error);
    bool waitFor(int timeoutMs, const std::function<bool()>& done);
    Read parse(HttpReply* reply, bool closed);

    std::unique_ptr<QSslSocket> m_socket;
    QString m_peer; // scheme://host:port of the connection kept
    QSslConfiguration m_tls;
    QByteArray m_in;
    bool m_closeAfter = false;
    std::function<bool()> m_cancelled;
};

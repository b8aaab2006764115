#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// What a POST got back. Status 0: no answer at all (time-out, refused, cut, TLS refused).
struct HttpReply
{
    int Status = 0;
    QByteArray Body;
    QByteArray RetryAfter; // the header as sent
    QString Error;         // why there was no answer, in the operator's words
};

// The HTTP client of the delivery passes, on libcurl: one POST at a time, the connection kept
// for the next one (one client per destination pass). While an answer is waited for, this
// thread's Qt event loop keeps running (a receiver in the same thread still answers) and the
// cancel function is asked. Interim answers (100, 103) are skipped; redirects are not followed
// (a 3xx comes back as it is). Certificates and the host name are always verified; a CA file
// adds to the system's authorities, nothing turns the check off. The proxy comes from
// https_proxy / http_proxy / no_proxy unless one is set here.
class HttpPost
{
public:
    HttpPost();
    ~HttpPost();
    HttpPost(const HttpPost&) = delete;
    HttpPost& operator=(const HttpPost&) = delete;

    // Trusts the certificates of the file as well. False, with the reason, when it has none.
    bool AddCaFile(const QString& path, QString* error);
    // The proxy for every request ("http://proxy:3128"); empty: the environment's.
    void SetProxy(const QString& proxy) { m_proxy = proxy.toUtf8(); }
    // Asked while an answer is waited for: true gives up the request (no answer, the
    // connection dropped).
    void SetCancelled(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }
    // `body` is sent as it is, without a copy: it must live until Post returns.
    HttpReply Post(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                   int timeoutMs);

    // The most of an answer's body kept: the reasons shown come from its start.
    static constexpr qsizetype kBodyLimit = 1 << 20;

private:
    struct Transfer;
    std::unique_ptr<Transfer> m_t;
    QByteArray m_authorities; // the system's bundle and the added files, PEM; empty: the system's
    QByteArray m_proxy;
    std::function<bool()> m_cancelled;
};

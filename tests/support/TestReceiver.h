#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for the delivery tests. It records every request it got
// and answers as told: each request takes the next behaviour of the script, then the default.
// The punches of a webhook batch it accepted are kept by their id, so a test can see repeats.
class TestReceiver : public QObject
{
    Q_OBJECT

public:
    enum class Mode {
        Ok,            // 200 at once
        Status,        // the given status (and Retry-After, body)
        Hang,          // reads the request and never answers
        CloseMidReply, // takes the batch, starts a 200 and closes half-way through the headers
        Slow,          // takes the batch, answers 200 after DelayMs
        LoseReply,     // takes the batch, then closes without a word: the answer is lost
    };
    struct Behaviour
    {
        Mode How = Mode::Ok;
        int Status = 200;
        QByteArray Body = "{}";
        QByteArray RetryAfter;
        int DelayMs = 0;
    };
    struct Request
    {
        QByteArray Method;
        QByteArray Path;
        QHash<QByteArray, QByteArray> Headers; // names in lower case
        QByteArray Body;
    };

    explicit TestReceiver(QObject* parent = nullptr);
    ~TestReceiver() override;

    bool Listen();
    quint16 Port() const;
    QString Url(const QString& path = QStringLiteral("/lecturas")) const;

    void Script(const QList<Behaviour>& next) { m_script += next; }
    void SetDefault(const Behaviour& b) { m_default = b; }
    // Answers each request as `decide` says, after the script (a fake of a system that looks at
    // what it gets).
    void SetDecide(std::function<Behaviour(const Request&)> decide) { m_decide = std::move(decide); }

    const QList<Request>& Requests() const { return m_requests; }
    // Every punch id of the batches taken, in order, repeats included.
    const QStringList& Taken() const { return m_taken; }
    QSet<QString> Distinct() const { return QSet<QString>(m_taken.begin(), m_taken.end()); }
    // Whether X-Quento-Firma of the request checks with `secret` (as a receiver checks it).
    static bool SignatureValid(const Request& r, const QByteArray& secret);

private:
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& r);
    void take(const Request& r);

    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Behaviour> m_script;
    Behaviour m_default;
    std::function<Behaviour(const Request&)> m_decide;
    QList<Request> m_requests;
    QStringList m_taken;
};

#pragma once

#include "transport/PhysicalLink.h"
#include "transport/ResultCode.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>

#include <functional>

// A collector played by a script: every buffer the host sends is recorded with its time,
// and the script answers by queuing bytes the host will read, at once or later.
class FakeLink : public PhysicalLink
{
public:
    // Returns the bytes the collector sends back; the default acknowledges every frame.
    std::function<QByteArray(const QByteArray& sent, int index)> respond = [](const QByteArray& sent, int) {
        return sent.startsWith('\x02') ? QByteArray("\x06") : QByteArray();
    };

    QByteArray incoming;
    QList<QByteArray> sent;
    QList<qint64> sentAtMs;
    qint16 openResult = ResultCode::Success;
    int opens = 0;
    int closes = 0;
    int clears = 0;
    qint16 inputLen = 0;
    QElapsedTimer clock;

    FakeLink() { clock.start(); }

    static QByteArray Frame(const QByteArray& data)
    {
        QByteArray f = "\x02" + data + "\x03";
        quint8 x = 0;
        for (char c : f) x ^= quint8(c);
        return f + char(x);
    }
    // Bytes arriving while the host waits.
    void FeedLater(int ms, const QByteArray& bytes)
    {
        QTimer::singleShot(ms, [this, bytes] { incoming += bytes; });
    }
    // Frames sent by the host (control bytes left out).
    QList<QByteArray> Frames() const
    {
        QList<QByteArray> out;
        for (const QByteArray& s : sent)
            if (s.startsWith('\x02')) out << s;
        return out;
    }
    int Count(char control) const
    {
        int n = 0;
        for (const QByteArray& s : sent) n += s == QByteArray(1, control);
        return n;
    }

    qint16 PL_Open() override
    {
        ++opens;
        return openResult;
    }
    qint16 PL_Close() override
    {
        ++closes;
        return ResultCode::Success;
    }
    qint16 PL_ClearRXBuf() override
    {
        ++clears;
        incoming.clear();
        return 0;
    }
    qint16 PL_SetInputLen(qint16 len) override
    {
        inputLen = len;
        return 0;
    }
    bool PL_SendBuffer(const QByteArray& b) override
    {
        sent << b;
        sentAtMs << clock.elapsed();
        incoming += respond(b, int(sent.size()) - 1);
        return true;
    }
    qint32 PL_IsData() override { return qint32(incoming.size()); }
    QByteArray PL_GetBuff() override
    {
        const QByteArray piece = inputLen > 0 ? incoming.left(inputLen) : incoming;
        incoming.remove(0, piece.size());
        return piece;
    }
};

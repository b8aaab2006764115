#include "app/FGrales.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

namespace {

// Fixed bytes of the two scrambles. Changing them makes stored data unreadable.
constexpr quint8 kKeyedMask = 0x5B;
constexpr quint8 kFixedMask = 0xA6;

constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

namespace FGrales {

QByteArray ScrambleWith(const QByteArray& text, quint8 mask)
{
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const quint8 b = quint8(text[i]) ^ mask;
        out[2 * i] = kHex[b >> 4];
        out[2 * i + 1] = kHex[b & 0x0F];
    }
    return out;
}

QByteArray UnscrambleWith(const QByteArray& hex, quint8 mask, bool* ok)
{
    bool good = hex.size() % 2 == 0;
    QByteArray out(hex.size() / 2, Qt::Uninitialized);
    const char* in = hex.constData();
    char* o = out.data();
    qsizetype n = 0;
    for (; n < out.size(); ++n) {
        const int hi = hexValue(in[2 * n]);
        const int lo = hexValue(in[2 * n + 1]);
        if (hi < 0 || lo < 0) {
            good = false;
            break;
        }
        o[n] = char(quint8((hi << 4) | lo) ^ mask);
    }
    out.truncate(n);
    if (ok) *ok = good;
    return out;
}

QByteArray ScrambleKeyed(const QByteArray& text, qint16 key)
{
    return ScrambleWith(text, quint8(key) ^ kKeyedMask);
}

QByteArray UnscrambleKeyed(const QByteArray& hex, qint16 key, bool* ok)
{
    return UnscrambleWith(hex, quint8(key) ^ kKeyedMask, ok);
}

QByteArray ScrambleFixed(const QByteArray& text) { return ScrambleWith(text, kFixedMask); }

QByteArray UnscrambleFixed(const QByteArray& hex, bool* ok) { return UnscrambleWith(hex, kFixedMask, ok); }

void YieldBriefly()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::usleep(500);
}

void WaitSeconds(const double& seconds)
{
    QElapsedTimer timer; // monotonic: a wait across midnight or a clock change ends on time
    timer.start();
    const qint64 total = qint64(seconds * 1e9);
    while (timer.nsecsElapsed() < total) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qint64 left = total - timer.nsecsElapsed();
        // Slices of a few milliseconds: the window stays lively, and many threads pausing
        // at once do not keep the processor busy.
        if (left > 0) QThread::usleep(quint64(qMin<qint64>(left / 1000, 5000)));
    }
}

qint16 RandomKey()
{
    // The global generator is seeded from the system's entropy source once per process.
    return qint16(QRandomGenerator::global()->bounded(1, 255));
}

} // namespace FGrales

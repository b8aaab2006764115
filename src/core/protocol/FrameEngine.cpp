#include "protocol/FrameEngine.h"

#include "protocol/ProtocolLog.h"
#include "transport/PhysicalLink.h"

#include <QCoreApplication>

using Frame::ACK;
using Frame::ETX;
using Frame::NAK;
using Frame::STX;

namespace {

// Right after the host sent something the answer is usually a few event-loop passes away:
// poll without waiting for this long (a collector simulated in this thread needs the passes
// to answer at all), then wait on the link a moment at a time, and once the link has been
// quiet a while in longer waits. Between the bytes of a frame nothing is polled: on a slow
// line the next byte is a millisecond away, and the wait on the link ends as soon as it
// comes. A silent collector then costs next to no CPU, even with many engines waiting at
// once; the timeouts are whole seconds, so a few milliseconds more or less do not change them.
constexpr qint64 kEagerPollNs = 200'000;
constexpr qint64 kQuietNs = 20'000'000;
constexpr int kBriefSleepUs = 1000;
// Bytes that keep arriving must not freeze the window.
constexpr qint64 kMaxBusyNs = 20'000'000;
// A line that keeps babbling would hold a reply for ever: beyond the reply time-out for each
// of three attempts, plus this margin, the exchange ends as a time-out.
constexpr qint64 kExchangeMarginMs = 2000;
// After the ACK of a command the collector answers nothing else, a line that was heard
// talking (before the frame went out, or during an earlier attempt) must stay quiet this
// long: an ACK that is only one byte of a stream that goes on is no acknowledgement. Far
// longer than the gap between the bytes of a line that keeps talking (a byte takes 8 ms at
// 1200 baud; USB serial adapters hand on what came every 16 ms). A line that was quiet must
// only not go on in the same breath, so a healthy collector costs no wait.
constexpr qint64 kQuietAfterAckMs = 200;

QByteArray HexDump(const QByteArray& bytes) { return bytes.toHex(' '); }

template <typename T, typename F>
T Guarded(qint16& result, T onError, F&& body)
{
    try {
        return body();
    } catch (...) {
        result = ResultCode::Failure;
        return onError;
    }
}

} // namespace

// ---------------------------------------------------------------- waiting

FrameEngine::TimePoint FrameEngine::DeadlineFromNow() const
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
}

bool FrameEngine::Passed(TimePoint deadline) { return std::chrono::steady_clock::now() > deadline; }

std::chrono::milliseconds FrameEngine::ExchangeLimit() const
{
    return std::chrono::milliseconds(qint64(qMax<qint16>(TimeoutSeconds, 0)) * 1000 * (kRetries + 1)
                                     + kExchangeMarginMs);
}

FrameEngine::TimePoint FrameEngine::ExchangeEnd() const { return std::chrono::steady_clock::now() + ExchangeLimit(); }

bool FrameEngine::Overran(TimePoint exchangeEnd, const char* what)
{
    if (!Passed(exchangeEnd)) return false;
    qCDebug(lcProtocol).noquote() << "no end to the" << what << "within" << ExchangeLimit().count() << "ms";
    return true;
}

void FrameEngine::Yield()
{
    const qint64 quiet = m_activity.isValid() ? m_activity.nsecsElapsed() : kQuietNs;
    const qint64 sinceSent = m_sent.isValid() ? m_sent.nsecsElapsed() : kQuietNs;
    // Past the first moments the wait blocks on the link itself: it wakes as soon as bytes
    // come, so the longer idle waits cost no reply time and next to no processor.
    QCoreApplication::processEvents();
    if (quiet >= kQuietNs)
        m_link->PL_WaitForData(m_idleWaitUs);
    else if (sinceSent >= kEagerPollNs)
        m_link->PL_WaitForData(kBriefSleepUs);
    m_lastYield.start();
}

void FrameEngine::KeepResponsive()
{
    if (!m_lastYield.isValid() || m_lastYield.nsecsElapsed() > kMaxBusyNs) {
        QCoreApplication::processEvents();
        m_lastYield.start();
    }
}

bool FrameEngine::ShouldStop(TimePoint deadline)
{
    // One pass of the event loop is enough: a cancel can only arrive while it runs.
    Yield();
    return Passed(deadline) || CancelPending();
}

bool FrameEngine::StopRequested()
{
    // Between the steps of an exchange nothing is awaited: the event loop gets a pass only
    // as often as the window needs one (the waits for bytes give it one each time).
    KeepResponsive();
    return CancelPending();
}

void FrameEngine::WaitCancelable(double seconds)
{
    QElapsedTimer t;
    t.start();
    const qint64 total = qint64(seconds * 1e9);
    while (t.nsecsElapsed() < total && !CancelPending()) Yield();
}

bool FrameEngine::TakeByte(char& byte)
{
    if (m_link->PL_IsData() <= 0) return false;
    m_rxChunk = m_link->PL_GetBuff();
    if (m_rxChunk.isEmpty()) return false;
    byte = m_rxChunk[0];
    MarkActivity();
    KeepResponsive();
    return true;
}

bool FrameEngine::SendControl(char byte)
{
    qCDebug(lcProtocol).noquote() << (byte == ACK ? "tx ACK" : "tx NAK");
    const bool ok = m_link->PL_SendBuffer(QByteArray(1, byte));
    MarkSent();
    return ok;
}

// ---------------------------------------------------------------- frames

qint16 FrameEngine::SendFrame(const QByteArray& frame, AfterAck after)
{
    return Guarded(Result, ResultCode::Failure, [&]() -> qint16 {
        MarkActivity();
        if (StopRequested()) return Result = ResultCode::Stopped;
        if (frame.isEmpty()) return Result = ResultCode::Failure;
        Result = ResultCode::Success;
        bool talking = false;
        for (int attempt = 0; attempt < kRetries; ++attempt) {
            m_link->PL_SetInputLen(1);
            talking = talking || m_link->PL_IsData() > 0;
            m_link->PL_ClearRXBuf();
            qCDebug(lcProtocol).noquote() << "tx" << HexDump(frame);
            m_link->PL_SendBuffer(frame);
            MarkSent();
            if (LengthPrefixed()) return Result = ResultCode::Success; // this family is not acknowledged
            // The input was cleared before the frame went out, so the first byte that comes
            // is the collector's answer to it: only an ACK there acknowledges the frame. A NAK,
            // or anything else a babbling line sends, loses this attempt, whatever follows.
            const TimePoint deadline = DeadlineFromNow();
            bool answered = false;
            for (;;) {
                char b = 0;
                if (TakeByte(b)) {
                    if (!answered && b == ACK) {
                        if (after == AfterAck::Reply || QuietAfterAck(talking ? kQuietAfterAckMs : 0)) {
                            qCDebug(lcProtocol).noquote() << "rx ACK";
                            return Result = ResultCode::Success;
                        }
                        if (CancelPending()) return Result = ResultCode::Stopped;
                        qCDebug(lcProtocol).noquote() << "rx ACK, but the line goes on talking";
                    } else if (!answered) {
                        qCDebug(lcProtocol).noquote() << "rx" << HexDump(m_rxChunk.left(1)) << "instead of ACK";
                    }
                    answered = true;
                    talking = true;
                    if (CancelPending()) return Result = ResultCode::Stopped;
                    // The attempt is lost: what else comes is read away until its time is up,
                    // so the next attempt does not go out into the collector's answer.
                    if (Passed(deadline)) break;
                    continue;
                }
                if (ShouldStop(deadline)) {
                    if (CancelPending()) return Result = ResultCode::Stopped;
                    break;
                }
            }
            if (StopRequested()) return Result = ResultCode::Stopped;
        }
        return Result = ResultCode::Failure;
    });
}

bool FrameEngine::QuietAfterAck(qint64 ms)
{
    QElapsedTimer quiet;
    quiet.start();
    for (;;) {
        if (m_link->PL_IsData() > 0) return false;
        const qint64 leftUs = ms * 1000 - quiet.nsecsElapsed() / 1000;
        if (leftUs <= 0) return true;
        QCoreApplication::processEvents();
        if (CancelPending()) return false;
        // Wakes as soon as bytes come; never waits past the quiet time.
        m_link->PL_WaitForData(int(qMin<qint64>(leftUs, 5000)));
    }
}

QByteArray FrameEngine::ReceiveFrame()
{
    return Guarded(Result, QByteArray(), [&]() -> QByteArray {
        Result = ResultCode::Stopped;
        MarkActivity(); // the reply may already be on its way
        if (StopRequested()) return {};
        const TimePoint end = ExchangeEnd();
        for (int attempt = 0; attempt <= kRetries; ++attempt) {
            if (StopRequested() || Overran(end, "reply")) return {};
            QByteArray frame;
            frame.reserve(Frame::kMaxBody + 1);

            // Up to STX. Stray bytes do not move the deadline.
            TimePoint deadline = DeadlineFromNow();
            char b = 0;
            for (;;) {
                if (TakeByte(b)) {
                    if (b == STX) break;
                    if (LengthPrefixed() && b == NAK) {
                        qCDebug(lcProtocol).noquote() << "rx NAK";
                        return {};
                    }
                    if (Passed(deadline) || CancelPending() || Overran(end, "reply")) return {};
                    continue;
                }
                if (ShouldStop(deadline) || Overran(end, "reply")) return {};
            }

            // Up to ETX (in the length-prefixed family, up to the length it announces), all
            // within one timeout.
            frame.append(STX);
            deadline = DeadlineFromNow();
            if (StopRequested()) return {};
            for (;;) {
                if (TakeByte(b)) {
                    frame.append(b);
                    if (LengthPrefixed() ? LengthPrefixedFrame::BodyEnds(frame) : PlainFrame::BodyEnds(frame)) break;
                    if (frame.size() >= Frame::kMaxBody) {
                        qCDebug(lcProtocol).noquote() << "rx too long" << HexDump(frame);
                        return {};
                    }
                    if (Passed(deadline) || CancelPending() || Overran(end, "reply")) return {};
                    continue;
                }
                if (ShouldStop(deadline) || Overran(end, "reply")) return {};
            }
            // A frame whose LEN does not land on its ETX is as unreadable as a bad checksum.
            const bool misframed = frame.back() != ETX;

            // The checksum byte.
            deadline = DeadlineFromNow();
            while (!TakeByte(b))
                if (ShouldStop(deadline) || Overran(end, "reply")) return {};
            frame.append(b);
            const bool good = Frame::Checksum(frame) == 0 && !misframed;
            if (good) {
                qCDebug(lcProtocol).noquote() << "rx" << HexDump(frame);
            } else {
                qCDebug(lcProtocol).noquote()
                    << "rx" << HexDump(frame) << (misframed ? "(no ETX where LEN ends)" : "(bad checksum)");
                SendControl(NAK);
                WaitCancelable(0.5);
                continue;
            }
            Result = ResultCode::Success;
            SendControl(ACK);
            return frame;
        }
        Result = ResultCode::Failure;
        return {};
    });
}

qint16 FrameEngine::SendRawText(const QByteArray& text)
{
    return Guarded(Result, ResultCode::Failure, [&]() -> qint16 {
        if (StopRequested()) return Result = ResultCode::Stopped;
        m_link->PL_SetInputLen(4);
        m_link->PL_ClearRXBuf();
        qCDebug(lcProtocol).noquote() << "tx raw" << HexDump(text);
        m_link->PL_SendBuffer(text);
        MarkSent();
        const TimePoint deadline = DeadlineFromNow();
        for (;;) {
            // A silent gateway leaves -101, not the open's -100, behind.
            if (ShouldStop(deadline)) return Result = ResultCode::Stopped;
            if (m_link->PL_IsData() > 1) {
                m_rxChunk = m_link->PL_GetBuff();
                MarkActivity();
                qCDebug(lcProtocol).noquote() << "rx raw" << HexDump(m_rxChunk);
                if (m_rxChunk.contains('O') || m_rxChunk.contains('o')) return Result = ResultCode::Success;
            }
        }
    });
}

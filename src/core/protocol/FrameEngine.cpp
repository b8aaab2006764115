#include "protocol/FrameEngine.h"

#include "protocol/ProtocolLog.h"
#include "transport/PhysicalLink.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>

using Frame::ACK;
using Frame::ETX;
using Frame::NAK;
using Frame::STX;

namespace {

// Bytes that keep arriving must not freeze the window.
constexpr qint64 kMaxBusyNs = 20'000'000;
// While bytes keep coming, the clock is read for the deadlines once in so many bytes: a
// stream still ends on time, and a reply's bytes cost no clock each.
constexpr int kBytesBetweenClockReads = 16;
// A line that keeps babbling would hold a reply for ever: beyond the reply time-out for each
// of three attempts, plus this margin, the exchange ends as a time-out.
constexpr qint64 kExchangeMarginMs = 2000;
// When a frame identical to our own command comes back on a line not yet known to echo, a
// frame starting this soon after it shows that it was the echo; a collector whose answer
// reads the same sends nothing more until we acknowledge it.
constexpr qint64 kEchoFollowMs = 200;
// A model-6 reply may end at an ETX up to two bytes before where its LEN says. Such an early
// ETX whose checksum does not check is data when more bytes follow at once; when the line
// stays quiet this long after it, it was the end of a damaged frame, answered with NAK.
constexpr qint64 kEarlyEndQuietMs = 200;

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

void FrameEngine::Yield(qint64 atMostUs)
{
    // Sleeps in this thread's event loop until something happens there: the link's bytes
    // (its socket or port wakes the loop), a window's event (a click on Cancel), a collector
    // simulated in this thread answering; at the latest after the idle wait. A reply is taken
    // the moment it comes, nothing spins meanwhile (on a loaded machine the collector's side
    // gets the processor at once), and a silent collector costs a wake-up per idle wait. The
    // time-outs are whole seconds: an idle wait more or less does not change them.
    if (!QAbstractEventDispatcher::instance()) {
        m_link->PL_WaitForData(int(std::min<qint64>(m_idleWaitUs, atMostUs)));
    } else {
        if (!m_wake || m_wake->thread() != QThread::currentThread()) {
            m_wake = std::make_unique<QTimer>();
            m_wake->setSingleShot(true);
            m_wake->setTimerType(Qt::PreciseTimer);
        }
        m_wake->start(int(std::max<qint64>(1, std::min<qint64>(m_idleWaitUs, atMostUs) / 1000)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        m_wake->stop();
    }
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
    while (t.nsecsElapsed() < total && !CancelPending()) Yield((total - t.nsecsElapsed()) / 1000);
}

bool FrameEngine::TakeByte(char& byte)
{
    if (!m_link->PL_TakeByte(byte)) return false;
    if (++m_bytesTaken % kBytesBetweenClockReads == 0) KeepResponsive();
    return true;
}

bool FrameEngine::TimeToLook()
{
    return m_bytesTaken % kBytesBetweenClockReads == 0;
}

bool FrameEngine::SendControl(char byte)
{
    qCDebug(lcProtocol).noquote() << (byte == ACK ? "tx ACK" : "tx NAK");
    const bool ok = m_link->PL_SendBuffer(QByteArray(1, byte));
    ++m_controlsSent;
    return ok;
}

void FrameEngine::SendBytes(const QByteArray& frame)
{
    qCDebug(lcProtocol).noquote() << "tx" << HexDump(frame);
    m_link->PL_SendBuffer(frame);
    m_lastFrame = frame;
    m_echoDue = true;
    m_controlsSent = 0;
}

FrameEngine::Heard FrameEngine::Classify(char byte, qsizetype& echoed, const QByteArray& frame, qint64& staleControls)
{
    if (m_echoDue && echoed < frame.size() && byte == frame.at(echoed)) {
        if (++echoed == frame.size()) {
            m_echoDue = false;
            if (!m_lineEchoes) qCDebug(lcProtocol).noquote() << "rx the echo of our frame";
            m_lineEchoes = true;
        }
        return Heard::Echo;
    }
    if (byte != ACK) return Heard::Other;
    // On a line that echoes, the collector's ACK can only follow the echo of the frame it
    // answers: an ACK before that echo began is the echo of one we sent before the frame.
    if (m_lineEchoes && echoed == 0 && staleControls > 0) {
        --staleControls;
        return Heard::Echo;
    }
    return Heard::Ack;
}

// ---------------------------------------------------------------- frames

qint16 FrameEngine::SendFrame(const QByteArray& frame)
{
    return Guarded(Result, ResultCode::Failure, [&]() -> qint16 {
        if (StopRequested()) return Result = ResultCode::Stopped;
        if (frame.isEmpty()) return Result = ResultCode::Failure;
        Result = ResultCode::Success;
        for (int attempt = 0; attempt < kRetries; ++attempt) {
            m_link->PL_SetInputLen(1);
            m_link->PL_ClearRXBuf();
            // The ACK or NAK we sent last may come back from a line that echoes after the clear.
            qint64 staleControls = m_controlsSent;
            SendBytes(frame);
            if (LengthPrefixed()) return Result = ResultCode::Success; // this family is not acknowledged
            // Until the attempt's time-out an ACK acknowledges the frame wherever it comes:
            // after stray bytes, after the line's echo of the frame, in one piece with them.
            // Anything else, NAK included, is skipped. Bytes never move the time-out, so a line
            // that keeps talking still ends the attempt on time.
            const TimePoint deadline = DeadlineFromNow();
            qsizetype echoed = 0;
            bool strayTold = false;
            for (;;) {
                char b = 0;
                if (TakeByte(b)) {
                    const Heard heard = Classify(b, echoed, frame, staleControls);
                    if (heard == Heard::Ack) {
                        // Its echo, if the line has one, came before it.
                        m_echoDue = false;
                        qCDebug(lcProtocol).noquote() << "rx ACK";
                        return Result = ResultCode::Success;
                    }
                    if (heard == Heard::Other && !strayTold) {
                        qCDebug(lcProtocol).noquote() << "rx" << HexDump(QByteArray(1, b)) << "skipped, waiting for ACK";
                        strayTold = true;
                    }
                    if (CancelPending()) return Result = ResultCode::Stopped;
                    if (TimeToLook() && Passed(deadline)) break;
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

bool FrameEngine::AwaitStx(TimePoint deadline, TimePoint exchangeEnd)
{
    // Stray bytes do not move the deadline.
    for (;;) {
        char b = 0;
        if (TakeByte(b)) {
            if (b == STX) return true;
            if (LengthPrefixed() && b == NAK) {
                // Our own NAK, sent back by a line that echoes, refuses nothing.
                if (m_lineEchoes && m_controlsSent > 0) {
                    --m_controlsSent;
                    continue;
                }
                qCDebug(lcProtocol).noquote() << "rx NAK";
                return false;
            }
            if (CancelPending() || (TimeToLook() && (Passed(deadline) || Overran(exchangeEnd, "reply")))) return false;
            continue;
        }
        if (ShouldStop(deadline) || Overran(exchangeEnd, "reply")) return false;
    }
}

bool FrameEngine::AnotherFrameFollows(TimePoint exchangeEnd)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        char b = 0;
        if (TakeByte(b)) {
            if (b == STX) return true;
            continue;
        }
        if (waited.elapsed() >= kEchoFollowMs || CancelPending() || Passed(exchangeEnd)) return false;
        Yield((kEchoFollowMs - waited.elapsed()) * 1000);
    }
}

QByteArray FrameEngine::ReceiveFrame()
{
    return Guarded(Result, QByteArray(), [&]() -> QByteArray {
        Result = ResultCode::Stopped;
        if (StopRequested()) return {};
        const TimePoint end = ExchangeEnd();
        bool haveStx = false; // taken already, right after the echo of our command
        for (int attempt = 0; attempt <= kRetries;) {
            if (StopRequested() || Overran(end, "reply")) return {};
            if (!haveStx && !AwaitStx(DeadlineFromNow(), end)) return {};
            haveStx = false;
            QByteArray frame;
            frame.reserve(Frame::kMaxBody + 1);
            frame.append(STX);

            // Up to the ETX that ends the body and the checksum after it, the body within one
            // time-out and the checksum within another.
            TimePoint deadline = DeadlineFromNow();
            if (StopRequested()) return {};
            bool endDue = false;     // the last byte was an ETX that may end the body
            bool earlyEnd = false;   // ... one that comes before model 6's LEN says
            qsizetype tentative = 0; // length at the first early end whose checksum did not check
            QElapsedTimer sinceTentative;
            for (;;) {
                char b = 0;
                if (TakeByte(b)) {
                    frame.append(b);
                    if (endDue) {
                        endDue = false;
                        // The echo of our own frame is read to its end: an early ETX in it
                        // (model 6's address 3, say) may even pass the checksum.
                        const bool ourEchoGoesOn = m_echoDue && frame.size() < m_lastFrame.size()
                                                   && m_lastFrame.startsWith(frame);
                        if (!earlyEnd || (Frame::Checksum(frame) == 0 && !ourEchoGoesOn)) break;
                        if (!ourEchoGoesOn && tentative == 0) {
                            tentative = frame.size();
                            sinceTentative.start();
                        }
                    }
                    // The early ETX was data only if the ETX comes where LEN says; otherwise
                    // it ended a damaged frame, and what follows belongs to what comes next.
                    if (tentative > 0 && LengthPrefixedFrame::MissesLenEnd(frame)) {
                        frame.truncate(tentative);
                        break;
                    }
                    // 49 bytes up to ETX, the 50th its checksum.
                    const bool full = frame.size() > Frame::kMaxBody;
                    if (!full && (LengthPrefixed() ? LengthPrefixedFrame::BodyEnds(frame) : PlainFrame::BodyEnds(frame))) {
                        endDue = true;
                        earlyEnd = LengthPrefixed() && LengthPrefixedFrame::EndsEarly(frame);
                        deadline = DeadlineFromNow();
                    } else if (full || frame.size() >= Frame::kMaxBody) {
                        qCDebug(lcProtocol).noquote() << "rx too long" << HexDump(frame);
                        return {};
                    }
                    if (CancelPending() || (TimeToLook() && (Passed(deadline) || Overran(end, "reply")))) return {};
                    continue;
                }
                if (tentative > 0 && sinceTentative.elapsed() >= kEarlyEndQuietMs) {
                    frame.truncate(tentative);
                    break;
                }
                if (ShouldStop(deadline) || Overran(end, "reply")) return {};
            }

            const bool good = Frame::Checksum(frame) == 0;
            if (good && m_echoDue && frame == m_lastFrame) {
                m_echoDue = false;
                // Our own command, as a half-duplex line sends it back.
                if (m_lineEchoes) continue;
                if (AnotherFrameFollows(end)) {
                    qCDebug(lcProtocol).noquote() << "rx the echo of our frame";
                    m_lineEchoes = true;
                    haveStx = true;
                    continue;
                }
            }
            m_echoDue = false;
            if (!good) {
                qCDebug(lcProtocol).noquote() << "rx" << HexDump(frame) << "(bad checksum)";
                SendControl(NAK);
                WaitCancelable(0.5);
                ++attempt;
                continue;
            }
            qCDebug(lcProtocol).noquote() << "rx" << HexDump(frame);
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
        const TimePoint deadline = DeadlineFromNow();
        for (;;) {
            // A silent gateway leaves -101, not the open's -100, behind.
            if (ShouldStop(deadline)) return Result = ResultCode::Stopped;
            if (m_link->PL_IsData() > 1) {
                const QByteArray piece = m_link->PL_GetBuff();
                qCDebug(lcProtocol).noquote() << "rx raw" << HexDump(piece);
                if (piece.contains('O') || piece.contains('o')) return Result = ResultCode::Success;
            }
        }
    });
}

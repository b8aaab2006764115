#pragma once

#include "protocol/Frame.h"
#include "transport/ResultCode.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <QTimer>

#include <chrono>
#include <limits>
#include <memory>

class PhysicalLink;

// Sends frames and receives them over a PhysicalLink: the wait for ACK (stray bytes and the
// echo of a half-duplex line skipped), NAK and the resends of a bad reply, the reply time-out,
// the overall limit of an exchange, the cancel request, and the waits that keep a window
// lively and a silent collector cheap. The link is passed in, so a scripted one can drive it.
// Results are ResultCodes; nothing is thrown.
class FrameEngine
{
public:
    // Talks through `link` (not owned) in the frame family of the selected collector.
    void Attach(PhysicalLink& link, FrameFamily family)
    {
        m_link = &link;
        m_family = family;
    }
    PhysicalLink& Link() const { return *m_link; }
    FrameFamily Family() const { return m_family; }

    // Sends one command frame (as BuildFrame built it; an empty one is a failure) and waits
    // for its ACK, trying twice. The length-prefixed family is not acknowledged.
    qint16 SendFrame(const QByteArray& frame);
    // One reply frame, whole from STX to checksum, acknowledged; empty when none came good
    // (Result tells why). A bad one is answered with NAK, up to three attempts.
    QByteArray ReceiveFrame();
    // Unframed text, answered by a text holding the letter O (a gateway's "OK").
    qint16 SendRawText(const QByteArray& text);
    // A pause that ends early on cancel.
    void WaitCancelable(double seconds);

    // Longest a reply frame with its resends may take, however many bytes keep arriving.
    std::chrono::milliseconds ExchangeLimit() const;
    // Another collector or line from now on: whether the line echoes is learnt afresh.
    void ForgetLine()
    {
        m_lineEchoes = false;
        m_echoDue = false;
        m_controlsSent = 0;
    }
    // Whether the line was seen to echo our frames back (a two-wire half-duplex adapter).
    bool LineEchoes() const { return m_lineEchoes; }
    // Longest single wait on a link that has been quiet a while (see ClsKairon::SetIdleWait).
    void SetIdleWait(std::chrono::milliseconds wait) { m_idleWaitUs = int(wait.count() * 1000); }

    // The protocol object's state, which its façade names: the reply time-out in seconds,
    // the result of the last step, and the cancel request (1 pending).
    qint16 TimeoutSeconds = 5;
    qint16 Result = ResultCode::Failure;
    qint16 Cancel = 0;
    bool CancelPending() const { return Cancel == 1; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    enum class Heard { Echo, Ack, Other };
    // What one byte after our frame is: the next byte of the frame's echo, an ACK, or noise.
    Heard Classify(char byte, qsizetype& echoed, const QByteArray& frame, qint64& staleControls);
    // Waits for STX; false when the receive ends (time-out, cancel, or model 6's NAK).
    bool AwaitStx(TimePoint deadline, TimePoint exchangeEnd);
    // Whether another frame starts soon after one identical to our command: then that one
    // was the line's echo of it.
    bool AnotherFrameFollows(TimePoint exchangeEnd);
    void SendBytes(const QByteArray& frame);
    // Waits a moment for bytes (see Yield); true once the deadline passed or a cancel is pending.
    bool ShouldStop(TimePoint deadline);
    // Whether a cancel is pending, without waiting.
    bool StopRequested();
    // One wait: the event loop runs until something happens in this thread, or the idle wait
    // (or `atMostUs`, when shorter) passes.
    void Yield(qint64 atMostUs = std::numeric_limits<qint64>::max());
    // Between bytes that keep coming: an event-loop pass now and then, no sleep.
    void KeepResponsive();
    // One byte from the link when one waits (read size 1: only a piece's first byte counts).
    bool TakeByte(char& byte);
    // Whether the byte just taken is one after which the deadlines are looked at.
    bool TimeToLook();
    TimePoint DeadlineFromNow() const;
    static bool Passed(TimePoint deadline);
    TimePoint ExchangeEnd() const;
    bool Overran(TimePoint exchangeEnd, const char* what);
    bool SendControl(char byte);
    bool LengthPrefixed() const { return m_family == FrameFamily::LengthPrefixed; }

    PhysicalLink* m_link = nullptr;
    FrameFamily m_family = FrameFamily::Addressed;
    static constexpr qint16 kRetries = 2;
    QElapsedTimer m_lastYield;
    int m_idleWaitUs = 40'000;
    quint64 m_bytesTaken = 0;
    // Wakes the event loop's wait at the latest after the idle wait; made in the thread that waits.
    std::unique_ptr<QTimer> m_wake;
    // The echo a half-duplex line sends back: whether it was seen, the last frame sent and
    // whether its echo may still be on its way, and the ACK/NAK bytes sent since it.
    bool m_lineEchoes = false;
    QByteArray m_lastFrame;
    bool m_echoDue = false;
    qint64 m_controlsSent = 0;
};

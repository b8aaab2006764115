#include "protocol/ClsKairon.h"

#include "app/Clock.h"
#include "app/FGrales.h"
#include "protocol/ProtocolLog.h"
#include "transport/CPL_Physical.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>

namespace {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;

// Frames are at most 50 bytes with the checksum, so STX to ETX fits in 49.
constexpr int kMaxFrameBody = 49;
// After traffic the next byte is usually a few event-loop passes away: poll without
// waiting for this long, then wait on the link a moment at a time, and once the link has
// been quiet a while in longer waits (a silent collector then costs next to no CPU, even
// with many engines waiting at once; a wait ends as soon as bytes come, and the timeouts
// are whole seconds, so a few milliseconds more or less do not change them).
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

// 1-based slice, empty where the text is too short.
QByteArray Mid(const QByteArray& s, int pos, int len = -1) { return s.mid(pos - 1, len); }

bool IsDigits(const QByteArray& s)
{
    if (s.isEmpty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool InRange(const QByteArray& field, int low, int high)
{
    if (!IsDigits(field)) return false;
    const int v = field.toInt();
    return v >= low && v <= high;
}

// The value of the leading decimal number of a text (spaces skipped), 0 without one.
double LeadingNumber(const QByteArray& s)
{
    int i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    double v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 1e9) v = v * 10 + (s[i++] - '0');
    if (i < s.size() && s[i] == '.') {
        double scale = 0.1;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) v += (s[i] - '0') * scale;
    }
    return v;
}

// A numeric tag as its value without leading zeros, kept as text so no length overflows.
QByteArray WithoutLeadingZeros(const QByteArray& digits)
{
    int i = 0;
    while (i < digits.size() - 1 && digits[i] == '0') ++i;
    return digits.mid(i);
}

// A fixed-width field of a short frame keeps its width so the later positions hold.
QByteArray Field(const QByteArray& s, int width) { return s.leftJustified(width, ' ', true); }

// Command payloads must not carry frame control bytes.
bool PlainText(const QByteArray& s)
{
    for (char c : s)
        if (quint8(c) < 0x20) return false;
    return true;
}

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

ClsKairon::ClsKairon()
    : m_physical(std::make_unique<CPL_Physical>())
    , m_link(m_physical.get())
{
}

ClsKairon::ClsKairon(PhysicalLink& link)
    : m_physical(std::make_unique<CPL_Physical>())
    , m_link(&link)
{
}

ClsKairon::~ClsKairon() = default;

void ClsKairon::UseLink(PhysicalLink* link)
{
    m_link = link ? link : static_cast<PhysicalLink*>(m_physical.get());
}

// ---------------------------------------------------------------- waiting

ClsKairon::TimePoint ClsKairon::DeadlineFromNow() const
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(mTimeout);
}

bool ClsKairon::Passed(TimePoint deadline) { return std::chrono::steady_clock::now() > deadline; }

std::chrono::milliseconds ClsKairon::ExchangeLimit() const
{
    return std::chrono::milliseconds(qint64(qMax<qint16>(mTimeout, 0)) * 1000 * (mRetries + 1) + kExchangeMarginMs);
}

ClsKairon::TimePoint ClsKairon::ExchangeEnd() const { return std::chrono::steady_clock::now() + ExchangeLimit(); }

bool ClsKairon::Overran(TimePoint exchangeEnd, const char* what)
{
    if (!Passed(exchangeEnd)) return false;
    qCDebug(lcProtocol).noquote() << "no end to the" << what << "within" << ExchangeLimit().count() << "ms";
    return true;
}

void ClsKairon::Yield()
{
    const qint64 quiet = m_activity.isValid() ? m_activity.nsecsElapsed() : kQuietNs;
    // Past the first moments the wait blocks on the link itself: it wakes as soon as bytes
    // come, so the longer idle waits cost no reply time and next to no processor.
    QCoreApplication::processEvents();
    if (quiet >= kQuietNs)
        m_link->PL_WaitForData(m_idleWaitUs);
    else if (quiet >= kEagerPollNs)
        m_link->PL_WaitForData(kBriefSleepUs);
    m_lastYield.start();
}

void ClsKairon::KeepResponsive()
{
    if (!m_lastYield.isValid() || m_lastYield.nsecsElapsed() > kMaxBusyNs) {
        QCoreApplication::processEvents();
        m_lastYield.start();
    }
}

bool ClsKairon::ShouldStop(std::optional<TimePoint> deadline)
{
    // One pass of the event loop is enough: a cancel can only arrive while it runs.
    Yield();
    return (deadline && Passed(*deadline)) || mCancel == 1;
}

void ClsKairon::WaitCancelable(double seconds)
{
    QElapsedTimer t;
    t.start();
    const qint64 total = qint64(seconds * 1e9);
    while (t.nsecsElapsed() < total && mCancel != 1) Yield();
}

bool ClsKairon::TakeByte(char& byte)
{
    if (m_link->PL_IsData() <= 0) return false;
    mRxChunk = m_link->PL_GetBuff();
    if (mRxChunk.isEmpty()) return false;
    byte = mRxChunk[0];
    MarkActivity();
    KeepResponsive();
    return true;
}

bool ClsKairon::SendControl(char byte)
{
    qCDebug(lcProtocol).noquote() << (byte == ACK ? "tx ACK" : "tx NAK");
    const bool ok = m_link->PL_SendBuffer(QByteArray(1, byte));
    MarkActivity();
    return ok;
}

// ---------------------------------------------------------------- frames

quint8 ClsKairon::L_CheckORex(const QByteArray& p_string)
{
    quint8 x = 0;
    for (char c : p_string) x ^= quint8(c);
    return x;
}

qint16 ClsKairon::BuildFrame(const QByteArray& text)
{
    QByteArray f;
    if (LengthPrefixed()) {
        const double address = std::nearbyint(LeadingNumber(mId));
        if (text.size() > 251 || address > 255) {
            mResult = ResultCode::Failure;
            return 0;
        }
        f = QByteArray(1, STX) + char(text.size() + 4) + char(int(address)) + text + ETX;
    } else if (mModel == 2) {
        f = QByteArray(1, STX) + "E1" + text + ETX;
    } else {
        f = QByteArray(1, STX) + 'R' + mId + text + ETX;
    }
    mFrame = f;
    mTxFrame = f + char(L_CheckORex(f));
    mResult = ResultCode::Success;
    return qint16(mTxFrame.size());
}

qint16 ClsKairon::SendFrame(const QByteArray& cmd, AfterAck after)
{
    return Guarded(mResult, ResultCode::Failure, [&]() -> qint16 {
        MarkActivity();
        if (ShouldStop(std::nullopt)) return mResult = ResultCode::Stopped;
        if (BuildFrame(cmd) == 0) return mResult = ResultCode::Failure;
        bool talking = false;
        for (int attempt = 0; attempt < mRetries; ++attempt) {
            m_link->PL_SetInputLen(1);
            talking = talking || m_link->PL_IsData() > 0;
            m_link->PL_ClearRXBuf();
            qCDebug(lcProtocol).noquote() << "tx" << HexDump(mTxFrame);
            m_link->PL_SendBuffer(mTxFrame);
            MarkActivity();
            if (LengthPrefixed()) return mResult = ResultCode::Success; // this family is not acknowledged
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
                            return mResult = ResultCode::Success;
                        }
                        if (mCancel == 1) return mResult = ResultCode::Stopped;
                        qCDebug(lcProtocol).noquote() << "rx ACK, but the line goes on talking";
                    } else if (!answered) {
                        qCDebug(lcProtocol).noquote() << "rx" << HexDump(mRxChunk.left(1)) << "instead of ACK";
                    }
                    answered = true;
                    talking = true;
                    if (mCancel == 1) return mResult = ResultCode::Stopped;
                    // The attempt is lost: what else comes is read away until its time is up,
                    // so the next attempt does not go out into the collector's answer.
                    if (Passed(deadline)) break;
                    continue;
                }
                if (ShouldStop(deadline)) {
                    if (mCancel == 1) return mResult = ResultCode::Stopped;
                    break;
                }
            }
            if (ShouldStop(std::nullopt)) return mResult = ResultCode::Stopped;
        }
        return mResult = ResultCode::Failure;
    });
}

bool ClsKairon::QuietAfterAck(qint64 ms)
{
    QElapsedTimer quiet;
    quiet.start();
    for (;;) {
        if (m_link->PL_IsData() > 0) return false;
        const qint64 leftUs = ms * 1000 - quiet.nsecsElapsed() / 1000;
        if (leftUs <= 0) return true;
        QCoreApplication::processEvents();
        if (mCancel == 1) return false;
        // Wakes as soon as bytes come; never waits past the quiet time.
        m_link->PL_WaitForData(int(qMin<qint64>(leftUs, 5000)));
    }
}

QByteArray ClsKairon::ReceiveFrame()
{
    return Guarded(mResult, QByteArray(), [&]() -> QByteArray {
        mResult = ResultCode::Stopped;
        MarkActivity(); // the reply may already be on its way
        if (ShouldStop(std::nullopt)) return {};
        const TimePoint end = ExchangeEnd();
        for (int attempt = 0; attempt <= mRetries; ++attempt) {
            if (ShouldStop(std::nullopt) || Overran(end, "reply")) return {};
            QByteArray frame;
            frame.reserve(kMaxFrameBody + 1);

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
                    if (Passed(deadline) || mCancel == 1 || Overran(end, "reply")) return {};
                    continue;
                }
                if (ShouldStop(deadline) || Overran(end, "reply")) return {};
            }

            // Up to ETX (in the length-prefixed family, up to the length it announces), all
            // within one timeout.
            frame.append(STX);
            quint8 x = quint8(STX);
            int len = 0;
            deadline = DeadlineFromNow();
            if (ShouldStop(std::nullopt)) return {};
            bool ended = false;
            while (!ended) {
                if (TakeByte(b)) {
                    x ^= quint8(b);
                    if (frame.size() == 1) len = quint8(b);
                    frame.append(b);
                    // A length-prefixed frame ends where its LEN says (STX to ETX): an ETX
                    // before that, even the address of device 3, is data.
                    ended = LengthPrefixed() ? frame.size() >= 3 && frame.size() >= len : b == ETX;
                    if (ended) break;
                    if (frame.size() >= kMaxFrameBody) {
                        qCDebug(lcProtocol).noquote() << "rx too long" << HexDump(frame);
                        return {};
                    }
                    if (Passed(deadline) || mCancel == 1 || Overran(end, "reply")) return {};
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
            x ^= quint8(b);
            if (x == 0 && !misframed) {
                qCDebug(lcProtocol).noquote() << "rx" << HexDump(frame);
            } else {
                qCDebug(lcProtocol).noquote()
                    << "rx" << HexDump(frame) << (misframed ? "(no ETX where LEN ends)" : "(bad checksum)");
            }
            if (x != 0 || misframed) {
                SendControl(NAK);
                WaitCancelable(0.5);
                continue;
            }
            mFrame = frame;
            mResult = ResultCode::Success;
            SendControl(ACK);
            return mFrame;
        }
        mResult = ResultCode::Failure;
        return {};
    });
}

qint16 ClsKairon::SendRawText(const QByteArray& text)
{
    return Guarded(mResult, ResultCode::Failure, [&]() -> qint16 {
        if (ShouldStop(std::nullopt)) return mResult = ResultCode::Stopped;
        m_link->PL_SetInputLen(4);
        m_link->PL_ClearRXBuf();
        qCDebug(lcProtocol).noquote() << "tx raw" << HexDump(text);
        m_link->PL_SendBuffer(text);
        MarkActivity();
        const TimePoint deadline = DeadlineFromNow();
        for (;;) {
            // A silent gateway leaves -101, not the open's -100, behind.
            if (ShouldStop(deadline)) return mResult = ResultCode::Stopped;
            if (m_link->PL_IsData() > 1) {
                mRxChunk = m_link->PL_GetBuff();
                MarkActivity();
                qCDebug(lcProtocol).noquote() << "rx raw" << HexDump(mRxChunk);
                if (mRxChunk.contains('O') || mRxChunk.contains('o')) return mResult = ResultCode::Success;
            }
        }
    });
}

// ---------------------------------------------------------------- settings

qint16 ClsKairon::SetTimeOut(qint16 pTimeout)
{
    mTimeout = pTimeout;
    return 0;
}

qint16 ClsKairon::SetCancel(qint16 pCancel)
{
    mCancel = pCancel;
    return 0;
}

void ClsKairon::SetPortResolver(std::function<QString(int)> resolver)
{
    m_physical->Comm().SetPortResolver(std::move(resolver));
}

qint16 ClsKairon::SetTimeRecorder(const QByteArray& pID, qint16 pModel, const QByteArray& pPort,
                                  const QByteArray& pSpeed, const QByteArray& pPhone, qint16 pNoise,
                                  const QByteArray& pIP, qint16 pInterface, qint32 PLocal, qint32 pRemote,
                                  qint16 pConnectTimeout)
{
    LinkSettings link;
    link.Kind = LinkKind(pInterface);
    link.Port = pPort;
    link.Speed = pSpeed;
    link.Phone = pPhone;
    link.Noise = pNoise;
    link.Address = pIP;
    link.LocalPort = PLocal;
    link.RemotePort = pRemote;
    link.ConnectTimeout = pConnectTimeout;
    return Select(pID, pModel, link);
}

qint16 ClsKairon::Select(const QByteArray& pID, qint16 pModel, const LinkSettings& link)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        mModel = pModel;
        mResult = ResultCode::Failure;
        mId = pID;
        mLink = link;
        mCancel = 0;
        // A borrowed link (a test's scripted collector) carries whatever it carries.
        if (m_link == m_physical.get()) m_physical->Select(link);
        mResult = ResultCode::Success;
        return ResultCode::Success;
    });
}

// ---------------------------------------------------------------- link

qint16 ClsKairon::OpenLink()
{
    const qint16 open = m_link->PL_Open();
    if (open != ResultCode::Success) return open;
    // A serial line that ends at a gateway passes nothing on until the gateway has connected
    // onwards; a gateway that is already connected answers the text again.
    const QByteArray connect = mLink.GatewayConnect();
    if (connect.isEmpty()) return open;
    const qint16 r = SendRawText(connect);
    if (r != ResultCode::Success) {
        m_link->PL_Close();
        return r;
    }
    FGrales::WaitSeconds(1);
    return ResultCode::Success;
}

// ---------------------------------------------------------------- status

QByteArray ClsKairon::Status_Get()
{
    return Operation(QByteArray(), [&] { return StatusQuery(); });
}

QByteArray ClsKairon::StatusQuery()
{
    return Guarded(mResult, QByteArray(), [&]() -> QByteArray {
        if (mCancel == 1) {
            mResult = ResultCode::Stopped;
            return {};
        }
        mResult = OpenLink();
        if (mResult != ResultCode::Success) return {};

        QByteArray status;
        if (SendFrame(LengthPrefixed() ? QByteArray(1, 0x04) : QByteArray("A"), AfterAck::Reply) != ResultCode::Success) {
            m_link->PL_Close();
            return {};
        }
        const QByteArray first = ReceiveFrame();
        status = LengthPrefixed() ? Mid(first, 7, 11) : first;

        FGrales::WaitSeconds(0.2);

        if (SendFrame(LengthPrefixed() ? QByteArray(1, 0x03) : QByteArray("B"), AfterAck::Reply) != ResultCode::Success) {
            m_link->PL_Close();
            return {};
        }
        const QByteArray second = ReceiveFrame();
        if (LengthPrefixed()) {
            // Laid out so the clock, identification, last erase and count sit where the
            // other models have them.
            if (!second.isEmpty()) status += "AAAAAAAAA001010001" + QByteArray("0") + Mid(second, 5, 4) + "00";
        } else {
            status += second;
        }
        m_link->PL_Close();
        return status;
    });
}

qint32 ClsKairon::StatusCount(const QByteArray& status)
{
    if (status.size() != 36) return -1;
    const QByteArray count = Mid(status, 30, 5).trimmed();
    return IsDigits(count) ? count.toInt() : -1;
}

// ---------------------------------------------------------------- readings

qint32 ClsKairon::Record_Process(qint16 pOp, qint16 /*pFactor*/)
{
    return Operation(qint32(ResultCode::Failure), [&]() -> qint32 {
        if (mCancel == 1) return ResultCode::Stopped;
        switch (pOp) {
        case 1: {
            RegCount = 0;
            RegCountErr = 0;
            mRecords.clear();
            mRecordErr.clear();
            const QByteArray status = StatusQuery();
            // Only a whole status text has the count where we read it, and only digits are a
            // count: a partial or garbled status would announce a wrong number (or none
            // at all, read as 0), and a later erase would lose the readings not taken.
            const bool whole = status.size() == 36;
            const qint32 announced = StatusCount(status);
            if (whole && mModel == 2) mId = Mid(status, 16, 1);
            if (mResult == ResultCode::Failure) return ResultCode::Failure;
            if (mCancel == 1) return mResult = ResultCode::Stopped;
            // A link that did not open is a failure of the link, not of the status.
            if (status.isEmpty() && mResult != ResultCode::Stopped && mResult != ResultCode::Success)
                return mResult = ResultCode::Failure;
            // Without a count there is nothing to pull against: the collector is not asked to
            // start sending, so it is left as it was.
            if (announced < 0) return -1;
            if (m_link->PL_Open() != ResultCode::Success) return mResult = ResultCode::Failure;
            FGrales::WaitSeconds(0.5);
            const qint16 r = SendFrame(LengthPrefixed() ? QByteArray(1, 0x01) : QByteArray("0"), AfterAck::Reply);
            if (r != ResultCode::Success) return r;
            if (announced > 0) {
                mRecords.reserve(announced);
                mRecordErr.reserve(announced);
            }
            return announced;
        }
        case 2: {
            const QByteArray frame = ReceiveFrame();
            const bool received = !frame.isEmpty();
            if (received) {
                // A model-6 frame without a reader digit is still one of the frames the
                // collector counted: it is kept as an error reading showing what came, so
                // the pull ends at the announced number and nothing vanishes unseen.
                const char reader = frame.size() >= 5 ? frame.at(4) : char(0);
                StoreReading(frame, LengthPrefixed() && (reader < '1' || reader > '4'));
                mResult = ResultCode::Success;
            }
            if (LengthPrefixed()) {
                // A reading that did not arrive whole must not be skipped by asking for the next.
                if (!received) return mResult;
                mResult = SendFrame(QByteArray(1, 0x01), AfterAck::Reply);
            }
            return mResult;
        }
        case 3:
            m_link->PL_Close();
            mRecords.clear();
            mRecordErr.clear();
            return mResult;
        case 4: {
            const qint16 open = OpenLink();
            if (open != ResultCode::Success) return mResult = open;
            qint16 r = ResultCode::Failure;
            if (LengthPrefixed()) {
                r = SendFrame(QByteArray(1, 0x02), AfterAck::Reply);
                if (r == ResultCode::Success) r = ReceiveFrame().isEmpty() ? mResult : ResultCode::Success;
            } else {
                r = SendFrame("2");
            }
            m_link->PL_Close();
            return mResult = r;
        }
        default: return mResult;
        }
    });
}

void ClsKairon::StoreReading(const QByteArray& frame, bool notAReading)
{
    // Fields are cut from the bytes before ETX and checksum, so a short frame cannot lend
    // them to a date or time field.
    const QByteArray body = frame.size() > 2 ? frame.chopped(2) : QByteArray(1, STX);
    QByteArray reader, month, day, hour, minute, tag;
    bool markedInvalid = false;
    if (LengthPrefixed()) {
        reader = "2" + Mid(body, 5, 1);
        markedInvalid = Mid(body, 6, 1) == "0";
        month = Mid(body, 11, 2);
        day = Mid(body, 13, 2);
        hour = Mid(body, 15, 2);
        minute = Mid(body, 17, 2);
        tag = Mid(body, 24, 5);
    } else {
        reader = Mid(body, 2, 2);
        month = Mid(body, 4, 2);
        day = Mid(body, 6, 2);
        hour = Mid(body, 8, 2);
        minute = Mid(body, 10, 2);
        tag = Mid(body, 12);
    }

    const bool valid = InRange(month, 1, 12) && InRange(day, 1, 31) && InRange(hour, 0, 23)
                       && InRange(minute, 0, 59) && IsDigits(tag) && !markedInvalid && !notAReading;
    if (IsDigits(tag)) tag = WithoutLeadingZeros(tag);

    // Collectors keep no year: a month still to come this year must be last year's.
    const QDate today = Clock::Today();
    int year = today.year();
    if (IsDigits(month) && month.toInt() > today.month()) --year;

    QByteArray raw;
    raw.reserve(24 + tag.size());
    raw += valid ? '0' : '1';
    raw += QByteArray::number(year).rightJustified(4, '0', true);
    raw += Field(month, 2) + Field(day, 2) + Field(hour, 2) + Field(minute, 2);
    raw += '0';
    raw += mId.trimmed();
    raw += Field(reader, 2);
    raw += tag;

    mRecords.append(raw);
    mRecordErr.append(valid ? 0 : 1);
    if (!valid) ++RegCountErr;
    ++RegCount;
}

QByteArray ClsKairon::Record_Get(int Index) const
{
    return Index >= 0 && Index < mRecords.size() ? mRecords.at(Index) : QByteArray();
}

// ---------------------------------------------------------------- control commands

qint16 ClsKairon::SetDateTime(const QByteArray& xDate, int xDWeek, const QByteArray& xTime)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (mCancel == 1) return mResult = ResultCode::Stopped;
        // A malformed clock would go out as a frame the collector takes literally.
        if (xDate.size() != 8 || !IsDigits(xDate) || xTime.size() != 4 || !IsDigits(xTime) || xDWeek < 1
            || xDWeek > 7) {
            return mResult = ResultCode::Failure;
        }
        const qint16 open = OpenLink();
        if (open != ResultCode::Success) return mResult = open;

        qint16 r = ResultCode::Failure;
        if (LengthPrefixed()) {
            const QByteArray payload = QByteArray::number(xDWeek) + xDate + xTime + "00";
            r = SendFrame(QByteArray(1, 0x05) + payload, AfterAck::Reply);
            FGrales::WaitSeconds(0.1);
            if (r == ResultCode::Success) r = ReceiveFrame().isEmpty() ? mResult : ResultCode::Success;
        } else {
            const QByteArray weekday = NorvelModel() ? QByteArray::number(xDWeek) : QByteArray::number(xDWeek - 1);
            const QByteArray command = "1" + xDate.mid(2) + weekday + xTime;
            // Some collectors miss the first clock frame after idling: it goes out three times.
            for (int i = 0; i < 3; ++i) {
                r = SendFrame(command);
                FGrales::WaitSeconds(0.1);
            }
        }
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::SetClockNumber(const QByteArray& pNumber)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (mCancel == 1) return mResult = ResultCode::Stopped;
        // "R" alone would be another command (the lock of models 4 and 5).
        if (pNumber.size() != 1 || !PlainText(pNumber) || pNumber == " ") return mResult = ResultCode::Failure;
        const qint16 open = OpenLink();
        if (open != ResultCode::Success) return mResult = open;
        const qint16 r = SendFrame("R" + pNumber);
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::SetCache(qint16 Percent)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (mCancel == 1) return mResult = ResultCode::Stopped;
        mResult = OpenLink();
        if (mResult == ResultCode::Success) {
            const QByteArray value = Percent >= 100 ? QByteArray("99") : QByteArray::number(Percent);
            SendFrame("7" + value);
        }
        m_link->PL_Close();
        return mResult;
    });
}

qint16 ClsKairon::Card_Process(qint16 pOp, const QByteArray& pTarjeta)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (mCancel == 1) return mResult = ResultCode::Stopped;
        if (pOp != 7 && pOp != 8) return mResult;
        if (pTarjeta.isEmpty() || !PlainText(pTarjeta)) return mResult = ResultCode::Failure;
        const qint16 open = OpenLink();
        if (open != ResultCode::Success) {
            m_link->PL_Close();
            return mResult = open;
        }
        qint16 r = ResultCode::Failure;
        if (pOp == 8) {
            r = SendFrame("4" + pTarjeta);
        } else if (NorvelModel()) {
            const QByteArray window = (mModel == 4 ? QByteArray(1, char(0xFF)) : QByteArray()) + "00002359";
            const QByteArray steps[] = {"P02", "A" + window, "B" + window, "5" + pTarjeta + "AB"};
            for (const QByteArray& step : steps) {
                r = SendFrame(step);
                if (r != ResultCode::Success) {
                    r = ResultCode::Failure;
                    break;
                }
            }
        } else {
            r = SendFrame("5" + pTarjeta);
        }
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::SetLocked(qint16 pMode)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (OpenLink() != ResultCode::Success) return mResult = ResultCode::Failure;
        QByteArray command;
        switch (pMode) {
        case 0: command = NorvelModel() ? "R" : "3"; break;
        case 1: command = "6"; break;
        case 2: command = "3"; break;
        default:
            m_link->PL_Close();
            return mResult = ResultCode::Failure;
        }
        const qint16 r = SendFrame(command);
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::ResetSentra()
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (OpenLink() != ResultCode::Success) return mResult = ResultCode::Failure;
        const qint16 r = SendFrame(QByteArray(1, char(0x89)));
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::ResetNorvel()
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (OpenLink() != ResultCode::Success) return mResult = ResultCode::Failure;
        const qint16 r = SendFrame("C");
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::Alarm_Process(qint16 pOperacion, const QByteArray& pData)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        const qint16 op = mCancel == 1 ? 3 : pOperacion;
        switch (op) {
        case 1:
            AlarmCount = 0;
            mAlarms.clear();
            mResult = OpenLink();
            if (mResult == ResultCode::Success) {
                m_link->PL_ClearRXBuf();
                SendFrame("89", AfterAck::Reply);
            }
            return mResult;
        case 2: {
            const QByteArray frame = ReceiveFrame();
            if (!frame.isEmpty() && AlarmCount < kMaxAlarms) {
                mAlarms.append(frame);
                ++AlarmCount;
            }
            return mResult;
        }
        case 3: m_link->PL_Close(); return mResult;
        case 4:
        case 5:
        case 6: {
            const QByteArray data = op == 5 ? QByteArray("A") : pData;
            if (!PlainText(data)) return mResult = ResultCode::Failure;
            mResult = OpenLink();
            if (mResult == ResultCode::Success) SendFrame("8" + data);
            m_link->PL_Close();
            return mResult;
        }
        default: return mResult;
        }
    });
}

QByteArray ClsKairon::Alarm_Get(int Index) const
{
    return Index >= 0 && Index < mAlarms.size() ? mAlarms.at(Index) : QByteArray();
}

// ---------------------------------------------------------------- direct serial members

void ClsKairon::fcommclosePort() { m_physical->Comm().ClosePort(); }
bool ClsKairon::FCommPortOpen() const { return m_physical->Comm().PortOpen(); }
void ClsKairon::FCommPortOpen(bool open) { m_physical->Comm().SetPortOpen(open); }
void ClsKairon::FCommCommPort(qint16 port) { m_physical->Comm().SetCommPort(port); }
void ClsKairon::FCommSettings(const QByteArray& settings) { m_physical->Comm().SetSettings(settings); }
void ClsKairon::FCommInputLen(qint16 len) { m_physical->Comm().SetInputLen(len); }

void ClsKairon::FCommRxBufferCount(qint32 count)
{
    if (count == 0) m_physical->Comm().DiscardInput();
}

void ClsKairon::FCommSend(const QByteArray& bytes) { m_physical->Comm().Output(bytes); }
QByteArray ClsKairon::FCommReceive() { return m_physical->Comm().Input(); }

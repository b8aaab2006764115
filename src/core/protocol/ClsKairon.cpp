/*
 * Talks to the collector chosen last: a command opens the link, passes request bytes built by
 * DeviceCommands through the frame engine and closes the link again. A download and an alarm
 * session instead hold the link open over several calls, which the caller makes in the order
 * start, take one, finish. Time-out, cancel and last result are references into the engine, so
 * both sides read and write the same values. Taken readings and alarms wait in lists here; the
 * readings must be fetched before the finishing call, which clears them.
 */
#include "protocol/ClsKairon.h"

#include "app/Clock.h"
#include "app/FGrales.h"
#include "protocol/ProtocolText.h"
#include "protocol/ReadingFrame.h"
#include "transport/CPL_Physical.h"

ClsKairon::ClsKairon()
    : m_physical(std::make_unique<CPL_Physical>())
    , m_link(m_physical.get())
{
}

// The real carriers are created here too, because the port resolver and the direct serial members
// work on them whatever link is in use.
ClsKairon::ClsKairon(PhysicalLink& link)
    : m_physical(std::make_unique<CPL_Physical>())
    , m_link(&link)
{
}

// Defined here because the header only forward-declares CPL_Physical, and unique_ptr needs the
// complete type to delete it.
ClsKairon::~ClsKairon() = default;

void ClsKairon::UseLink(PhysicalLink* link)
{
    m_link = link ? link : static_cast<PhysicalLink*>(m_physical.get());
    m_engine.ForgetLine();
}

FrameEngine& ClsKairon::Engine()
{
    // Attached anew on each call, so a change of link or model takes effect with the next command.
    // Commands therefore go through Engine() and do not use m_engine directly.
    m_engine.Attach(*m_link, FamilyOfModel(mModel));
    return m_engine;
}

std::chrono::milliseconds ClsKairon::ExchangeLimit() const { return m_engine.ExchangeLimit(); }

quint8 ClsKairon::L_CheckORex(const QByteArray& p_string) { return Frame::Checksum(p_string); }

// ---------------------------------------------------------------- settings

qint16 ClsKairon::SetTimeOut(qint16 pTimeout)
{
    mTimeout = pTimeout;
    return 0;
}

qint16 ClsKairon::SetCancel(qint16 pCancel)
{
    // Set outside Operation, so a cancel is accepted while another operation is running. Only the
    // value 1 counts as a cancel, and the engine sees it at once through the shared variable.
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
        // Without this, a cancel left from the previous collector would make the next commands
        // answer Stopped.
        mCancel = 0;
        m_engine.ForgetLine();
        // A borrowed link (a test's scripted collector) carries whatever it carries.
        if (m_link == m_physical.get()) m_physical->Select(link);
        mResult = ResultCode::Success;
        return ResultCode::Success;
    });
}

// ---------------------------------------------------------------- link

qint16 ClsKairon::OpenLink()
{
    // On success the link is left open for the caller to close.
    const qint16 open = m_link->PL_Open();
    if (open != ResultCode::Success) return open;
    // A serial line that ends at a gateway passes nothing on until the gateway has connected
    // onwards; a gateway that is already connected answers the text again.
    const QByteArray connect = mLink.GatewayConnect();
    if (connect.isEmpty()) return open;
    const qint16 r = SendRawText(connect);
    if (r != ResultCode::Success) {
        // Closed here because most callers return at once when opening fails, without closing the
        // link themselves.
        m_link->PL_Close();
        return r;
    }
    // Gives the gateway time to connect onwards before the first frame is sent.
    FGrales::WaitSeconds(1);
    return ResultCode::Success;
}

// ---------------------------------------------------------------- status

QByteArray ClsKairon::Status_Get()
{
    // Only the outer shell of the query. Record_Process calls StatusQuery directly, since a nested
    // Operation would find m_busy set and give back an empty status.
    return Operation(QByteArray(), [&] { return StatusQuery(); });
}

QByteArray ClsKairon::StatusQuery()
{
    // Catching here lets Record_Process see an exception as an empty status with mResult at
    // Failure, and go on to its own checks.
    try {
        if (mCancel == 1) {
            mResult = ResultCode::Stopped;
            return {};
        }
        mResult = OpenLink();
        if (mResult != ResultCode::Success) return {};
        const QByteArray status = DeviceCommands::QueryStatus(Engine(), Device());
        m_link->PL_Close();
        return status;
    } catch (...) {
        mResult = ResultCode::Failure;
        return {};
    }
}

qint32 ClsKairon::StatusCount(const QByteArray& status) { return DeviceCommands::StatusCount(status); }

// ---------------------------------------------------------------- readings

qint32 ClsKairon::Record_Process(qint16 pOp, qint16 /*pFactor*/)
{
    // A download is one call with 1, then a call with 2 for each reading, then 3; 4 stands alone
    // and opens its own link. The return value of 1 is a count when it is 0 or more, and the other
    // steps return a result code. RegCount and RegCountErr outlive step 3 and are reset by the
    // next step 1.
    return Operation(qint32(ResultCode::Failure), [&]() -> qint32 {
        if (mCancel == 1) return ResultCode::Stopped;
        switch (pOp) {
        case 1: {
            // Makes the first reading of this download ask for the date again instead of using one
            // left from an earlier download.
            m_todayAsked.invalidate();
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
            // Model 2 tells its own id in the sixteenth character of the status. It replaces the
            // selected id, so the commands and readings that follow use it.
            if (whole && mModel == 2) mId = status.mid(15, 1);
            if (mResult == ResultCode::Failure) return ResultCode::Failure;
            // Catches a cancel that came in while the status was being asked for, before the
            // collector is told to start sending.
            if (mCancel == 1) return mResult = ResultCode::Stopped;
            // A link that did not open is a failure of the link, not of the status.
            if (status.isEmpty() && mResult != ResultCode::Stopped && mResult != ResultCode::Success)
                return mResult = ResultCode::Failure;
            // Without a count there is nothing to pull against: the collector is not asked to
            // start sending, so it is left as it was.
            if (announced < 0) return -1;
            // StatusQuery closed the link behind it, so it is opened again, this time to stay open
            // for the calls with 2 until 3 closes it.
            if (m_link->PL_Open() != ResultCode::Success) return mResult = ResultCode::Failure;
            FGrales::WaitSeconds(0.5);
            const qint16 r = DeviceCommands::StartReadings(Engine(), Device());
            if (r != ResultCode::Success) return r;
            // Only saves regrowing the lists: the announced number does not limit how many
            // readings are stored.
            if (announced > 0) {
                mRecords.reserve(announced);
                mRecordErr.reserve(announced);
            }
            // 0 is a valid answer, a collector without readings, and differs from the negative
            // codes.
            return announced;
        }
        case 2: {
            // An empty frame stores nothing and leaves RegCount as it was.
            const QByteArray frame = Engine().ReceiveFrame();
            const bool received = !frame.isEmpty();
            const bool lengthPrefixed = Device().LengthPrefixed();
            if (received) {
                // A model-6 frame without a reader digit is still one of the frames the
                // collector counted: it is kept as an error reading showing what came, so
                // the pull ends at the announced number and nothing vanishes unseen.
                StoreReading(frame, lengthPrefixed && !ReadingFrame::HasReader(frame));
                mResult = ResultCode::Success;
            }
            if (lengthPrefixed) {
                // A reading that did not arrive whole must not be skipped by asking for the next.
                if (!received) return mResult;
                // Asked only after the current reading is stored. The call returns the outcome of
                // this request, so a code other than Success can come back although RegCount has
                // grown by one. Models without a length prefix are not asked; the next call just
                // receives.
                mResult = DeviceCommands::AskNextReading(Engine(), Device());
            }
            return mResult;
        }
        case 3:
            m_link->PL_Close();
            // From here Record_Get gives empty texts for every index.
            mRecords.clear();
            mRecordErr.clear();
            return mResult;
        case 4: {
            const qint16 open = OpenLink();
            if (open != ResultCode::Success) return mResult = open;
            const qint16 r = DeviceCommands::Erase(Engine(), Device());
            m_link->PL_Close();
            return mResult = r;
        }
        default: return mResult;
        }
    });
}

// Keeps mRecords and mRecordErr in step: position i in both is the same reading. An invalid
// reading is stored as well and counts in both RegCount and RegCountErr, so 10 frames with 2 bad
// ones give 10 and 2.
void ClsKairon::StoreReading(const QByteArray& frame, bool notAReading)
{
    // The date gives the readings their year; asking the system for it costs more than a
    // reading, so it is asked again only once a second has passed.
    if (!m_todayAsked.isValid() || m_todayAsked.hasExpired(1000)) {
        m_today = Clock::Today();
        m_todayAsked.start();
    }
    const ReadingFrame::Reading r = ReadingFrame::Convert(frame, FamilyOfModel(mModel), mId, m_today, notAReading);
    mRecords.append(r.Raw);
    mRecordErr.append(r.Valid ? 0 : 1);
    if (!r.Valid) ++RegCountErr;
    ++RegCount;
}

QByteArray ClsKairon::Record_Get(int Index) const
{
    // After three stored readings the indexes 0 to 2 are valid; -1 or 3 gives an empty text.
    return Index >= 0 && Index < mRecords.size() ? mRecords.at(Index) : QByteArray();
}

// ---------------------------------------------------------------- control commands

qint16 ClsKairon::SetDateTime(const QByteArray& xDate, int xDWeek, const QByteArray& xTime)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (mCancel == 1) return mResult = ResultCode::Stopped;
        // Built before the link is opened, so values that yield no request end in Failure without
        // contacting the collector.
        const QByteArray request = DeviceCommands::ClockRequest(Device(), xDate, xDWeek, xTime);
        if (request.isEmpty()) return mResult = ResultCode::Failure;
        const qint16 open = OpenLink();
        if (open != ResultCode::Success) return mResult = open;
        const qint16 r = DeviceCommands::SetClock(Engine(), Device(), request);
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::SetClockNumber(const QByteArray& pNumber)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (mCancel == 1) return mResult = ResultCode::Stopped;
        const QByteArray request = DeviceCommands::DeviceNumberRequest(pNumber);
        // As with the clock, an empty request is refused before the link is opened.
        if (request.isEmpty()) return mResult = ResultCode::Failure;
        const qint16 open = OpenLink();
        if (open != ResultCode::Success) return mResult = open;
        const qint16 r = DeviceCommands::Simple(Engine(), Device(), request);
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::SetCache(qint16 Percent)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (mCancel == 1) return mResult = ResultCode::Stopped;
        mResult = OpenLink();
        if (mResult == ResultCode::Success) DeviceCommands::Simple(Engine(), Device(), DeviceCommands::CacheRequest(Percent));
        m_link->PL_Close();
        return mResult;
    });
}

qint16 ClsKairon::Card_Process(qint16 pOp, const QByteArray& pTarjeta)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (mCancel == 1) return mResult = ResultCode::Stopped;
        // Any other operation sends nothing and returns the last result unchanged.
        if (pOp != 7 && pOp != 8) return mResult;
        // Suspending takes one request, enabling a list that depends on the device. Both travel as
        // a list so that one call below can send either.
        const QList<QByteArray> steps = pOp == 8 ? QList<QByteArray>{DeviceCommands::SuspendTagRequest(pTarjeta)}
                                                 : DeviceCommands::EnableTagRequests(Device(), pTarjeta);
        // The emptiness of the list is tested first because first() must not be called on an empty
        // QList.
        if (steps.isEmpty() || steps.first().isEmpty()) return mResult = ResultCode::Failure;
        const qint16 open = OpenLink();
        if (open != ResultCode::Success) {
            m_link->PL_Close();
            return mResult = open;
        }
        const qint16 r = DeviceCommands::EnableTag(Engine(), steps, Device());
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::SetLocked(qint16 pMode)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        // Whatever code OpenLink gave, the caller gets Failure here; the resets below do the same.
        if (OpenLink() != ResultCode::Success) return mResult = ResultCode::Failure;
        const QByteArray request = DeviceCommands::LockRequest(Device(), pMode);
        // An empty request means nothing is sent, but the link is already open by now, so the code
        // still runs on to the close.
        const qint16 r = request.isEmpty() ? ResultCode::Failure : DeviceCommands::Simple(Engine(), Device(), request);
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::ResetSentra()
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (OpenLink() != ResultCode::Success) return mResult = ResultCode::Failure;
        const qint16 r = DeviceCommands::Simple(Engine(), Device(), DeviceCommands::SentraResetRequest());
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::ResetNorvel()
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        if (OpenLink() != ResultCode::Success) return mResult = ResultCode::Failure;
        const qint16 r = DeviceCommands::Simple(Engine(), Device(), DeviceCommands::NorvelResetRequest());
        m_link->PL_Close();
        return mResult = r;
    });
}

qint16 ClsKairon::Alarm_Process(qint16 pOperacion, const QByteArray& pData)
{
    return Operation(ResultCode::Failure, [&]() -> qint16 {
        // A pending cancel turns any operation into 3. A caller that polls with 2 thus gets its
        // link closed on the next call, and no new session or text is started.
        const qint16 op = mCancel == 1 ? 3 : pOperacion;
        switch (op) {
        case 1:
            AlarmCount = 0;
            mAlarms.clear();
            mResult = OpenLink();
            // The link stays open after this, so that the calls with 2 can receive on it.
            if (mResult == ResultCode::Success) DeviceCommands::StartAlarms(Engine(), Device());
            return mResult;
        case 2: {
            const QByteArray frame = Engine().ReceiveFrame();
            // Frames beyond kMaxAlarms are still received but dropped: with 34 kept, a 35th leaves
            // the list and AlarmCount unchanged. The result does not tell whether an alarm was
            // taken; a growing AlarmCount does.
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
            // Operation 5 ignores pData and uses the fixed text; 4 and 6 behave alike.
            const QByteArray request = DeviceCommands::AlarmTextRequest(op == 5 ? QByteArray("A") : pData);
            if (request.isEmpty()) return mResult = ResultCode::Failure;
            mResult = OpenLink();
            if (mResult == ResultCode::Success) DeviceCommands::Simple(Engine(), Device(), request);
            m_link->PL_Close();
            return mResult;
        }
        default: return mResult;
        }
    });
}

QByteArray ClsKairon::Alarm_Get(int Index) const
{
    // Unlike the readings, the alarms stay available after the session is finished, until the next
    // operation 1 clears them.
    return Index >= 0 && Index < mAlarms.size() ? mAlarms.at(Index) : QByteArray();
}

// ---------------------------------------------------------------- direct serial members

void ClsKairon::fcommclosePort() { m_physical->Comm().ClosePort(); }
// These members act on the serial port of the real carriers even while a borrowed link is in use,
// and they do not pass through Operation, so a running operation does not hold them back.
bool ClsKairon::FCommPortOpen() const { return m_physical->Comm().PortOpen(); }
void ClsKairon::FCommPortOpen(bool open) { m_physical->Comm().SetPortOpen(open); }
void ClsKairon::FCommCommPort(qint16 port) { m_physical->Comm().SetCommPort(port); }
void ClsKairon::FCommSettings(const QByteArray& settings) { m_physical->Comm().SetSettings(settings); }
void ClsKairon::FCommInputLen(qint16 len) { m_physical->Comm().SetInputLen(len); }

void ClsKairon::FCommRxBufferCount(qint32 count)
{
    // Only a count of 0 has an effect, discarding what has been received; other values are
    // ignored.
    if (count == 0) m_physical->Comm().DiscardInput();
}

void ClsKairon::FCommSend(const QByteArray& bytes) { m_physical->Comm().Output(bytes); }
QByteArray ClsKairon::FCommReceive() { return m_physical->Comm().Input(); }

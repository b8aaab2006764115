#pragma once

#include "protocol/DeviceCommands.h"
#include "protocol/FrameEngine.h"
#include "transport/LinkSettings.h"
#include "transport/PhysicalLink.h"
#include "transport/ResultCode.h"

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CPL_Physical;

// The protocol object the program talks to: it addresses the collector selected last with
// Select (or SetTimeRecorder), opens and closes the link around each command, and keeps the readings and
// alarms a download brings. The frames are FrameEngine's, the commands' bytes DeviceCommands'.
// Results are ResultCodes; nothing is thrown.
class ClsKairon
{
public:
    ClsKairon();
    // Talks through the given link instead of the real carriers (which it does not own).
    explicit ClsKairon(PhysicalLink& link);
    // Talks through `link` from now on (not owned); nullptr goes back to the real carriers.
    // For tests of the program's long-lived engine.
    void UseLink(PhysicalLink* link);
    ~ClsKairon();
    ClsKairon(const ClsKairon&) = delete;
    ClsKairon& operator=(const ClsKairon&) = delete;

    // Stored values without effect on the protocol.
    qint16 mMantenerPort = 0;
    qint16 TimeOutModem = 40;
    qint16 Cortar_Modem = 0;
    // Download and alarm counters. Wide enough for the 99999 readings a status can
    // announce, so a download never stops short at 32767.
    qint32 RegCount = 0;
    qint32 RegCountErr = 0;
    qint32 AlarmCount = 0;

    // Alarms: 1 start, 2 take one, 3 finish, 4 and 6 send "8"+pData, 5 send "8A".
    qint16 Alarm_Process(qint16 pOperacion, const QByteArray& pData = {});
    QByteArray Alarm_Get(int Index) const;

    // pOp 7 enables the tag (five digits) on the collector, 8 suspends it.
    qint16 Card_Process(qint16 pOp, const QByteArray& pTarjeta);
    qint16 SetClockNumber(const QByteArray& pNumber);
    // xDate YYYYMMDD, xDWeek 1 Sunday to 7 Saturday, xTime HHMM.
    qint16 SetDateTime(const QByteArray& xDate, int xDWeek, const QByteArray& xTime);
    qint16 SetCache(qint16 Percent);

    // The 36-character status text, or empty on failure (LastResult tells why).
    QByteArray Status_Get();
    // The number of readings a status text announces; -1 when it gives none (a partial or
    // garbled status must never be taken for a count).
    static qint32 StatusCount(const QByteArray& status);

    // 1 open a download (returns the announced number of readings; -1 when the status gave no
    // count, and then the link is closed and no reading is asked for; or a negative
    // ResultCode), 2 take the next reading, 3 close, 4 erase the collector.
    qint32 Record_Process(qint16 pOp, qint16 pFactor = 0);
    QByteArray Record_Get(int Index) const;

    qint16 ResetSentra();
    qint16 ResetNorvel();

    // Addresses collector `pID` of model `pModel` over `link` from now on, and clears a
    // pending cancel. Nothing is opened yet. -100 (-200, nothing changed, when called while
    // another operation of this engine runs).
    qint16 Select(const QByteArray& pID, qint16 pModel, const LinkSettings& link);
    // The same selection with the link's parts one by one.
    qint16 SetTimeRecorder(const QByteArray& pID, qint16 pModel, const QByteArray& pPort, const QByteArray& pSpeed,
                           const QByteArray& pPhone, qint16 pNoise, const QByteArray& pIP, qint16 pInterface,
                           qint32 PLocal, qint32 pRemote, qint16 pConnectTimeout);
    qint16 SetTimeOut(qint16 pTimeout);
    qint16 SetLocked(qint16 pMode);
    qint16 SetCancel(qint16 pCancel);

    // XOR of every byte; 0 for an empty text, which is no frame.
    static quint8 L_CheckORex(const QByteArray& p_string);

    // The serial port itself, whatever link is selected. Nothing in the program uses them.
    void fcommclosePort();
    bool FCommPortOpen() const;
    void FCommPortOpen(bool open);
    void FCommCommPort(qint16 port);
    void FCommSettings(const QByteArray& settings);
    void FCommInputLen(qint16 len);
    void FCommRxBufferCount(qint32 count);
    void FCommSend(const QByteArray& bytes);
    QByteArray FCommReceive();

    // How "COMn" becomes a device path; the program hands in the settings file's mapping.
    void SetPortResolver(std::function<QString(int)> resolver);

    // Longest single wait on a link that has been quiet a while (it ends at once when bytes
    // come). Short on a window's thread, so the window stays lively; a thread without a
    // window can wait longer and costs less.
    void SetIdleWait(std::chrono::milliseconds wait) { m_engine.SetIdleWait(wait); }

    qint16 LastResult() const { return mResult; }
    // Why an operation that ended with `rc` failed, in the operator's words: the port's or the
    // socket's own refusal, "no responde" when not a byte came back from the collector during
    // the operation, otherwise the result code's reason.
    QString Reason(qint16 rc) const;
    // Longest a reply frame with its resends may take, however many bytes keep arriving.
    std::chrono::milliseconds ExchangeLimit() const;
    qint16 Model() const { return mModel; }
    const QByteArray& DeviceId() const { return mId; }
    const LinkSettings& Link() const { return mLink; }
    qint16 Timeout() const { return mTimeout; }
    bool CancelPending() const { return mCancel == 1; }

private:
    // A public operation: refused (error value, nothing touched) while another one runs
    // below it, as a handler called from a wait could try; exceptions become -200.
    template <typename T, typename F>
    T Operation(T onError, F&& body)
    {
        if (m_busy) return onError;
        m_busy = true;
        m_receivedAtStart = receivedSoFar();
        T result = onError;
        try {
            result = body();
        } catch (...) {
            mResult = ResultCode::Failure;
        }
        m_busy = false;
        return result;
    }
    QByteArray StatusQuery();
    // Bytes the real carriers received so far; -1 on a borrowed link.
    qint64 receivedSoFar() const;
    // Opens the link; a serial line that ends at a gateway is first connected onwards.
    qint16 OpenLink();
    // The frame engine on the current link, in the family of the selected model.
    FrameEngine& Engine();
    DeviceAddress Device() const { return {mModel, mId}; }
    qint16 SendRawText(const QByteArray& text) { return Engine().SendRawText(text); }
    void StoreReading(const QByteArray& frame, bool notAReading = false);

    std::unique_ptr<CPL_Physical> m_physical;
    PhysicalLink* m_link = nullptr;
    bool m_busy = false;
    // Holds the reply time-out, the last result and the cancel request; the names below are
    // the ones the program has always used for them.
    FrameEngine m_engine;
    qint16& mTimeout = m_engine.TimeoutSeconds;
    qint16& mResult = m_engine.Result;
    qint64 m_receivedAtStart = -1; // receivedSoFar() when the running operation began
    qint16& mCancel = m_engine.Cancel;

    qint16 mModel = 0;
    QByteArray mId = "1";
    LinkSettings mLink{.Noise = 1};

    QDate m_today;
    QElapsedTimer m_todayAsked;
    QList<QByteArray> mRecords;
    QList<qint16> mRecordErr;
    QList<QByteArray> mAlarms;
    static constexpr qint32 kMaxAlarms = 34;
};

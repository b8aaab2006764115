#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QThread>
#include <QtGlobal>

// The byte stream the protocol engine talks through. Each carrier is one: SerialLink (a
// serial port), CPL_Ether232 (a UDP converter), CPL_SVR (TCP); CPL_Physical holds the one
// selected; tests put a scripted collector behind it.
class PhysicalLink
{
public:
    virtual ~PhysicalLink() = default;

    virtual qint16 PL_Open() = 0;
    virtual qint16 PL_Close() = 0;
    virtual qint16 PL_ClearRXBuf() = 0;
    // Most bytes one PL_GetBuff returns; 0 means all that wait.
    virtual qint16 PL_SetInputLen(qint16 pLen) = 0;
    // True when the bytes were handed to the carrier.
    virtual bool PL_SendBuffer(const QByteArray& pB) = 0;
    // What has arrived so far; never blocks.
    virtual qint32 PL_IsData() = 0;
    virtual QByteArray PL_GetBuff() = 0;
    // The first byte of the next piece, as PL_IsData and PL_GetBuff give it; false when none
    // waits. A carrier that buffers what came hands it out without a text for each byte.
    virtual bool PL_TakeByte(char& byte)
    {
        if (PL_IsData() <= 0) return false;
        const QByteArray piece = PL_GetBuff();
        if (piece.isEmpty()) return false;
        byte = piece.front();
        return true;
    }
    // Waits until bytes may have arrived or `maxUs` microseconds passed, whichever comes
    // first, so an idle wait sleeps without missing the reply. A link that cannot watch its
    // carrier just sleeps a short while.
    virtual void PL_WaitForData(int maxUs) { QThread::usleep(qMin(maxUs, 5000)); }

protected:
    // Blocks on the carrier until it has bytes or `maxUs` passed. A carrier that cannot be
    // waited on (closed, not connected) or that returns at once (an error) leaves the rest of
    // the time to a sleep, so an idle wait never spins.
    template <typename HasData>
    static void WaitOn(QIODevice* device, bool canWait, int maxUs, HasData hasData)
    {
        QElapsedTimer t;
        t.start();
        if (hasData()) return;
        if (canWait) device->waitForReadyRead(qMax(1, maxUs / 1000));
        if (hasData()) return;
        const qint64 left = qint64(maxUs) - t.nsecsElapsed() / 1000;
        if (left > 0) QThread::usleep(quint64(left));
    }
};

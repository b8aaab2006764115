#pragma once

#include <QByteArray>
#include <QThread>
#include <QtGlobal>

// The byte stream the protocol engine talks through. CPL_Physical carries it over a
// serial port, a UDP converter or TCP; tests put a scripted collector behind it.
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
    // Waits until bytes may have arrived or `maxUs` microseconds passed, whichever comes
    // first, so an idle wait sleeps without missing the reply. A link that cannot watch its
    // carrier just sleeps a short while.
    virtual void PL_WaitForData(int maxUs) { QThread::usleep(qMin(maxUs, 5000)); }

    // Device selection. A scripted link has nothing to configure.
    virtual qint16 PL_Set232Port(const QByteArray& /*pPhone*/, qint16 /*pPort*/, const QByteArray& /*pSpeed*/)
    {
        return 0;
    }
    virtual bool PL_SetUDPPort(const QByteArray& /*pAddr*/, qint32 /*PLocal*/, qint32 /*pRemote*/) { return true; }
    virtual bool PL_SetIPPort(const QByteArray& /*pAddr*/, qint32 /*PLocal*/, qint32 /*pRemote*/, qint16 /*pTimeout*/)
    {
        return true;
    }
    virtual quint8 PL_PhysicalInterface() const { return m_interface; }
    virtual void PL_PhysicalInterface(quint8 pPI) { m_interface = pPI; }

protected:
    quint8 m_interface = 0;
};

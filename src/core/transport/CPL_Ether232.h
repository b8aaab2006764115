#pragma once

#include "transport/PhysicalLink.h"

#include <QByteArray>
#include <QHostAddress>

class QUdpSocket;

// The serial stream through a serial-to-Ethernet converter over UDP. Every datagram starts
// with one prefix byte; each one received is acknowledged with a datagram of the prefix alone.
// The socket stays bound as Iniciar left it: opening and closing the link do not touch it.
class CPL_Ether232 : public PhysicalLink
{
public:
    // Binds pWs to PLocal and aims it at pAddr:pRemote; the prefix starts as 0xFF.
    bool Iniciar(QUdpSocket* pWs, const QByteArray& pAddr, qint32 PLocal, qint32 pRemote);
    bool UDP_Send(const QByteArray& pCmd);
    // Length of the whole buffered payload (not what is left of it), or of the next datagram.
    qint32 UDP_IsData();
    QByteArray UDP_Get();
    qint16 UDP_Open();
    qint16 UDP_Close();
    qint16 UDP_ClearRXBuf();

    quint8 mPrefix() const { return m_prefix; }

    qint16 PL_Open() override { return UDP_Open(); }
    qint16 PL_Close() override;
    qint16 PL_ClearRXBuf() override { return UDP_ClearRXBuf(); }
    qint16 PL_SetInputLen(qint16) override { return 0; }
    bool PL_SendBuffer(const QByteArray& pB) override { return UDP_Send(pB); }
    qint32 PL_IsData() override { return UDP_IsData(); }
    QByteArray PL_GetBuff() override { return UDP_Get(); }
    bool PL_TakeByte(char& byte) override
    {
        if (UDP_IsData() <= 0 || mPos > mLen) return false;
        byte = mBuffer.at(mPos++ - 1);
        return true;
    }
    void PL_WaitForData(int maxUs) override;

private:
    void ReadDatagram();
    bool Bound() const;

    QUdpSocket* mSocket = nullptr;
    QHostAddress m_remoteHost;
    quint16 m_remotePort = 0;
    QByteArray mBuffer;
    qint32 mPos = 1; // 1-based, next byte to hand out
    qint32 mLen = 0;
    quint8 m_prefix = 0xFF;
};

using UdpLink = CPL_Ether232;

#pragma once

#include <QByteArray>
#include <QHostAddress>

class QUdpSocket;

// The serial stream through a serial-to-Ethernet converter over UDP. Every datagram starts
// with one prefix byte; each one received is acknowledged with a datagram of the prefix alone.
class CPL_Ether232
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

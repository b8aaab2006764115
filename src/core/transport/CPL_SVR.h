#pragma once

#include "transport/PhysicalLink.h"

#include <QByteArray>

class QTcpSocket;

// The serial stream over one TCP connection, kept up between commands and reused while
// the collector stays the same: closing the link leaves it up.
class CPL_SVR : public PhysicalLink
{
public:
    bool Iniciar(QTcpSocket* pWs, const QByteArray& pAddr, qint32 PLocal, qint32 pRemote, qint16 pTimeout);
    bool TCP_Send(const QByteArray& pCmd);
    // Length of the whole buffered chunk (not what is left of it), or of what arrived since.
    qint32 TCP_IsData();
    QByteArray TCP_Get();
    // -100 connected (or still connected to the same host), -200 otherwise.
    qint16 TCP_Open();
    qint16 TCP_Close();
    qint16 TCP_ClearRXBuf();

    const QByteArray& RemoteHost() const { return m_remoteHost; }
    quint16 RemotePort() const { return m_remotePort; }
    qint16 ConnectTimeout() const { return mConnectTimeout; }

    qint16 PL_Open() override { return TCP_Open(); }
    qint16 PL_Close() override;
    qint16 PL_ClearRXBuf() override { return TCP_ClearRXBuf(); }
    qint16 PL_SetInputLen(qint16) override { return 0; }
    bool PL_SendBuffer(const QByteArray& pB) override { return TCP_Send(pB); }
    qint32 PL_IsData() override { return TCP_IsData(); }
    QByteArray PL_GetBuff() override { return TCP_Get(); }
    bool PL_TakeByte(char& byte) override
    {
        if (TCP_IsData() <= 0 || mPos > mLen) return false;
        byte = mBuffer.at(mPos++ - 1);
        return true;
    }
    void PL_WaitForData(int maxUs) override;

private:
    void ReadReceived();

    QTcpSocket* mSocket = nullptr;
    QByteArray m_remoteHost;
    quint16 m_remotePort = 0;
    quint16 m_localPort = 0;
    QByteArray mBuffer;
    qint32 mPos = 1;
    qint32 mLen = 0;
    QByteArray mLastHost;
    qint16 mConnectTimeout = 30;
};

using TcpLink = CPL_SVR;

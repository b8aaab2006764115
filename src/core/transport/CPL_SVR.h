#pragma once

#include <QByteArray>

class QTcpSocket;

// The serial stream over one TCP connection, kept up between commands and reused while
// the collector stays the same.
class CPL_SVR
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

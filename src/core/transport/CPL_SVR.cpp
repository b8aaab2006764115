#include "transport/CPL_SVR.h"

#include "app/FGrales.h"
#include "transport/ResultCode.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

bool CPL_SVR::Iniciar(QTcpSocket* pWs, const QByteArray& pAddr, qint32 PLocal, qint32 pRemote, qint16 pTimeout)
{
    mSocket = pWs;
    if (!mSocket) return false;
    const QByteArray host = pAddr.trimmed();
    if (host.isEmpty()) return true;
    if (PLocal < 0 || PLocal > 65535 || pRemote < 0 || pRemote > 65535) return false;
    // The same host and ports keep the open connection. Another port on the same host is
    // another collector (a terminal server has one port per line) and gets its own connection.
    if (host == m_remoteHost && quint16(pRemote) == m_remotePort && quint16(PLocal) == m_localPort) {
        mConnectTimeout = pTimeout;
        return true;
    }
    if (mSocket->state() != QAbstractSocket::UnconnectedState) mSocket->abort();
    m_localPort = quint16(PLocal);
    m_remoteHost = host;
    m_remotePort = quint16(pRemote);
    mConnectTimeout = pTimeout;
    mLastHost.clear();
    return true;
}

qint16 CPL_SVR::TCP_Open()
{
    mPos = 0;
    mLen = 0;
    m_error.clear();
    if (!mSocket || m_remoteHost.isEmpty()) {
        m_error = QStringLiteral("el adquisidor no tiene dirección de red");
        return ResultCode::Failure;
    }
    const QString peer = QStringLiteral("%1:%2").arg(QString::fromLatin1(m_remoteHost)).arg(m_remotePort);
    if (m_remoteHost == mLastHost && mSocket->state() == QAbstractSocket::ConnectedState) return ResultCode::Success;

    mLastHost = m_remoteHost;
    mSocket->abort();
    // A converter that just dropped a connection needs a moment before it takes the next.
    FGrales::WaitSeconds(1);
    if (m_localPort != 0
        && !mSocket->bind(QHostAddress::Any, m_localPort,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        m_error = QStringLiteral("no se pudo usar el puerto TCP local %1: %2").arg(m_localPort).arg(mSocket->errorString());
        return ResultCode::Failure;
    }
    QElapsedTimer started;
    started.start();
    mSocket->connectToHost(QString::fromLatin1(m_remoteHost), m_remotePort);
    const qint64 limitMs = qint64(mConnectTimeout) * 1000;
    for (;;) {
        const auto state = mSocket->state();
        if (state == QAbstractSocket::ConnectedState) return ResultCode::Success;
        // Refused or unreachable: the socket falls back to unconnected with an error.
        if (state == QAbstractSocket::UnconnectedState) {
            m_error = mSocket->error() == QAbstractSocket::ConnectionRefusedError
                          ? QStringLiteral("%1 rechazó la conexión").arg(peer)
                      : mSocket->error() == QAbstractSocket::HostNotFoundError
                          ? QStringLiteral("no se encuentra la dirección %1").arg(QString::fromLatin1(m_remoteHost))
                          : QStringLiteral("no se pudo conectar con %1: %2").arg(peer, mSocket->errorString());
            return ResultCode::Failure;
        }
        if (started.elapsed() > limitMs) {
            mSocket->abort();
            m_error = QStringLiteral("%1 no responde: la conexión no se estableció en %2 s").arg(peer).arg(mConnectTimeout);
            return ResultCode::Failure;
        }
        FGrales::YieldBriefly();
    }
}

bool CPL_SVR::TCP_Send(const QByteArray& pCmd)
{
    // Written at once, without a pass of the event loop: the engine's waits give it one.
    if (!mSocket || mSocket->state() != QAbstractSocket::ConnectedState) return false;
    const bool ok = mSocket->write(pCmd) == pCmd.size();
    mSocket->flush();
    return ok;
}

void CPL_SVR::ReadReceived()
{
    mLen = 0;
    mPos = 1;
    if (!mSocket || mSocket->bytesAvailable() <= 0) return;
    mBuffer = mSocket->readAll();
    mLen = qint32(mBuffer.size());
}

qint32 CPL_SVR::TCP_IsData()
{
    if (mPos > mLen) mLen = 0;
    if (mLen != 0) return mLen;
    ReadReceived();
    return mLen;
}

QByteArray CPL_SVR::TCP_Get()
{
    if (mPos > mLen) return {};
    return mBuffer.mid(mPos++ - 1, 1);
}

qint16 CPL_SVR::TCP_Close()
{
    mPos = 0;
    mLen = 0;
    return 0;
}

qint16 CPL_SVR::TCP_ClearRXBuf()
{
    while (mSocket && mSocket->bytesAvailable() > 0) ReadReceived();
    ReadReceived();
    return 0;
}

qint16 CPL_SVR::PL_Close()
{
    // The connection is reused by the next command; bytes still buffered wait for the next clear.
    return ResultCode::Success;
}

void CPL_SVR::PL_WaitForData(int maxUs)
{
    if (!mSocket) return PhysicalLink::PL_WaitForData(maxUs);
    QTcpSocket* s = mSocket;
    WaitOn(s, s->state() == QAbstractSocket::ConnectedState, maxUs, [s]() { return s->bytesAvailable() > 0; });
}

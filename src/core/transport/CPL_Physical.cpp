#include "transport/CPL_Physical.h"

#include "transport/ResultCode.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

namespace {

// Blocks on the carrier until it has bytes or `maxUs` passed. A carrier that cannot be
// waited on (closed, not connected) or that returns at once (an error) leaves the rest of
// the time to a sleep, so an idle wait never spins.
template <typename HasData>
void waitOn(QIODevice* device, bool canWait, int maxUs, HasData hasData)
{
    QElapsedTimer t;
    t.start();
    if (hasData()) return;
    if (canWait) device->waitForReadyRead(qMax(1, maxUs / 1000));
    if (hasData()) return;
    const qint64 left = qint64(maxUs) - t.nsecsElapsed() / 1000;
    if (left > 0) QThread::usleep(quint64(left));
}

} // namespace

qint16 CPL_Physical::PL_Set232Port(const QByteArray& pPhone, qint16 pPort, const QByteArray& pSpeed)
{
    m_comm.SetPort(pPhone, pPort, pSpeed);
    return 0;
}

bool CPL_Physical::PL_SetUDPPort(const QByteArray& pAddr, qint32 PLocal, qint32 pRemote)
{
    return m_udp.Iniciar(&m_comm.WSock(), pAddr, PLocal, pRemote);
}

bool CPL_Physical::PL_SetIPPort(const QByteArray& pAddr, qint32 PLocal, qint32 pRemote, qint16 pTimeout)
{
    return m_tcp.Iniciar(&m_comm.WsTCP(), pAddr, PLocal, pRemote, pTimeout);
}

qint16 CPL_Physical::PL_Open()
{
    switch (m_interface) {
    case Serial: return m_comm.OpenPort();
    case Udp: return m_udp.UDP_Open();
    case Tcp: return m_tcp.TCP_Open();
    default: return ResultCode::Success;
    }
}

qint16 CPL_Physical::PL_Close()
{
    // Network links stay as they are: the converter needs no closing, and the TCP
    // connection is reused by the next command.
    if (m_interface == Serial) m_comm.ClosePort();
    return ResultCode::Success;
}

qint16 CPL_Physical::PL_ClearRXBuf()
{
    switch (m_interface) {
    case Serial: m_comm.DiscardInput(); return 0;
    case Udp: return m_udp.UDP_ClearRXBuf();
    case Tcp: return m_tcp.TCP_ClearRXBuf();
    default: return 0;
    }
}

qint16 CPL_Physical::PL_SetInputLen(qint16 pLen)
{
    if (m_interface == Serial) m_comm.SetInputLen(pLen);
    return 0;
}

bool CPL_Physical::PL_SendBuffer(const QByteArray& pB)
{
    switch (m_interface) {
    case Serial: return m_comm.Output(pB);
    case Udp: return m_udp.UDP_Send(pB);
    case Tcp: return m_tcp.TCP_Send(pB);
    default: return false;
    }
}

qint32 CPL_Physical::PL_IsData()
{
    switch (m_interface) {
    case Serial: return m_comm.InCount();
    case Udp: return m_udp.UDP_IsData();
    case Tcp: return m_tcp.TCP_IsData();
    default: return 0;
    }
}

QByteArray CPL_Physical::PL_GetBuff()
{
    switch (m_interface) {
    case Serial: return m_comm.Input();
    case Udp: return m_udp.UDP_Get();
    case Tcp: return m_tcp.TCP_Get();
    default: return {};
    }
}

void CPL_Physical::PL_WaitForData(int maxUs)
{
    switch (m_interface) {
    case Serial: {
        QSerialPort* port = m_comm.Port();
        waitOn(port, port->isOpen(), maxUs, [port]() { return port->isOpen() && port->bytesAvailable() > 0; });
        return;
    }
    case Udp: {
        QUdpSocket* s = &m_comm.WSock();
        waitOn(s, s->state() == QAbstractSocket::BoundState, maxUs, [s]() { return s->hasPendingDatagrams(); });
        return;
    }
    case Tcp: {
        QTcpSocket* s = &m_comm.WsTCP();
        waitOn(s, s->state() == QAbstractSocket::ConnectedState, maxUs, [s]() { return s->bytesAvailable() > 0; });
        return;
    }
    default: PhysicalLink::PL_WaitForData(maxUs);
    }
}

#include "transport/CPL_Physical.h"

#include "transport/ResultCode.h"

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

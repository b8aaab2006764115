#include "transport/CPL_Physical.h"

#include "transport/ResultCode.h"

CPL_Physical::CPL_Physical() = default;

bool CPL_Physical::Select(const LinkSettings& settings)
{
    m_comm.SetPort(settings.Phone, settings.PortNumber(), settings.Speed);
    m_kind = settings.Kind;
    m_setUp.clear();
    // A network link that cannot be set up (bad address, port taken) is still the current
    // one: its sends fail, no reply comes, and the command ends as a time-out.
    switch (settings.Kind) {
    case LinkKind::Serial: m_current = &m_serial; return true;
    case LinkKind::Udp:
        m_current = &m_udp;
        if (m_udp.Iniciar(&m_comm.WSock(), settings.Address, settings.LocalPort, settings.RemotePort)) return true;
        m_setUp = m_udp.PL_Error();
        return false;
    case LinkKind::Tcp:
        m_current = &m_tcp;
        return m_tcp.Iniciar(&m_comm.WsTCP(), settings.Address, settings.LocalPort, settings.RemotePort,
                             settings.ConnectSeconds());
    }
    m_current = &m_none;
    return true;
}

qint16 CPL_Physical::NoLink::PL_Open() { return ResultCode::Success; }
qint16 CPL_Physical::NoLink::PL_Close() { return ResultCode::Success; }

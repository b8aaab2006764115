#pragma once

#include "transport/CPL_Ether232.h"
#include "transport/CPL_SVR.h"
#include "transport/FComm.h"
#include "transport/PhysicalLink.h"

// The one link the protocol engine holds: each operation goes to the serial port (0), the
// UDP converter (1) or the TCP connection (2) as PL_PhysicalInterface says.
class CPL_Physical : public PhysicalLink
{
public:
    enum Kind : quint8 { Serial = 0, Udp = 1, Tcp = 2 };

    qint16 PL_Set232Port(const QByteArray& pPhone, qint16 pPort, const QByteArray& pSpeed) override;
    bool PL_SetUDPPort(const QByteArray& pAddr, qint32 PLocal, qint32 pRemote) override;
    bool PL_SetIPPort(const QByteArray& pAddr, qint32 PLocal, qint32 pRemote, qint16 pTimeout) override;

    qint16 PL_Open() override;
    qint16 PL_Close() override;
    qint16 PL_ClearRXBuf() override;
    qint16 PL_SetInputLen(qint16 pLen) override;
    bool PL_SendBuffer(const QByteArray& pB) override;
    qint32 PL_IsData() override;
    QByteArray PL_GetBuff() override;
    void PL_WaitForData(int maxUs) override;

    FComm& Comm() { return m_comm; }
    CPL_Ether232& mUdp() { return m_udp; }
    CPL_SVR& mTcp() { return m_tcp; }

private:
    FComm m_comm;
    CPL_Ether232 m_udp;
    CPL_SVR m_tcp;
};

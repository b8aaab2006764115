#pragma once

#include "transport/CPL_Ether232.h"
#include "transport/CPL_SVR.h"
#include "transport/FComm.h"
#include "transport/LinkSettings.h"
#include "transport/PhysicalLink.h"
#include "transport/SerialLink.h"

// The one link the protocol engine holds: it owns the carriers for the engine's whole life
// (the serial port and the sockets keep their state between selections, so a TCP connection
// is reused when the same collector is selected again) and passes every operation to the
// carrier of the collector selected last.
class CPL_Physical : public PhysicalLink
{
public:
    CPL_Physical();

    // The link for `settings`, made current: the serial line is set on FComm for every kind
    // (the direct serial members use it), a network kind sets up its socket. False when the
    // socket could not be set up. The only place that tells the kinds apart. (The selector's
    // PL_Set232Port, PL_SetUDPPort or PL_SetIPPort and PL_PhysicalInterface, in one call.)
    bool Select(const LinkSettings& settings);
    LinkKind PL_PhysicalInterface() const { return m_kind; }

    qint16 PL_Open() override { return m_current->PL_Open(); }
    qint16 PL_Close() override { return m_current->PL_Close(); }
    qint16 PL_ClearRXBuf() override { return m_current->PL_ClearRXBuf(); }
    qint16 PL_SetInputLen(qint16 pLen) override { return m_current->PL_SetInputLen(pLen); }
    bool PL_SendBuffer(const QByteArray& pB) override { return m_current->PL_SendBuffer(pB); }
    qint32 PL_IsData() override { return m_current->PL_IsData(); }
    QByteArray PL_GetBuff() override { return m_current->PL_GetBuff(); }
    bool PL_TakeByte(char& byte) override { return m_current->PL_TakeByte(byte); }
    void PL_WaitForData(int maxUs) override { m_current->PL_WaitForData(maxUs); }

    FComm& Comm() { return m_comm; }
    CPL_Ether232& mUdp() { return m_udp; }
    CPL_SVR& mTcp() { return m_tcp; }

private:
    // A kind the program does not know: opens and closes as done, carries nothing.
    class NoLink : public PhysicalLink
    {
    public:
        qint16 PL_Open() override;
        qint16 PL_Close() override;
        qint16 PL_ClearRXBuf() override { return 0; }
        qint16 PL_SetInputLen(qint16) override { return 0; }
        bool PL_SendBuffer(const QByteArray&) override { return false; }
        qint32 PL_IsData() override { return 0; }
        QByteArray PL_GetBuff() override { return {}; }
    };

    FComm m_comm;
    SerialLink m_serial{m_comm};
    CPL_Ether232 m_udp;
    CPL_SVR m_tcp;
    NoLink m_none;
    PhysicalLink* m_current = &m_serial;
    LinkKind m_kind = LinkKind::Serial;
};

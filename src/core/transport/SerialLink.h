#pragma once

#include "transport/PhysicalLink.h"

class FComm;

// The serial kind: FComm's serial port, opened and closed around every command (a modem
// line is neither, see FComm::OpenPort).
class SerialLink : public PhysicalLink
{
public:
    explicit SerialLink(FComm& comm) : m_comm(comm) {}

    qint16 PL_Open() override;
    qint16 PL_Close() override;
    qint16 PL_ClearRXBuf() override;
    qint16 PL_SetInputLen(qint16 pLen) override;
    bool PL_SendBuffer(const QByteArray& pB) override;
    qint32 PL_IsData() override;
    QByteArray PL_GetBuff() override;
    void PL_WaitForData(int maxUs) override;
    QString PL_Error() const override;

private:
    FComm& m_comm;
};

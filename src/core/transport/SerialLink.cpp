/*
 * Adapts the PhysicalLink interface to FComm's serial port, which holds all the state; the FComm
 * passed in must outlive the link.
 */
#include "transport/SerialLink.h"

#include "transport/FComm.h"
#include "transport/ResultCode.h"

#ifdef Q_OS_WIN
#include "transport/WinSerialPort.h"
#else
#include <QSerialPort>
#endif

qint16 SerialLink::PL_Open() { return m_comm.OpenPort(); }

QString SerialLink::PL_Error() const { return m_comm.LastError(); }

qint16 SerialLink::PL_Close()
{
    m_comm.ClosePort();
    return ResultCode::Success;
}

qint16 SerialLink::PL_ClearRXBuf()
{
    m_comm.DiscardInput();
    return 0;
}

qint16 SerialLink::PL_SetInputLen(qint16 pLen)
{
    m_comm.SetInputLen(pLen);
    return 0;
}

bool SerialLink::PL_SendBuffer(const QByteArray& pB) { return m_comm.Output(pB); }

qint32 SerialLink::PL_IsData() { return m_comm.InCount(); }

QByteArray SerialLink::PL_GetBuff() { return m_comm.Input(); }

void SerialLink::PL_WaitForData(int maxUs)
{
    SerialPort* port = m_comm.Port();
    // With the port closed, WaitOn sleeps out the time instead of waiting on the device, and the
    // lambda reports no data without asking for a byte count.
    WaitOn(port, port->isOpen(), maxUs, [port]() { return port->isOpen() && port->bytesAvailable() > 0; });
}

#pragma once

#include <QString>
#include <QtGlobal>

// The small results of every link, frame and device operation.
namespace ResultCode {

constexpr qint16 Success = -100;
// A cancel was requested, no valid reply arrived in time, or a cancel request is pending.
constexpr qint16 Stopped = -101;
constexpr qint16 Failure = -200;
// The serial port refused to open without reporting an error.
constexpr qint16 PortNotOpened = -300;
// A modem line whose modem does not assert CTS.
constexpr qint16 NoCarrier = -500;

// Why a command did not go through, in the operator's words (lower case, to follow a colon).
inline QString Reason(qint16 rc)
{
    switch (rc) {
    case Success: return QStringLiteral("hecho");
    case Stopped: return QStringLiteral("el adquisidor no respondió a tiempo o la orden se canceló");
    case PortNotOpened: return QStringLiteral("no se pudo abrir el puerto de comunicaciones");
    case NoCarrier: return QStringLiteral("el módem no da línea");
    default: break;
    }
    return QStringLiteral("el adquisidor no aceptó la orden o la comunicación falló");
}

} // namespace ResultCode

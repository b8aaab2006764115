#pragma once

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

} // namespace ResultCode

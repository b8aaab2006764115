#pragma once

#include "protocol/Frame.h"
#include "protocol/FrameEngine.h"

#include <QByteArray>
#include <QList>

// Who a command goes to: the model (its frame family and command dialect) and the device
// number of the selected collector.
struct DeviceAddress
{
    qint16 Model = 0;
    QByteArray Id = "1";

    FrameFamily Family() const { return FamilyOfModel(Model); }
    bool LengthPrefixed() const { return Model == 6; }
    // Models 4 and 5 count weekdays from 1, enable a tag in four steps and lock with "R".
    bool Norvel() const { return Model == 4 || Model == 5; }
    // The command's frame on the wire; empty when the family cannot frame it.
    QByteArray Frame(const QByteArray& command) const { return BuildFrame(Family(), Id, command); }
};

// Every command of the collectors: the request texts (pure), and the exchanges, each of
// which sends its request and reads its reply through the frame engine. Opening and closing
// the link around them is the caller's.
namespace DeviceCommands {

// ---- requests

// Status, first and second half (the length-prefixed family's 0x04 and 0x03).
QByteArray StatusFirstRequest(const DeviceAddress& d);
QByteArray StatusSecondRequest(const DeviceAddress& d);
// Start the readings, and (length-prefixed family) ask for the next one.
QByteArray ReadingsRequest(const DeviceAddress& d);
QByteArray EraseRequest(const DeviceAddress& d);
// xDate YYYYMMDD, weekday 1 Sunday to 7 Saturday, xTime HHMM; empty when malformed (a
// malformed clock would go out as a frame the collector takes literally).
QByteArray ClockRequest(const DeviceAddress& d, const QByteArray& xDate, int weekday, const QByteArray& xTime);
// One character; empty when it is no device number ("R" alone is the lock of models 4 and 5).
QByteArray DeviceNumberRequest(const QByteArray& number);
QByteArray CacheRequest(qint16 percent);
// The steps that enable a tag (models 4 and 5 take four); empty for a tag that cannot go out.
QList<QByteArray> EnableTagRequests(const DeviceAddress& d, const QByteArray& tag);
QByteArray SuspendTagRequest(const QByteArray& tag);
// 0 every tag but the suspended ones, 1 lock mode 1, 2 every tag; empty for another mode.
QByteArray LockRequest(const DeviceAddress& d, qint16 mode);
QByteArray SentraResetRequest();
QByteArray NorvelResetRequest();
QByteArray AlarmsRequest();
// "8" and the data; empty when the data holds control bytes.
QByteArray AlarmTextRequest(const QByteArray& data);

// The 36-character status text from the two halves as received (whole frames); the
// length-prefixed family's is laid out so the clock, identification, last erase and count
// sit where the other models have them.
QByteArray StatusFirstPart(const DeviceAddress& d, const QByteArray& firstFrame);
QByteArray StatusText(const DeviceAddress& d, const QByteArray& firstFrame, const QByteArray& secondFrame);
// The number of readings a status text announces; -1 when it gives none.
qint32 StatusCount(const QByteArray& status);

// ---- exchanges (ResultCodes; the engine's Result holds the last step's)

// Both halves of the status; empty on failure.
QByteArray QueryStatus(FrameEngine& e, const DeviceAddress& d);
// Starts the readings (the collector answers with the first one).
qint16 StartReadings(FrameEngine& e, const DeviceAddress& d);
// Asks for the next reading where the family asks for each (length-prefixed); elsewhere the
// ACK of the last one brought it already.
qint16 AskNextReading(FrameEngine& e, const DeviceAddress& d);
qint16 Erase(FrameEngine& e, const DeviceAddress& d);
qint16 SetClock(FrameEngine& e, const DeviceAddress& d, const QByteArray& request);
qint16 EnableTag(FrameEngine& e, const QList<QByteArray>& steps, const DeviceAddress& d);
// A command acknowledged and answered by nothing else.
qint16 Simple(FrameEngine& e, const DeviceAddress& d, const QByteArray& request);
qint16 StartAlarms(FrameEngine& e, const DeviceAddress& d);

} // namespace DeviceCommands

/*
 * Builds the command texts for the collectors and runs them over a FrameEngine, with DeviceAddress
 * choosing the dialect and the frame. Builders that check their arguments return an empty result
 * for unusable ones; test for that before an exchange, because Frame() can wrap even an empty
 * command into a frame that goes out. SendFrame drops unread input, so read one reply before
 * sending the next request.
 */
#include "protocol/DeviceCommands.h"

#include "app/FGrales.h"
#include "protocol/ProtocolText.h"
#include "transport/PhysicalLink.h"

namespace {

using ProtocolText::IsDigits;
using ProtocolText::PlainText;

QByteArray Byte(char c) { return QByteArray(1, c); }

} // namespace

namespace DeviceCommands {

// ---------------------------------------------------------------- requests

QByteArray StatusFirstRequest(const DeviceAddress& d) { return d.LengthPrefixed() ? Byte(0x04) : QByteArray("A"); }
QByteArray StatusSecondRequest(const DeviceAddress& d) { return d.LengthPrefixed() ? Byte(0x03) : QByteArray("B"); }
QByteArray ReadingsRequest(const DeviceAddress& d) { return d.LengthPrefixed() ? Byte(0x01) : QByteArray("0"); }
QByteArray EraseRequest(const DeviceAddress& d) { return d.LengthPrefixed() ? Byte(0x02) : QByteArray("2"); }

QByteArray ClockRequest(const DeviceAddress& d, const QByteArray& xDate, int weekday, const QByteArray& xTime)
{
    if (xDate.size() != 8 || !IsDigits(xDate) || xTime.size() != 4 || !IsDigits(xTime) || weekday < 1 || weekday > 7)
        return {};
    // Model 6 takes the weekday first and the full year: Sunday 20240107 at 0930 gives 0x05, "1",
    // "20240107", "0930", "00".
    if (d.LengthPrefixed()) return Byte(0x05) + QByteArray::number(weekday) + xDate + xTime + "00";
    // Models 4 and 5 count the weekday from 1 (Sunday), the others from 0.
    const QByteArray day = QByteArray::number(d.Norvel() ? weekday : weekday - 1);
    // The century is dropped and the weekday sits between date and time: that same moment gives
    // "124010700930", or "124010710930" for models 4 and 5.
    return "1" + xDate.mid(2) + day + xTime;
}

QByteArray DeviceNumberRequest(const QByteArray& number)
{
    if (number.size() != 1 || !PlainText(number) || number == " ") return {};
    return "R" + number;
}

QByteArray CacheRequest(qint16 percent)
{
    return "7" + (percent >= 100 ? QByteArray("99") : QByteArray::number(percent));
}

QList<QByteArray> EnableTagRequests(const DeviceAddress& d, const QByteArray& tag)
{
    if (tag.isEmpty() || !PlainText(tag)) return {};
    if (!d.Norvel()) return {"5" + tag};
    // The tag's window, the whole day; model 4 takes a marker byte before it.
    const QByteArray window = (d.Model == 4 ? Byte(char(0xFF)) : QByteArray()) + "00002359";
    // Tag "123" on model 5 gives "P02", "A00002359", "B00002359", "5123AB"; EnableTag sends them
    // in this order.
    return {"P02", "A" + window, "B" + window, "5" + tag + "AB"};
}

QByteArray SuspendTagRequest(const QByteArray& tag)
{
    if (tag.isEmpty() || !PlainText(tag)) return {};
    return "4" + tag;
}

QByteArray LockRequest(const DeviceAddress& d, qint16 mode)
{
    switch (mode) {
    // Outside models 4 and 5, modes 0 and 2 send the same command.
    case 0: return d.Norvel() ? "R" : "3";
    case 1: return "6";
    case 2: return "3";
    default: return {};
    }
}

QByteArray SentraResetRequest() { return Byte(char(0x89)); }
QByteArray NorvelResetRequest() { return "C"; }
// Two text characters, unlike the single byte 0x89 of SentraResetRequest.
QByteArray AlarmsRequest() { return "89"; }

QByteArray AlarmTextRequest(const QByteArray& data)
{
    if (!PlainText(data)) return {};
    return "8" + data;
}

QByteArray StatusFirstPart(const DeviceAddress& d, const QByteArray& firstFrame)
{
    // Skips STX, LEN, ADDR and the first three data bytes.
    return d.LengthPrefixed() ? firstFrame.mid(6, 11) : firstFrame;
}

QByteArray StatusText(const DeviceAddress& d, const QByteArray& firstFrame, const QByteArray& secondFrame)
{
    QByteArray status = StatusFirstPart(d, firstFrame);
    if (!d.LengthPrefixed()) return status + secondFrame;
    // 11 characters from the first half, 18 of filler, "0", four count digits and "00" make the 36
    // that StatusCount requires. The "0" lands at offset 29, so digits "0123" are read there as
    // "00123", which is 123.
    if (!secondFrame.isEmpty()) status += "AAAAAAAAA001010001" + QByteArray("0") + secondFrame.mid(4, 4) + "00";
    return status;
}

qint32 StatusCount(const QByteArray& status)
{
    if (status.size() != 36) return -1;
    const QByteArray count = status.mid(29, 5).trimmed();
    return IsDigits(count) ? count.toInt() : -1;
}

// ---------------------------------------------------------------- exchanges

QByteArray QueryStatus(FrameEngine& e, const DeviceAddress& d)
{
    if (e.SendFrame(d.Frame(StatusFirstRequest(d))) != ResultCode::Success) return {};
    const QByteArray first = e.ReceiveFrame();
    FGrales::WaitSeconds(0.2);
    if (e.SendFrame(d.Frame(StatusSecondRequest(d))) != ResultCode::Success) return {};
    const QByteArray second = e.ReceiveFrame();
    return StatusText(d, first, second);
}

qint16 StartReadings(FrameEngine& e, const DeviceAddress& d)
{
    return e.SendFrame(d.Frame(ReadingsRequest(d)));
}

qint16 AskNextReading(FrameEngine& e, const DeviceAddress& d)
{
    // Nothing is sent here, so the code of the last engine step is passed on and a failed reading
    // still shows as one.
    if (!d.LengthPrefixed()) return e.Result;
    return e.SendFrame(d.Frame(ReadingsRequest(d)));
}

qint16 Erase(FrameEngine& e, const DeviceAddress& d)
{
    if (!d.LengthPrefixed()) return e.SendFrame(d.Frame(EraseRequest(d)));
    // Model 6 confirms the erase with a frame of its own.
    qint16 r = e.SendFrame(d.Frame(EraseRequest(d)));
    // SendFrame waits for no ACK in this family, so its Success only means the frame was handed to
    // the link; the reply decides. ReceiveFrame leaves the reason for an empty one in e.Result.
    if (r == ResultCode::Success) r = e.ReceiveFrame().isEmpty() ? e.Result : ResultCode::Success;
    return r;
}

qint16 SetClock(FrameEngine& e, const DeviceAddress& d, const QByteArray& request)
{
    qint16 r = ResultCode::Failure;
    if (d.LengthPrefixed()) {
        // Model 6 confirms the clock with a frame of its own.
        r = e.SendFrame(d.Frame(request));
        FGrales::WaitSeconds(0.1);
        if (r == ResultCode::Success) r = e.ReceiveFrame().isEmpty() ? e.Result : ResultCode::Success;
        return r;
    }
    // Some collectors miss the first clock frame after idling: it goes out three times.
    for (int i = 0; i < 3; ++i) {
        // Only the last round's result is returned, so an unacknowledged earlier one does not fail
        // the call.
        r = e.SendFrame(d.Frame(request));
        FGrales::WaitSeconds(0.1);
    }
    return r;
}

qint16 EnableTag(FrameEngine& e, const QList<QByteArray>& steps, const DeviceAddress& d)
{
    // A single step keeps its own code, Stopped included. With several steps a cancel also comes
    // back as Failure, and e.Result still tells them apart; an empty list sends nothing and
    // returns Failure.
    if (steps.size() == 1) return e.SendFrame(d.Frame(steps.first()));
    qint16 r = ResultCode::Failure;
    for (const QByteArray& step : steps) {
        r = e.SendFrame(d.Frame(step));
        // A step that was not taken leaves the tag as it was: the rest would mean nothing.
        if (r != ResultCode::Success) return ResultCode::Failure;
    }
    return r;
}

qint16 Simple(FrameEngine& e, const DeviceAddress& d, const QByteArray& request) { return e.SendFrame(d.Frame(request)); }

qint16 StartAlarms(FrameEngine& e, const DeviceAddress& d)
{
    e.Link().PL_ClearRXBuf();
    return e.SendFrame(d.Frame(AlarmsRequest()));
}

} // namespace DeviceCommands

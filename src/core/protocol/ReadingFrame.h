#pragma once

#include "protocol/Frame.h"

#include <QByteArray>
#include <QDate>

// A reading frame as the program keeps it: validity, year, month, day, hour, minute, "0", the
// device number, the reader and the tag ("020240315080501014711"). Collectors keep no year:
// it is the year of `today`, or the one before for a month still to come.
namespace ReadingFrame {

struct Reading
{
    QByteArray Raw;
    bool Valid = false;
};

// `frame` is the whole frame as received (STX to checksum); `notAReading` keeps a frame the
// collector counted but that holds no reading as an error reading showing what came.
Reading Convert(const QByteArray& frame, FrameFamily family, const QByteArray& deviceId, const QDate& today,
                bool notAReading = false);

// Whether a model-6 frame carries a reader digit (1 to 4) at position 5, as a reading does.
bool HasReader(const QByteArray& lengthPrefixedFrame);

} // namespace ReadingFrame

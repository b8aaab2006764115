#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// The bytes every collector frame is made of, and the checksum that closes it.
namespace Frame {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;

// Frames are at most 50 bytes with the checksum, so STX to ETX fits in 49.
constexpr int kMaxBody = 49;

// XOR of every byte; 0 for an empty text, which is no frame.
quint8 Checksum(const QByteArray& bytes);

// How a whole received frame (STX to checksum) reads.
enum class Check { Good, BadChecksum, Misframed };

} // namespace Frame

// How the host frames its commands for a model; the collector's replies have the plain shape
// in every family but the length-prefixed one.
enum class FrameFamily {
    Addressed,     // STX "R" id command ETX checksum
    ShortHeader,   // model 2: STX "E1" command ETX checksum
    LengthPrefixed // model 6: STX LEN ADDR command ETX checksum, the end found by LEN; no ACK
};

FrameFamily FamilyOfModel(qint16 model);

// STX text ETX checksum: every reply but model 6's, and the shell of the addressed and
// short-header commands.
class PlainFrame
{
public:
    static QByteArray Build(const QByteArray& text);
    // The text of one whole frame with a good checksum; nothing otherwise.
    static std::optional<QByteArray> Parse(const QByteArray& wire);
    // Whether the bytes received so far (from STX on) close the frame's body.
    static bool BodyEnds(const QByteArray& partial) { return !partial.isEmpty() && partial.back() == Frame::ETX; }
    static Frame::Check Verify(const QByteArray& wire);
};

// The host's command to a collector of models 0, 1, 3, 4 and 5: "R" and the device number
// before the command.
class AddressedFrame
{
public:
    static QByteArray Build(const QByteArray& id, const QByteArray& command)
    {
        return PlainFrame::Build('R' + id + command);
    }
};

// The host's command to model 2, which has no device number on the wire.
class ShortHeaderFrame
{
public:
    static QByteArray Build(const QByteArray& command) { return PlainFrame::Build("E1" + command); }
};

// Model 6: STX LEN ADDR data ETX checksum, LEN counting STX to ETX. The host's frames are built
// exactly so. A collector's reply ends at an ETX at position LEN-2 or later (positions from 1,
// STX first), so one whose LEN counts a byte or two more than it sends is read too; an ETX at
// LEN-2 or LEN-1 may still be a data byte, which the checksum after it tells.
class LengthPrefixedFrame
{
public:
    struct Parsed
    {
        quint8 address = 0;
        QByteArray data;
        bool operator==(const Parsed&) const = default;
    };
    // LEN is one byte: 251 bytes of data are the most a frame carries.
    static constexpr int kMaxData = 251;

    // The one-byte address of a device number ("12" is 12, a letter 0); nothing above 255.
    static std::optional<quint8> Address(const QByteArray& id);
    // Empty when the data does not fit.
    static QByteArray Build(quint8 address, const QByteArray& data);
    static std::optional<Parsed> Parse(const QByteArray& wire);
    // Whether the bytes received so far (from STX on) end with an ETX that may close the body.
    static bool BodyEnds(const QByteArray& partial)
    {
        return partial.size() >= 3 && partial.back() == Frame::ETX && partial.size() >= Len(partial) - 2;
    }
    // Whether that ETX comes before where LEN puts the end: it is the end only if the
    // checksum after it checks.
    static bool EndsEarly(const QByteArray& partial) { return partial.size() < Len(partial); }
    // Whether the byte where LEN puts the ETX has come and is something else.
    static bool MissesLenEnd(const QByteArray& partial)
    {
        return partial.size() >= 3 && partial.size() == Len(partial) && partial.back() != Frame::ETX;
    }
    static Frame::Check Verify(const QByteArray& wire);

private:
    static int Len(const QByteArray& partial) { return quint8(partial.at(1)); }
};

// The wire frame of a command for a collector of that family and device number; empty
// when the family cannot frame it.
QByteArray BuildFrame(FrameFamily family, const QByteArray& id, const QByteArray& command);

/*
 * Builds, checks and unpacks the frames exchanged with the collectors; BuildFrame picks the shape
 * for a family. The last byte is the XOR of all bytes before it, so the XOR over a whole intact
 * frame is 0, which is what both Verify methods test before Parse cuts out the content.
 */
#include "protocol/Frame.h"

#include "protocol/ProtocolText.h"

#include <cmath>

quint8 Frame::Checksum(const QByteArray& bytes)
{
    quint8 x = 0;
    for (char c : bytes) x ^= quint8(c);
    return x;
}

FrameFamily FamilyOfModel(qint16 model)
{
    if (model == 6) return FrameFamily::LengthPrefixed;
    if (model == 2) return FrameFamily::ShortHeader;
    return FrameFamily::Addressed;
}

QByteArray PlainFrame::Build(const QByteArray& text)
{
    QByteArray f;
    f.reserve(text.size() + 3);
    f += Frame::STX;
    f += text;
    f += Frame::ETX;
    // Taken after ETX is in place, since the checksum covers it: text "A" gives 02 41 03 and
    // checksum 40.
    f += char(Frame::Checksum(f));
    return f;
}

Frame::Check PlainFrame::Verify(const QByteArray& wire)
{
    if (wire.size() < 3 || wire.front() != Frame::STX || wire.at(wire.size() - 2) != Frame::ETX)
        return Frame::Check::Misframed;
    return Frame::Checksum(wire) == 0 ? Frame::Check::Good : Frame::Check::BadChecksum;
}

std::optional<QByteArray> PlainFrame::Parse(const QByteArray& wire)
{
    // The body ends at its first ETX.
    if (Verify(wire) != Frame::Check::Good || wire.indexOf(Frame::ETX) != wire.size() - 2) return std::nullopt;
    return wire.mid(1, wire.size() - 3);
}

std::optional<quint8> LengthPrefixedFrame::Address(const QByteArray& id)
{
    const double address = std::nearbyint(ProtocolText::LeadingNumber(id));
    if (address > 255) return std::nullopt;
    return quint8(int(address));
}

QByteArray LengthPrefixedFrame::Build(quint8 address, const QByteArray& data)
{
    if (data.size() > kMaxData) return {};
    QByteArray f;
    f.reserve(data.size() + 5);
    f += Frame::STX;
    // LEN also counts STX, itself, ADDR and ETX, but not the checksum: one data byte gives 5, and
    // kMaxData gives 255.
    f += char(data.size() + 4);
    f += char(address);
    f += data;
    f += Frame::ETX;
    f += char(Frame::Checksum(f));
    return f;
}

Frame::Check LengthPrefixedFrame::Verify(const QByteArray& wire)
{
    // The body ends at the first ETX that may end it and whose checksum checks, or failing
    // that at the first one from LEN on.
    if (wire.size() < 5 || wire.front() != Frame::STX) return Frame::Check::Misframed;
    for (qsizetype n = 3; n < wire.size(); ++n) {
        const QByteArray body = wire.left(n);
        if (!BodyEnds(body)) continue;
        const bool checks = Frame::Checksum(wire.left(n + 1)) == 0;
        // In 02 07 01 41 03 42 03 07 the ETX at position 5 may end the body, but the XOR through
        // 42 is 04, so it counts as data; the ETX at position 7 then checks.
        if (!checks && EndsEarly(body)) continue;
        if (n + 1 != wire.size()) return Frame::Check::Misframed;
        return checks ? Frame::Check::Good : Frame::Check::BadChecksum;
    }
    return Frame::Check::Misframed;
}

std::optional<LengthPrefixedFrame::Parsed> LengthPrefixedFrame::Parse(const QByteArray& wire)
{
    if (Verify(wire) != Frame::Check::Good) return std::nullopt;
    // The data length comes from the bytes received, not from LEN, which may be up to two too high
    // in a reply.
    return Parsed{quint8(wire.at(2)), wire.mid(3, wire.size() - 5)};
}

QByteArray BuildFrame(FrameFamily family, const QByteArray& id, const QByteArray& command)
{
    switch (family) {
    case FrameFamily::LengthPrefixed: {
        const std::optional<quint8> address = LengthPrefixedFrame::Address(id);
        // SendFrame answers the empty frame with Failure.
        return address ? LengthPrefixedFrame::Build(*address, command) : QByteArray();
    }
    case FrameFamily::ShortHeader: return ShortHeaderFrame::Build(command);
    case FrameFamily::Addressed: break;
    }
    return AddressedFrame::Build(id, command);
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// The carrier a collector is reached over, as the registry stores it (TipoInterface). A
// stored value outside the three selects no carrier at all: nothing is sent, nothing comes.
enum class LinkKind : qint16 { Serial = 0, Udp = 1, Tcp = 2 };

// How one collector is reached: everything the protocol engine needs to select its link.
// The collector's model and id are not part of it: they shape the frames, not the link.
struct LinkSettings
{
    LinkKind Kind = LinkKind::Serial;
    QByteArray Port{};    // serial port name, "COM1"; every kind keeps one (the direct serial members)
    QByteArray Speed{};   // line speed, "9600"
    QByteArray Phone{};   // a modem line's number; empty for a direct line
    qint16 Noise = 0;     // the registry's communication option (Comunicacion); nothing reads it
    QByteArray Address{}; // network address; on a serial line, the host a gateway connects on to
    qint32 LocalPort = 0;
    qint32 RemotePort = 0;
    // Seconds a TCP connect may take; below 1 the link allows 30. The configuration gives it
    // (TimeOutModem), the registry does not store it.
    qint16 ConnectTimeout = 0;

    bool operator==(const LinkSettings&) const = default;

    // The number of a "COMn" name: the leading number from its fourth character on, 0
    // without one ("COM16" 16, "LPT" 0).
    qint16 PortNumber() const;
    qint16 ConnectSeconds() const { return ConnectTimeout < 1 ? 30 : ConnectTimeout; }
    bool Network() const { return Kind == LinkKind::Udp || Kind == LinkKind::Tcp; }
    // The text a serial line that ends at a gateway must send before it carries frames (the
    // gateway connects on to Address); empty for every other link.
    QByteArray GatewayConnect() const;

    // What the link holds while it talks, as keys: two links holding the same key must take
    // turns. A serial device (with its modem; "COMn" through `resolver` when there is one), a
    // network peer, a local UDP port (a TCP local port is bound with address reuse and holds
    // nothing: TCP collectors with one local port still talk at once).
    QStringList Holds(const std::function<QString(int)>& resolver) const;

    // "serie", "udp", "tcp", or the stored number of an unknown kind.
    static QString KindName(LinkKind kind);
    // The kind a name of KindName stands for; false for any other text.
    static bool KindFromName(const QString& name, LinkKind* kind);
    // Where the collector is reached, for lists and messages: "COM1", "udp 10.0.0.5:7001".
    QString Shown() const;
};

#include "transport/LinkSettings.h"

#include "app/Ansi.h"

qint16 LinkSettings::PortNumber() const
{
    qsizetype i = 3;
    while (i < Port.size() && (Port[i] == ' ' || Port[i] == '\t')) ++i;
    qint64 n = 0;
    while (i < Port.size() && Port[i] >= '0' && Port[i] <= '9' && n < 1'000'000'000) n = n * 10 + (Port[i++] - '0');
    // Beyond a 16-bit port number there is no such port.
    return n > 32767 ? 0 : qint16(n);
}

QByteArray LinkSettings::GatewayConnect() const
{
    if (Kind != LinkKind::Serial || Address.isEmpty()) return {};
    return "connect\t" + Address + "\t23" + QByteArray(1, '\0');
}

QStringList LinkSettings::Holds(const std::function<QString(int)>& resolver) const
{
    QStringList keys;
    if (Network()) {
        keys << QStringLiteral("red:%1:%2").arg(QString::fromLatin1(Address.trimmed())).arg(RemotePort);
        // A UDP local port is one socket that every answer comes back to: collectors sharing
        // it take turns. A TCP local port is only the source of a connection, bound with
        // address reuse: connections to different peers never clash, so it holds nothing.
        if (Kind == LinkKind::Udp && LocalPort != 0) keys << QStringLiteral("udp-local:%1").arg(LocalPort);
        return keys;
    }
    const QByteArray port = Port.trimmed().toUpper();
    bool ok = false;
    const int n = port.startsWith("COM") ? port.mid(3).toInt(&ok) : 0;
    keys << QStringLiteral("serie:%1").arg(ok && resolver ? resolver(n) : QString::fromLatin1(port));
    return keys;
}

QString LinkSettings::KindName(LinkKind kind)
{
    switch (kind) {
    case LinkKind::Serial: return QStringLiteral("serie");
    case LinkKind::Udp: return QStringLiteral("udp");
    case LinkKind::Tcp: return QStringLiteral("tcp");
    }
    return QString::number(qint16(kind));
}

bool LinkSettings::KindFromName(const QString& name, LinkKind* kind)
{
    for (LinkKind k : {LinkKind::Serial, LinkKind::Udp, LinkKind::Tcp}) {
        if (name != KindName(k)) continue;
        *kind = k;
        return true;
    }
    return false;
}

QString LinkSettings::Shown() const
{
    if (!Network()) return Ansi::ToUnicode(Port);
    return QStringLiteral("%1 %2:%3").arg(KindName(Kind), Ansi::ToUnicode(Address)).arg(RemotePort);
}

/*
 * Checks operator input before it is stored or used as an address. Texts are judged as bytes:
 * StorableText first converts to the code page and then applies the control character rule to the
 * result. Addresses are tried as numeric IP forms before the host name rules.
 */
#include "app/InputRules.h"

#include "app/Ansi.h"

#include <QList>

#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace {
// The cast matters where char is signed: a byte such as 0xF1 would be negative and count as below
// 0x20.
bool isControl(char c) { return quint8(c) < 0x20 || quint8(c) == 0x7F; }

bool isLabel(const QByteArray& label)
{
    if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-')) return false;
    for (char c : label) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}
} // namespace

namespace InputRules {

bool IsPrintable(const QByteArray& text)
{
    for (char c : text)
        if (isControl(c)) return false;
    return true;
}

QByteArray Printable(const QByteArray& text)
{
    QByteArray out = text;
    for (char& c : out)
        if (isControl(c)) c = ' ';
    return out;
}

bool IsNetworkAddress(const QByteArray& text)
{
    // inet_pton stops at a zero byte, so text after one would go unchecked.
    if (text.isEmpty() || text.size() > 253 || text.contains('\0')) return false;
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, text.constData(), &v4) == 1 || inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return true;
    // A name made of digits and dots only would be a malformed IPv4 address, not a host.
    bool numeric = true;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) numeric = false;
    if (numeric) return false;
    QByteArray name = text;
    // One final dot, as in a fully qualified name, is allowed. Other empty labels, as in "a..b",
    // fail in isLabel.
    if (name.endsWith('.')) name.chop(1);
    for (const QByteArray& label : name.split('.'))
        if (!isLabel(label)) return false;
    return true;
}

bool IsDelimiter(const QByteArray& text)
{
    return text.isEmpty() || (text.size() == 1 && text[0] != '\r' && text[0] != '\n' && text[0] != '\0');
}

QString StorableText(const QString& what, const QString& text, QByteArray* bytes)
{
    if (!Ansi::Representable(text, bytes))
        return QStringLiteral("%1 tiene caracteres que el programa no puede guardar").arg(what);
    if (!IsPrintable(*bytes))
        return QStringLiteral("%1 no admite tabuladores, fines de línea ni otros caracteres de control").arg(what);
    // An empty text means accepted.
    return {};
}

} // namespace InputRules

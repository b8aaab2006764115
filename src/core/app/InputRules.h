#pragma once

#include <QByteArray>
#include <QString>

// What the program accepts from an operator for its stored texts and addresses.
namespace InputRules {

// True when the Windows-1252 text holds no control character (tab, line end, and the other
// codes below 32, and 127): such a text would break the tab-separated lists and the
// fixed-width fields.
bool IsPrintable(const QByteArray& text);
// The text with every control character replaced by a space, for lines shown from files
// written before this rule.
QByteArray Printable(const QByteArray& text);

// An IPv4 address in dotted decimal, an IPv6 address, or a host name (letters, digits and
// hyphens in dot-separated labels of at most 63 characters, not all of it digits and dots).
bool IsNetworkAddress(const QByteArray& text);

// Whether a text can be the field delimiter of readings files and reports: empty (no
// separator) or one character that is not a line end.
bool IsDelimiter(const QByteArray& text);

// A text typed by the operator as it will be stored: its Windows-1252 bytes when it has only
// characters of that code page and no control character. Otherwise the refusal, naming the
// field by `what` ("La descripción"), and `bytes` is not to be used.
QString StorableText(const QString& what, const QString& text, QByteArray* bytes);

} // namespace InputRules

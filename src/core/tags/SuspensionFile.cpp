/*
 * Reduces a list of tags to the decimal texts a collector takes. Read loads the file and passes
 * its bytes to Parse, which returns the wire forms Examine gathered; Examine also keeps the source
 * line of what it took or skipped. Each item goes through ParseNumber, so a typed number and a
 * listed one obey the same limits.
 */
#include "tags/SuspensionFile.h"

#include <QFile>

namespace SuspensionFile {

bool ParseNumber(const QByteArray& text, qint16 tipoNumero, quint32* value)
{
    const QByteArray t = text.trimmed();
    // Leading zeros count towards the 16 characters, and sixteen hexadecimal digits still fit the
    // 64-bit conversion below.
    if (t.isEmpty() || t.size() > 16) return false;
    const int base = tipoNumero == 2 ? 16 : 10;
    for (char c : t) {
        const bool digit = c >= '0' && c <= '9';
        const bool hexLetter = (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!digit && !(base == 16 && hexLetter)) return false;
    }
    bool ok = false;
    const qulonglong v = t.toULongLong(&ok, base);
    if (!ok || v > 2147483647ULL) return false;
    if (value) *value = quint32(v);
    return true;
}

// 255 becomes "00255", while a number of more than five digits stays whole.
QByteArray WireForm(quint32 value) { return QByteArray::number(value).rightJustified(5, '0'); }

Contents Examine(const QByteArray& bytes, qint16 tipoNumero)
{
    Contents out;
    QByteArray item;
    bool quoted = false;
    int line = 1;
    int itemLine = 1;
    auto finish = [&]() {
        const QByteArray t = item.trimmed();
        item.clear();
        if (t.isEmpty()) return;
        quint32 v = 0;
        // Length is tested first: "12" is skipped as too short though it is a number, while "012"
        // goes out as "00012".
        if (t.size() <= 2)
            out.skipped << Skipped{{itemLine, t}, SkipReason::TooShort};
        else if (!ParseNumber(t, tipoNumero, &v))
            out.skipped << Skipped{{itemLine, t}, SkipReason::NotANumber};
        else {
            out.tags << Item{itemLine, t};
            out.wireForms << WireForm(v);
        }
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Follows the current line until the item holds a character, so an item is reported where
        // it starts.
        if (item.isEmpty() && !quoted) itemLine = line;
        if (c == '\n') ++line;
        if (quoted) {
            if (c == '"') quoted = false;
            else item += c;
        } else if (c == '"' && item.trimmed().isEmpty()) {
            item.clear();
            quoted = true;
        } else if (c == ',' || c == '\n' || c == '\r') {
            // "\r\n" gets here twice; the second call finds an empty item and adds nothing.
            finish();
        } else {
            item += c;
        }
    }
    finish();
    return out;
}

QString ReasonText(SkipReason reason, qint16 tipoNumero)
{
    if (reason == SkipReason::TooShort) return QStringLiteral("dos caracteres o menos");
    return tipoNumero == 2 ? QStringLiteral("no es un número hexadecimal") : QStringLiteral("no es un número decimal");
}

QList<QByteArray> Parse(const QByteArray& bytes, qint16 tipoNumero) { return Examine(bytes, tipoNumero).wireForms; }

bool Read(const QString& path, qint16 tipoNumero, QList<QByteArray>* wireForms, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error) *error = file.errorString();
        return false;
    }
    if (wireForms) *wireForms = Parse(bytes, tipoNumero);
    return true;
}

} // namespace SuspensionFile

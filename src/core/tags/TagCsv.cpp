#include "tags/TagCsv.h"

#include "app/Ansi.h"
#include "tags/TagForm.h"

#include <QHash>
#include <QStringDecoder>

namespace TagCsv {

namespace {

const char kBom[] = "\xEF\xBB\xBF";

QString quoted(const QString& field, QChar separator)
{
    const bool needs = field.contains(separator) || field.contains(QLatin1Char('"')) ||
                       field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r')) ||
                       field != field.trimmed();
    if (!needs) return field;
    QString f = field;
    f.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + f + QLatin1Char('"');
}

struct Record
{
    int line = 0;
    QStringList fields;
};

// Splits the text into records: quoted fields may hold separators, quotes ("") and line ends.
QList<Record> records(const QString& text, QChar separator)
{
    QList<Record> out;
    Record current;
    QString field;
    bool inQuotes = false;
    bool wasQuoted = false;
    int line = 1;
    current.line = 1;
    auto endField = [&] {
        current.fields << (wasQuoted ? field : field.trimmed());
        field.clear();
        wasQuoted = false;
    };
    auto endRecord = [&] {
        endField();
        // A blank line is no row.
        if (!(current.fields.size() == 1 && current.fields[0].isEmpty())) out << current;
        current = Record{};
        current.line = line;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                if (c == QLatin1Char('\n')) ++line;
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.trimmed().isEmpty()) {
            field.clear();
            inQuotes = true;
            wasQuoted = true;
        } else if (c == separator) {
            endField();
        } else if (c == QLatin1Char('\n')) {
            ++line;
            endRecord();
        } else if (c != QLatin1Char('\r')) {
            field += c;
        }
    }
    if (!field.isEmpty() || !current.fields.isEmpty() || wasQuoted) endRecord();
    return out;
}

// Folds case and the accents of Spanish letters, to match header captions loosely.
QString plain(const QString& s)
{
    QString out = s.trimmed().toLower();
    const QString from = QStringLiteral("áéíóúüñ");
    const QString to = QStringLiteral("aeiouun");
    for (qsizetype i = 0; i < from.size(); ++i) out.replace(from[i], to[i]);
    return out;
}

bool writable(const QString& text) { return Ansi::ToUnicode(Ansi::FromUnicode(text)) == text; }

// A mark: true for "X" and its usual spellings, false for empty and "no"; `ok` false for anything else.
bool mark(const QString& text, bool* ok)
{
    const QString t = plain(text);
    *ok = true;
    if (t == QLatin1String("x") || t == QLatin1String("1") || t == QLatin1String("s") || t == QLatin1String("si"))
        return true;
    if (t.isEmpty() || t == QLatin1String("0") || t == QLatin1String("n") || t == QLatin1String("no")) return false;
    *ok = false;
    return false;
}

} // namespace

QStringList Header()
{
    return {QStringLiteral("Tag"),     QStringLiteral("Descripción"), QStringLiteral("Grupo"),
            QStringLiteral("Resaltar"), QStringLiteral("Novedad"),     QStringLiteral("Legajo")};
}

QByteArray Export(const std::vector<TagEntry>& entries, int digits)
{
    const QChar sep = QLatin1Char(',');
    QString text = Header().join(sep) + QStringLiteral("\r\n");
    for (const TagEntry& e : entries) {
        const QStringList fields{QString::fromLatin1(TagEntry::NumberText(e.Tarjeta, digits)),
                                 Ansi::ToUnicode(e.DescripText()),
                                 TagForm::GroupText(e.Grupo),
                                 e.Resaltar == 1 ? QStringLiteral("X") : QString(),
                                 e.Novedad == 1 ? QStringLiteral("X") : QString(),
                                 Ansi::ToUnicode(e.LegajoText())};
        QStringList out;
        for (const QString& f : fields) out << quoted(f, sep);
        text += out.join(sep) + QStringLiteral("\r\n");
    }
    return QByteArray(kBom) + text.toUtf8();
}

Imported Import(const QByteArray& bytes)
{
    Imported result;
    QByteArray body = bytes;
    if (body.startsWith(kBom)) body.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) {
        result.errors << LineError{1, QStringLiteral("el archivo no está escrito en UTF-8")};
        return result;
    }
    const qsizetype firstEnd = text.indexOf(QLatin1Char('\n'));
    const QString firstLine = text.left(firstEnd < 0 ? text.size() : firstEnd);
    const QChar sep = firstLine.contains(QLatin1Char(';')) && !firstLine.contains(QLatin1Char(','))
                          ? QLatin1Char(';')
                          : QLatin1Char(',');
    const QList<Record> rows = records(text, sep);
    const QStringList header = Header();
    if (rows.isEmpty()) {
        result.errors << LineError{1, QStringLiteral("falta la fila de títulos (%1)").arg(header.join(sep))};
        return result;
    }
    bool headerOk = rows[0].fields.size() == header.size();
    for (qsizetype c = 0; headerOk && c < header.size(); ++c) headerOk = plain(rows[0].fields[c]) == plain(header[c]);
    if (!headerOk) {
        result.errors << LineError{rows[0].line,
                                   QStringLiteral("la primera fila debe tener los títulos %1").arg(header.join(sep))};
        return result;
    }

    QHash<double, int> lineOfTag;
    std::vector<TagEntry> entries;
    entries.reserve(std::size_t(rows.size()));
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const Record& row = rows[r];
        QStringList problems;
        if (row.fields.size() != header.size()) {
            result.errors << LineError{row.line, QStringLiteral("tiene %1 columnas y deben ser %2")
                                                     .arg(row.fields.size())
                                                     .arg(header.size())};
            continue;
        }
        const QString& tagText = row.fields[0];
        double tag = 0;
        bool tagOk = !tagText.isEmpty() && tagText.size() <= 16;
        for (const QChar c : tagText) {
            const int d = QStringLiteral("0123456789ABCDEF").indexOf(c.toUpper());
            if (d < 0) {
                tagOk = false;
                break;
            }
            tag = tag * 16 + d;
        }
        if (!tagOk)
            problems << QStringLiteral("el tag \"%1\" no es un número hexadecimal").arg(tagText);
        else if (tag < TagForm::kFirstTag || tag > TagForm::kLastTag)
            problems << QStringLiteral("el tag %1 está fuera de rango (1 a 7FFFFFFF)").arg(tagText);
        else if (lineOfTag.contains(tag))
            problems << QStringLiteral("el tag %1 ya figura en la línea %2").arg(tagText).arg(lineOfTag.value(tag));

        const QString& descrip = row.fields[1];
        if (descrip.isEmpty())
            problems << QStringLiteral("la descripción está vacía");
        else if (descrip.size() > TagEntry::kDescripWidth)
            problems << QStringLiteral("la descripción tiene más de %1 caracteres").arg(TagEntry::kDescripWidth);
        else if (!writable(descrip))
            problems << QStringLiteral("la descripción tiene caracteres que no se pueden grabar");

        qint16 grupo = 0;
        const QString& grupoText = row.fields[2];
        if (!grupoText.isEmpty()) {
            bool ok = false;
            const int g = grupoText.toInt(&ok);
            if (!ok || grupoText.size() > 3)
                problems << QStringLiteral("el grupo \"%1\" no es un número de hasta tres cifras").arg(grupoText);
            else
                grupo = qint16(g);
        }
        bool okR = false, okN = false;
        const bool resaltar = mark(row.fields[3], &okR);
        const bool novedad = mark(row.fields[4], &okN);
        if (!okR) problems << QStringLiteral("Resaltar debe ser X o quedar vacío");
        if (!okN) problems << QStringLiteral("Novedad debe ser X o quedar vacío");

        const QString& legajo = row.fields[5];
        if (legajo.size() > TagEntry::kLegajoWidth)
            problems << QStringLiteral("el legajo tiene más de %1 caracteres").arg(TagEntry::kLegajoWidth);
        else if (!writable(legajo))
            problems << QStringLiteral("el legajo tiene caracteres que no se pueden grabar");

        if (!problems.isEmpty()) {
            result.errors << LineError{row.line, problems.join(QStringLiteral("; "))};
            continue;
        }
        lineOfTag.insert(tag, row.line);
        TagEntry e = TagEntry::Blank(tag);
        TagEntry::Fit(e.Descrip, Ansi::FromUnicode(descrip));
        e.Grupo = grupo;
        e.Resaltar = resaltar ? 1 : 0;
        e.Novedad = novedad ? 1 : 0;
        TagEntry::Fit(e.Legajo, Ansi::FromUnicode(legajo));
        entries.push_back(e);
    }
    if (result.errors.isEmpty()) result.entries = std::move(entries);
    return result;
}

} // namespace TagCsv

/*
 * Writes tag entries as CSV for a spreadsheet, reads such a file back and merges the result into a
 * table. Import decodes the bytes, takes the separator from the first line, splits the text with
 * records() and checks row by row. One bad row leaves the result without entries, so errors must
 * be looked at before Merge is called: with replace set, an empty list would clear the table.
 * Refusal and Outcome word the two endings for the operator. Export and Import share Header(), so
 * changing a caption changes both what is written and what is accepted.
 */
#include "tags/TagCsv.h"

#include "app/Ansi.h"
#include "app/CsvCells.h"
#include "app/InputRules.h"
#include "tags/TagForm.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

namespace TagCsv {

namespace {

// The UTF-8 byte order mark, three bytes long; Import cuts off that same length.
const char kBom[] = "\xEF\xBB\xBF";

struct Record
{
    // The line the record starts on, even when a quoted field runs over several lines.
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
    // Outlives inQuotes until the field ends, so endField knows to keep the spaces of a quoted
    // field.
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
                // A doubled quote stands for one: "a""b" inside quotes reads as a"b. The extra
                // step of i passes over the second.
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
            // Drops the spaces before the opening quote. A quote after other text does not get
            // here and is kept as a plain character.
            field.clear();
            inQuotes = true;
            wasQuoted = true;
        } else if (c == separator) {
            endField();
        } else if (c == QLatin1Char('\n')) {
            // Counted before endRecord, which stamps the next record with this number.
            ++line;
            endRecord();
        } else if (c != QLatin1Char('\r')) {
            field += c;
        }
    }
    // A last line without a line end still counts. The pending fields catch one that ends in a
    // separator, whose last cell is empty.
    if (!field.isEmpty() || !current.fields.isEmpty() || wasQuoted) endRecord();
    return out;
}

// Folds case and the accents of Spanish letters, to match header captions loosely.
QString plain(const QString& s)
{
    QString out = s.trimmed().toLower();
    // Paired with the text below position by position, so both must keep the same length.
    const QString from = QStringLiteral("áéíóúüñ");
    const QString to = QStringLiteral("aeiouun");
    for (qsizetype i = 0; i < from.size(); ++i) out.replace(from[i], to[i]);
    return out;
}

// Why a text cannot go into the tag base as it is, or an empty text.
QString unstorable(const QString& what, const QString& text)
{
    QByteArray bytes;
    // Comes first because it also supplies the bytes the printable test needs.
    if (!Ansi::Representable(text, &bytes)) return QStringLiteral("%1 tiene caracteres que no se pueden grabar").arg(what);
    if (!InputRules::IsPrintable(bytes))
        return QStringLiteral("%1 tiene tabuladores, fines de línea u otros caracteres de control").arg(what);
    return {};
}

// The 1-based line of the first byte sequence that is not UTF-8, 0 when there is none. A line
// end byte is never part of a UTF-8 sequence, so each line can be checked on its own.
int firstNonUtf8Line(const QByteArray& bytes)
{
    int line = 1;
    for (const QByteArray& l : bytes.split('\n')) {
        // A new decoder for each line, so that nothing left over from one line reaches the next.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(l);
        if (decoder.hasError()) return line;
        ++line;
    }
    return 0;
}

// The separator the header row uses: the first comma, semicolon or tab in it.
QChar separatorOf(const QString& headerLine)
{
    for (const QChar c : headerLine)
        if (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('\t')) return c;
    // With no separator the header is a single column, which Import then refuses by its column
    // count.
    return QLatin1Char(',');
}

// A mark: true for "X" and its usual spellings, false for empty and "no"; `ok` false for anything else.
bool mark(const QString& text, bool* ok)
{
    // Through plain(), "Sí" and "SI" both count as "si".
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
    // The order is fixed: Import reads the cells by these positions, from 0 for the tag to 5 for
    // the legajo.
    return {QStringLiteral("Tag"),     QStringLiteral("Descripción"), QStringLiteral("Grupo"),
            QStringLiteral("Resaltar"), QStringLiteral("Novedad"),     QStringLiteral("Legajo")};
}

QByteArray Export(const std::vector<TagEntry>& entries, int digits, char separator)
{
    const QChar sep = QLatin1Char(separator);
    QString text = Header().join(sep) + QStringLiteral("\r\n");
    // A mark is written for the value 1 alone; another value leaves the cell empty and reads back
    // as 0. The reserved bytes have no column.
    for (const TagEntry& e : entries) {
        using CsvCells::Text;
        // The group is a number: "-001" is minus one to a spreadsheet, not a formula.
        const QStringList cells{Text(QString::fromLatin1(TagEntry::NumberText(e.Tarjeta, digits)), separator),
                                Text(Ansi::ToUnicode(e.DescripText()), separator),
                                CsvCells::Quoted(TagForm::GroupText(e.Grupo), separator),
                                Text(e.Resaltar == 1 ? QStringLiteral("X") : QString(), separator),
                                Text(e.Novedad == 1 ? QStringLiteral("X") : QString(), separator),
                                Text(Ansi::ToUnicode(e.LegajoText()), separator)};
        text += cells.join(sep) + QStringLiteral("\r\n");
    }
    return QByteArray(kBom) + text.toUtf8();
}

QString EncodingName(Encoding encoding)
{
    return encoding == Encoding::Utf8 ? QStringLiteral("UTF-8") : QStringLiteral("Windows-1252");
}

Imported Import(const QByteArray& bytes)
{
    Imported result;
    const bool bom = bytes.startsWith(kBom);
    const QByteArray body = bom ? bytes.mid(3) : bytes;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(body);
    // UTF-8 is tried first because accents in Windows-1252 rarely pass for it: the ó of
    // "Descripción" is the single byte F3, which UTF-8 wants followed by continuation bytes, not
    // by an n.
    if (decoder.hasError()) {
        // The mark says UTF-8: a byte that is not is a damaged file, not another encoding.
        if (bom) {
            result.errors << LineError{firstNonUtf8Line(body),
                                       QStringLiteral("el archivo empieza con la marca de UTF-8 pero esta línea "
                                                      "no está escrita en UTF-8")};
            return result;
        }
        result.encoding = Encoding::Windows1252;
        text = Ansi::ToUnicode(body);
    }
    const qsizetype firstEnd = text.indexOf(QLatin1Char('\n'));
    // Looks at the first line alone, so a comma in a later description cannot change the
    // separator.
    const QChar sep = separatorOf(text.left(firstEnd < 0 ? text.size() : firstEnd));
    const QList<Record> rows = records(text, sep);
    const QStringList header = Header();
    // An empty file, or one of blank lines, ends here, which makes rows[0] valid below.
    if (rows.isEmpty()) {
        result.errors << LineError{1, QStringLiteral("falta la fila de títulos (%1)").arg(header.join(sep))};
        return result;
    }
    bool headerOk = rows[0].fields.size() == header.size();
    // Captions must come in the export's order, but "DESCRIPCION" matches "Descripción".
    for (qsizetype c = 0; headerOk && c < header.size(); ++c) headerOk = plain(rows[0].fields[c]) == plain(header[c]);
    if (!headerOk) {
        result.errors << LineError{rows[0].line,
                                   QStringLiteral("la primera fila debe tener los títulos %1").arg(header.join(sep))};
        return result;
    }

    // Keyed by value, not by text: "1F" and "001F" are both 31, so the second is refused as a
    // repeat.
    QHash<double, int> lineOfTag;
    std::vector<TagEntry> entries;
    entries.reserve(std::size_t(rows.size()));
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const Record& row = rows[r];
        // Gathers the faults of the whole row, so the operator sees them together in one error.
        QStringList problems;
        // The cells are read by fixed position from here on, so a row of another width cannot be
        // checked further.
        if (row.fields.size() != header.size()) {
            result.errors << LineError{row.line, QStringLiteral("tiene %1 columnas y deben ser %2")
                                                     .arg(row.fields.size())
                                                     .arg(header.size())};
            continue;
        }
        // The texts as the export had them: without the apostrophe that kept a spreadsheet
        // from running them, and, as the entry form keeps them, without spaces around.
        QStringList cells = row.fields;
        // The group in column 2 is left out because the export writes it without that apostrophe.
        // The second trim removes spaces that stood behind the apostrophe.
        for (qsizetype c = 0; c < cells.size(); ++c)
            if (c != 2) cells[c] = CsvCells::Plain(cells[c].trimmed()).trimmed();
        const QString& tagText = cells[0];
        double tag = 0;
        // Sixteen digits keep the sum far inside what a double can hold; values too large for a
        // tag fall to the range test.
        bool tagOk = !tagText.isEmpty() && tagText.size() <= 16;
        for (const QChar c : tagText) {
            // The position in the string is the digit's value: "1F" gives 1, then 1 * 16 + 15 =
            // 31.
            const int d = QStringLiteral("0123456789ABCDEF").indexOf(c.toUpper());
            if (d < 0) {
                tagOk = false;
                break;
            }
            tag = tag * 16 + d;
        }
        // Range and repeats are tested after the digits, since a text that broke off half way
        // leaves a partial number in tag.
        if (!tagOk)
            problems << QStringLiteral("el tag \"%1\" no es un número hexadecimal").arg(tagText);
        else if (tag < TagForm::kFirstTag || tag > TagForm::kLastTag)
            problems << QStringLiteral("el tag %1 está fuera de rango (1 a 7FFFFFFF)").arg(tagText);
        else if (lineOfTag.contains(tag))
            problems << QStringLiteral("el tag %1 ya figura en la línea %2").arg(tagText).arg(lineOfTag.value(tag));

        const QString& descrip = cells[1];
        if (descrip.isEmpty())
            problems << QStringLiteral("la descripción está vacía");
        else if (descrip.size() > TagEntry::kDescripWidth)
            problems << QStringLiteral("la descripción tiene más de %1 caracteres").arg(TagEntry::kDescripWidth);
        else if (const QString why = unstorable(QStringLiteral("la descripción"), descrip); !why.isEmpty())
            problems << why;

        // Any number the tag base's 16-bit field holds, with or without zeros in front, so
        // every group the export writes ("-001" too) reads back.
        qint16 grupo = 0;
        const QString grupoText = row.fields[2].trimmed();
        // An empty cell leaves the group at 0.
        if (!grupoText.isEmpty()) {
            static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
            const bool digits = wholeNumber.match(grupoText).hasMatch();
            bool ok = false;
            const qlonglong g = grupoText.toLongLong(&ok);
            // Twenty nines match the pattern but overflow the conversion, which ok reports; 40000
            // converts and fails the range.
            if (!digits || !ok || g < -32768 || g > 32767)
                problems << QStringLiteral("el grupo \"%1\" no es un número entero de -32768 a 32767").arg(grupoText);
            else
                grupo = qint16(g);
        }
        bool okR = false, okN = false;
        const bool resaltar = mark(cells[3], &okR);
        const bool novedad = mark(cells[4], &okN);
        if (!okR) problems << QStringLiteral("Resaltar debe ser X o quedar vacío");
        if (!okN) problems << QStringLiteral("Novedad debe ser X o quedar vacío");

        const QString& legajo = cells[5];
        // Unlike the description, the legajo may be empty.
        if (legajo.size() > TagEntry::kLegajoWidth)
            problems << QStringLiteral("el legajo tiene más de %1 caracteres").arg(TagEntry::kLegajoWidth);
        else if (const QString why = unstorable(QStringLiteral("el legajo"), legajo); !why.isEmpty())
            problems << why;

        if (!problems.isEmpty()) {
            result.errors << LineError{row.line, problems.join(QStringLiteral("; "))};
            continue;
        }
        // Noted once the row is accepted, so a tag on a refused row does not turn a later row into
        // a repeat.
        lineOfTag.insert(tag, row.line);
        TagEntry e = TagEntry::Blank(tag);
        TagEntry::Fit(e.Descrip, Ansi::FromUnicode(descrip));
        e.Grupo = grupo;
        e.Resaltar = resaltar ? 1 : 0;
        e.Novedad = novedad ? 1 : 0;
        TagEntry::Fit(e.Legajo, Ansi::FromUnicode(legajo));
        entries.push_back(e);
    }
    // All or nothing: a single error keeps even the good rows back.
    if (result.errors.isEmpty()) result.entries = std::move(entries);
    return result;
}

Merged Merge(std::vector<TagEntry>& entries, std::vector<TagEntry> imported, bool replace)
{
    Merged merged;
    if (replace) {
        // Counted before the move, which takes the contents of imported away.
        merged.added = imported.size();
        entries = std::move(imported);
        return merged;
    }
    // Maps a tag to its first entry, the one FindRecord would reach, so later repeats in the table
    // stay untouched. Positions are kept rather than pointers because push_back may move the
    // entries.
    QHash<double, std::size_t> at;
    at.reserve(qsizetype(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!at.contains(entries[i].Tarjeta)) at.insert(entries[i].Tarjeta, i);
    for (const TagEntry& e : imported) {
        const auto found = at.constFind(e.Tarjeta);
        if (found == at.constEnd()) {
            // The new tag is not added to the map, so the imported list must hold each tag once,
            // as Import ensures.
            entries.push_back(e);
            ++merged.added;
            continue;
        }
        // Copied field by field so that the entry keeps its place, its version and its reserved
        // bytes, which the CSV does not carry.
        TagEntry& kept = entries[*found];
        kept.Descrip = e.Descrip;
        kept.Grupo = e.Grupo;
        kept.Resaltar = e.Resaltar;
        kept.Novedad = e.Novedad;
        kept.Legajo = e.Legajo;
        // Counts matched tags, including those whose fields were already the same.
        ++merged.updated;
    }
    return merged;
}

QString Refusal(const Imported& imported, const QString& fileName, int listed)
{
    // Both texts go into one arg call, so a "%2" within the file name is not taken for a
    // placeholder.
    QString text = QStringLiteral("No se importó ningún tag: %1 (leído como %2) tiene filas con errores.\n")
                       .arg(fileName, EncodingName(imported.encoding));
    for (qsizetype i = 0; i < imported.errors.size() && i < listed; ++i)
        text += QStringLiteral("\nLínea %1: %2").arg(imported.errors[i].line).arg(imported.errors[i].text);
    // With 25 errors and listed at 20, the closing line speaks of 5 more.
    if (imported.errors.size() > listed)
        text += QStringLiteral("\n... y %1 filas más con errores").arg(imported.errors.size() - listed);
    return text;
}

QString Outcome(const Merged& merged, Encoding encoding)
{
    // Each arg fills the lowest number still open, so the encoding comes last here though %3
    // stands first in the sentence.
    return QStringLiteral("Tags importados (archivo leído como %3): %1 nuevos, %2 actualizados")
        .arg(merged.added)
        .arg(merged.updated)
        .arg(EncodingName(encoding));
}

} // namespace TagCsv

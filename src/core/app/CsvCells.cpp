/*
 * Writes text as spreadsheet cells and takes it back. Text guards formula-like content with an
 * apostrophe and leaves the rest to Quoted; Plain drops that apostrophe again. Both rely on
 * needsApostrophe, so a change to that test alters writing and reading together.
 */
#include "app/CsvCells.h"

namespace CsvCells {

namespace {

bool startsFormula(QChar c)
{
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
           c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

// Apostrophes, then a character that starts a formula. Neutralising every such text (not
// only those without apostrophes) keeps Plain() the exact inverse of Text().
bool needsApostrophe(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char('\'')) ++i;
    return i < text.size() && startsFormula(text[i]);
}

} // namespace

bool IsSeparator(char c) { return c == ',' || c == ';' || c == '\t'; }

bool ParseSeparator(const QString& name, char* separator)
{
    const QString n = name.trimmed().toLower();
    // Symbols are compared with the untrimmed name, because trimming would remove a tab. The
    // output is written only when a name matches.
    if (n == QLatin1String("punto-y-coma") || name == QLatin1String(";")) *separator = ';';
    else if (n == QLatin1String("coma") || name == QLatin1String(",")) *separator = ',';
    else if (n == QLatin1String("tab") || name == QLatin1String("\t")) *separator = '\t';
    else return false;
    return true;
}

QString Quoted(const QString& text, char separator)
{
    const bool needs = text.contains(QLatin1Char(separator)) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                       text != text.trimmed();
    if (!needs) return text;
    QString q = text;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString Text(const QString& text, char separator)
{
    if (!needsApostrophe(text)) return Quoted(text, separator);
    // The text '=a becomes ''=a, so Plain can remove one apostrophe and return '=a.
    QString q = QLatin1Char('\'') + text;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString Plain(const QString& cell)
{
    // Expects the cell without its CSV quotes. The text 'abc keeps its apostrophe, since no
    // formula character follows it.
    if (cell.startsWith(QLatin1Char('\'')) && needsApostrophe(cell.mid(1))) return cell.mid(1);
    return cell;
}

} // namespace CsvCells

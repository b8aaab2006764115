#pragma once

#include "tags/TagEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// The tag base as a spreadsheet file: a header row, then one row per entry with the editor's
// six columns (tag in hexadecimal, description, group, highlight, novelty, employee number).
// The export writes what the import reads back as the same entries.
namespace TagCsv {

// The header row's captions, in column order.
QStringList Header();

// The file's bytes: a UTF-8 byte-order mark, the header and one line per entry, lines ending
// in CR LF, fields between `separator`s (',', ';' or a tab) and quoted where they need it.
// Tags are written with at least `digits` hexadecimal digits; the group is a number cell
// ("000" pattern, "-001" for -1); the other columns are text cells, and one that a
// spreadsheet would take for a formula ("=…", "-…") has an apostrophe in front, which the
// import drops again.
QByteArray Export(const std::vector<TagEntry>& entries, int digits, char separator);

struct LineError
{
    int line = 0; // 1-based line of the file where the row starts
    QString text;
};

enum class Encoding { Utf8, Windows1252 };
// "UTF-8" or "Windows-1252", as the import's outcome names it.
QString EncodingName(Encoding encoding);

struct Imported
{
    std::vector<TagEntry> entries; // filled only when there is no error
    QList<LineError> errors;       // every bad row, in file order
    Encoding encoding = Encoding::Utf8; // how the file's bytes were read
};

// Reads the file as UTF-8 when it starts with a UTF-8 byte-order mark or is valid UTF-8, and
// as Windows-1252 (what spreadsheets on a Spanish Windows write) otherwise. The separator is
// the one the header row uses (',', ';' or a tab). Then reads every row and checks it: the
// tag a hexadecimal number from 1 to 7FFFFFFF and not repeated, the description not empty and
// at most 40 characters, the group a whole number from -32768 to 32767 (empty is 0), the marks
// "X" or empty (also 1/0, S/N, Sí/No), the employee number at most 20 characters, the texts
// without spaces around them, writable in the tag base's character set and without control
// characters (a tab, a line end or a NUL would not come back from the tag base as written).
// Entries come in file order; nothing is returned when any row is bad.
Imported Import(const QByteArray& bytes);

struct Merged
{
    std::size_t added = 0;
    std::size_t updated = 0;
};

// Puts imported entries into `entries` (the base's): with `replace` they take the place of all
// of them; otherwise an entry whose tag is already there takes the file's description, group,
// marks and employee number (keeping what the file does not carry, its reserved fields) and
// the others are added at the end.
Merged Merge(std::vector<TagEntry>& entries, std::vector<TagEntry> imported, bool replace);

// Why nothing was imported from `fileName`: the encoding it was read in and the first `listed`
// bad rows by line ("Línea 3: …"), then how many more there are.
QString Refusal(const Imported& imported, const QString& fileName, int listed);

// How an import went, in the operator's words: "Tags importados (archivo leído como UTF-8): 2
// nuevos, 1 actualizados".
QString Outcome(const Merged& merged, Encoding encoding);

} // namespace TagCsv

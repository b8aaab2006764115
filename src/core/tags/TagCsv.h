#pragma once

#include "tags/TagEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// The tag base as a spreadsheet file: UTF-8 text, a header row, then one row per entry with
// the editor's six columns (tag in hexadecimal, description, group, highlight, novelty,
// employee number). Commas separate the fields; a file whose header uses semicolons, as
// spreadsheets set up for a decimal comma write it, is read with semicolons.
namespace TagCsv {

// The header row's captions, in column order.
QStringList Header();

// The file's bytes: a UTF-8 byte-order mark, the header and one line per entry, lines
// ending in CR LF, fields quoted where they need it. Tags are written with at least
// `digits` hexadecimal digits.
QByteArray Export(const std::vector<TagEntry>& entries, int digits);

struct LineError
{
    int line = 0; // 1-based line of the file where the row starts
    QString text;
};

struct Imported
{
    std::vector<TagEntry> entries; // filled only when there is no error
    QList<LineError> errors;       // every bad row, in file order
};

// Reads every row and checks it: the tag a hexadecimal number from 1 to 7FFFFFFF and not
// repeated, the description not empty and at most 40 characters, the group a whole number
// of at most three characters (empty is 0), the marks "X" or empty (also 1/0, S/N, Sí/No),
// the employee number at most 20 characters, every text writable in the tag base's
// character set. Entries come in file order; nothing is returned when any row is bad.
Imported Import(const QByteArray& bytes);

} // namespace TagCsv

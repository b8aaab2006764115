#pragma once

#include <QByteArray>
#include <QStringList>

struct ReportRow;

// The shapes a report row takes in files and on paper.
namespace ReportFormat {

// The report file line, without its line end: tag, date, time, collector and, when there is
// one, the description, separated by `delimiter` (which may be empty). Windows-1252 bytes.
QByteArray TextLine(const ReportRow& row, const QByteArray& delimiter);

// The spreadsheet form: UTF-8, comma-separated, quoted where a field needs it, CR LF ends.
QByteArray CsvHeader();
QByteArray CsvLine(const ReportRow& row);
// One field, quoted when it holds a comma, a quote, a line break or edge spaces.
QByteArray CsvField(const QString& text);

// The column headers of the list and of the printed page.
QStringList Columns();
// The printed cells of a row, in column order; a highlighted or novelty row has "*" before
// its description.
QStringList PrintCells(const ReportRow& row);

} // namespace ReportFormat

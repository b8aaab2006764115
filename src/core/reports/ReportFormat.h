#pragma once

#include <QByteArray>
#include <QStringList>

struct ReportRow;

// The shapes a report row takes in files and on paper.
namespace ReportFormat {

// The report file line, without its line end: tag, date, time, collector and, when there is
// one, the description, separated by `delimiter` (which may be empty). Windows-1252 bytes.
QByteArray TextLine(const ReportRow& row, const QByteArray& delimiter);

// The spreadsheet form: UTF-8, the columns Fecha (AAAA-MM-DD), Hora, Adquisidor, Tag, Legajo,
// Descripción and Marca ("Novedad", "Resaltar" or empty) between `separator`s (',', ';' or a
// tab), CR LF ends. Every column is text: a cell that a spreadsheet would run as a formula is
// written as CsvCells::Text() says.
QByteArray CsvHeader(char separator);
QByteArray CsvLine(const ReportRow& row, char separator);

// The column headers of the list and of the printed page.
QStringList Columns();
// The printed cells of a row, in column order; a highlighted or novelty row has "*" before
// its description.
QStringList PrintCells(const ReportRow& row);

} // namespace ReportFormat

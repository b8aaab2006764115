#pragma once

#include "hours/WorkedHours.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class PageCanvas;

// The worked hours as files and pages.
namespace HoursExport {

enum class Format { Text, Csv, Pdf, Json };

// "txt", "csv", "pdf" or "json" (any case); false for anything else.
bool ParseFormat(const QString& name, Format* format);

// Where the streamed forms go, a piece at a time (a person's part, or the head or the end);
// false stops the writing.
using Sink = std::function<bool(const QByteArray&)>;

// {"personas":[{"persona":…,"descripcion":…,"minutos":N,"dias":[{"dia":"AAAA-MM-DD",
// "pares":[["HH:MM","HH:MM"|null],…],"minutos":N,"observacion":""|"falta salida"}]}],
// "invalidas":N}, in that order of keys, on one line; UTF-8.
QByteArray Json(const HoursResult& result);
// The same bytes as Json(), a person at a time; false when the sink refused a piece.
bool WriteJson(const HoursResult& result, const Sink& sink);

// A readable listing: a heading per person, a line per day (date with the settings'
// pattern, pairs, hours, observation), the person's total; the count of readings left out
// at the end. Windows-1252, CR LF ends.
QByteArray Text(const HoursResult& result, const QByteArray& datePattern);
// The same bytes as Text(), a person at a time.
bool WriteText(const HoursResult& result, const QByteArray& datePattern, const Sink& sink);

// The spreadsheet form, a row per person and day: Persona, Descripción, Día (AAAA-MM-DD),
// Entrada (the first), Salida (the last), Pares, Minutos, Horas (H:MM), Observación. UTF-8
// with a byte-order mark, a header row, CR LF ends, columns between `separator`s; the text
// cells written as CsvCells::Text() says, Minutos a number.
QByteArray Csv(const HoursResult& result, char separator);
// The same bytes as Csv(), the header row first, then a person at a time.
bool WriteCsv(const HoursResult& result, char separator, const Sink& sink);

// The page title and the columns of the list and of the printed pages.
QString Title();
QStringList Columns();
// The cells of a day's row, as the list and the pages show it.
QStringList DayCells(const PersonHours& person, const WorkedDay& day, const QByteArray& datePattern);
// The cells of a person's total row.
QStringList TotalCells(const PersonHours& person);
// "08:00-12:00 13:00-" for the pairs of a day.
QString PairsText(const WorkedDay& day);

// The listing on pages: a line per day, a bold total line per person, a last line with
// the readings left out. False with the reason in `error` when the printer failed.
bool Print(PageCanvas& canvas, const HoursResult& result, const QByteArray& datePattern, QString* error);

// Whether the result holds anything to save: a person's day.
bool HasData(const HoursResult& result);

// Writes the file whole or not at all (ReportFile::Write); false with the reason in `error`.
// A result without data is not written: false with ReportFile::NothingToSaveText(), and
// `nothing` set.
bool Save(const QString& path, const HoursResult& result, Format format, const QByteArray& datePattern,
          char separator, QString* error, bool* nothing = nullptr);

} // namespace HoursExport

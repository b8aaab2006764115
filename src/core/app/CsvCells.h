#pragma once

#include <QString>

// The cells of the spreadsheet files the program writes (the report's CSV, the tag base
// export) and reads back (the tag base import).
namespace CsvCells {

// The column separator of a folder that does not choose one: ';', what a spreadsheet set up
// for Spanish expects, since there the comma is the decimal separator.
constexpr char kDefaultSeparator = ';';

// ',', ';' or a tab: the separators the program writes.
bool IsSeparator(char c);

// The separator the command line names: "punto-y-coma" (or ";"), "coma" (or ","), "tab";
// false for anything else.
bool ParseSeparator(const QString& name, char* separator);

// The cell quoted when a spreadsheet needs it: when it holds the separator, a quote, a line
// end, or spaces at either end. Quotes inside are doubled.
QString Quoted(const QString& text, char separator);

// A text cell. A text that starts with "=", "+", "-", "@", a tab or a carriage return (after
// any apostrophes) would be run as a formula: it gets an apostrophe in front and is quoted,
// so the spreadsheet shows it as the text it is. Number cells are not written with this:
// "-3" in a number column is the number minus three.
QString Text(const QString& text, char separator);

// What a text cell written by Text() holds: the apostrophe that Text() put in front is
// dropped again. Other cells come back unchanged.
QString Plain(const QString& cell);

} // namespace CsvCells

#pragma once

#include <QList>
#include <QString>

#include <functional>

class PageCanvas;
struct ReportRow;

// The readings report on paper: the owner of the list printer for the report's rows, with
// the title "Informe de Lecturas" and its five columns.
namespace ReportPrinting {

// The next row, false once none is left. May raise DatabaseError or ReadingError.
using Source = std::function<bool(ReportRow*)>;

QString Title();
// The x of the five columns, in twips.
QList<int> Columns();

// Prints every row the source gives. False with the reason in `error` when the printer or
// the source failed; `pages` receives the pages begun.
bool Print(PageCanvas& canvas, const Source& next, QString* error, int* pages = nullptr);

} // namespace ReportPrinting

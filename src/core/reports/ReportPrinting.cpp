/*
 * Feeds report rows one at a time to the list printer, answering its GetTitle and GetLine signals
 * with lambdas that run inside StartPrinting(). They share the row source and an error text with
 * Print(), which judges both the printer and the source once the printing has ended.
 */
#include "reports/ReportPrinting.h"

#include "db/DatabaseError.h"
#include "readings/ReportQuery.h"
#include "readings/clsRegistro.h"
#include "reports/ReportFormat.h"
#include "reports/coLST_clsPrinter.h"

namespace ReportPrinting {

QString Title() { return QStringLiteral("Informe de Lecturas"); }

QList<int> Columns() { return {600, 2100, 3000, 4700, 5900}; }

bool Print(PageCanvas& canvas, const Source& next, QString* error, int* pages)
{
    coLST_clsPrinter printer(canvas);
    printer.SetColumns(Columns());
    QString sourceError;
    QObject::connect(&printer, &coLST_clsPrinter::GetTitle, [](QString& title, QStringList& header, bool&) {
        title = Title();
        header = ReportFormat::Columns();
    });
    QObject::connect(&printer, &coLST_clsPrinter::GetLine, [&](PrintLine& line, bool& cancel) {
        ReportRow row;
        try {
            if (!next(&row)) {
                cancel = true;
                return;
            }
        } catch (const DatabaseError& e) {
            // Kept until the printing ends instead of being thrown through the signal; cancel
            // closes the list as if no row were left.
            sourceError = e.Message();
            cancel = true;
            return;
        } catch (const ReadingError& e) {
            sourceError = QString::fromUtf8(e.what());
            cancel = true;
            return;
        }
        line.Cells = ReportFormat::PrintCells(row);
        line.Bold = row.Bold;
    });
    const bool printed = printer.StartPrinting();
    // Set before the checks below, so the caller gets the page count of a failed printing too.
    if (pages) *pages = printer.Pages();
    if (!printed) {
        *error = printer.LastError();
        return false;
    }
    if (!sourceError.isEmpty()) {
        *error = sourceError;
        return false;
    }
    return true;
}

} // namespace ReportPrinting

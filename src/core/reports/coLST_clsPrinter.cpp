#include "reports/coLST_clsPrinter.h"

#include "app/Clock.h"
#include "reports/PageCanvas.h"

#include <QCoreApplication>
#include <QLocale>
#include <QVersionNumber>

coLST_clsPrinter::coLST_clsPrinter(PageCanvas& canvas, QObject* parent) : QObject(parent), m_canvas(canvas)
{
    const QVersionNumber v = QVersionNumber::fromString(QCoreApplication::applicationVersion());
    m_banner = QStringLiteral("%1 v%2.%3.%4")
                   .arg(QCoreApplication::applicationName())
                   .arg(v.majorVersion())
                   .arg(v.minorVersion())
                   .arg(v.microVersion());
}

bool coLST_clsPrinter::StartPrinting()
{
    m_line = kLastRow + 1;
    m_pages = 0;
    m_error.clear();
    bool cancel = false;
    while (!cancel) {
        PrintLine line;
        Q_EMIT GetLine(line, cancel);
        if (cancel) break;
        // The head is printed only once there is a line for its page: a list that fills its
        // last page exactly leaves no page holding only a head.
        if (m_line > kLastRow) {
            if (!printHead(&cancel)) return false;
            if (cancel) break;
        }
        printCells(line.Cells, m_line * kRowHeight, line.Bold, false);
        ++m_line;
    }
    if (m_pages == 0) { // nothing listed: one page with its head, so the document is not blank
        bool stop = false;
        if (!printHead(&stop)) return false;
    }
    // The closing rule, 750 twips below the last line.
    m_canvas.Rule(kLeft, kRight, (m_line + 2) * kRowHeight);
    if (!m_canvas.End()) {
        m_error = m_canvas.LastError();
        return false;
    }
    Q_EMIT PrintFinished();
    return true;
}

bool coLST_clsPrinter::printHead(bool* cancel)
{
    QString title;
    QStringList header;
    Q_EMIT GetTitle(title, header, *cancel);
    if (*cancel) return true;
    if (!m_canvas.BeginPage()) {
        m_error = m_canvas.LastError();
        return false;
    }
    ++m_pages;
    const QDateTime now = Clock::Now();
    m_canvas.Text(kLeft, 50, m_banner, false);
    // The short date of the program's locale: the system's own, or Spanish where the program sets it.
    m_canvas.Text(9500, 50,
                  QLocale().toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                      now.time().toString(QStringLiteral("HH:mm")),
                  false);
    m_canvas.Text(9540, 350, QStringLiteral("Pág.: %1").arg(m_pages), false);
    const QString upper = title.toUpper();
    m_canvas.Text(qMax(0, (m_canvas.Width() - m_canvas.TextWidth(upper, true)) / 2), 750, upper, true);
    m_canvas.Rule(kLeft, kRight, 1200);
    printCells(header, 1250, false, true);
    m_canvas.Rule(kLeft, kRight, 1520);
    m_line = kFirstRow;
    return true;
}

void coLST_clsPrinter::printCells(const QStringList& cells, int y, bool bold, bool upper)
{
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const int x = m_columns.isEmpty() ? 600 : m_columns[qMin(i, m_columns.size() - 1)];
        if (!cells[i].isEmpty()) m_canvas.Text(x, y, upper ? cells[i].toUpper() : cells[i], bold);
    }
}

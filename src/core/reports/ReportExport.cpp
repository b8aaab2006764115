/*
 * Turns the rows of a report query into text lines, CSV or PDF pages, on a device or in a file.
 * WriteRows() and Save() both put their work through run(), which turns database and reading
 * exceptions into a Result. Save() counts the matching rows first, then hands ReportFile::Write()
 * a callback that produces the content on the device it is given. The row counter and the error
 * text live in the Result and are filled through pointers on the way down.
 */
#include "reports/ReportExport.h"

#include "app/CsvCells.h"
#include "app/FileErrors.h"
#include "db/DatabaseError.h"
#include "readings/ReportQuery.h"
#include "readings/clsRegistro.h"
#include "reports/PainterCanvas.h"
#include "reports/ReportFormat.h"
#include "reports/ReportPrinting.h"

#include <QFileDevice>
#include <QIODevice>
#include <QPageLayout>
#include <QPdfWriter>

namespace ReportExport {

namespace {

bool put(QIODevice& out, const QByteArray& bytes, QString* error)
{
    // A short write is a failure too, not just the -1 of an error. An empty array passes on a
    // working device, since 0 bytes written equals its size.
    if (out.write(bytes) == bytes.size()) return true;
    const auto* file = qobject_cast<const QFileDevice*>(&out);
    *error = file ? FileErrors::Describe(*file) : out.errorString();
    return false;
}

bool writeLines(QIODevice& out, ReportQuery& query, const ReportFilter& filter, Format format,
                const QByteArray& delimiter, qint64* rows, QString* error)
{
    query.Start(filter);
    // The spreadsheet form's separator is the one character `delimiter` holds.
    const char separator = delimiter.isEmpty() ? CsvCells::kDefaultSeparator : delimiter[0];
    if (format == Format::Csv && !put(out, "\xef\xbb\xbf" + ReportFormat::CsvHeader(separator), error)) return false;
    ReportRow row;
    QByteArray chunk;
    while (query.Next(&row)) {
        // The conditional binds looser than +, so the CR LF goes to the text line alone; CsvLine()
        // brings its own.
        chunk += format == Format::Csv ? ReportFormat::CsvLine(row, separator)
                                       : ReportFormat::TextLine(row, delimiter) + "\r\n";
        ++*rows;
        // Rows gather until the chunk passes 65,536 bytes, which bounds memory whatever the row
        // count; the remainder goes out after the loop.
        if (chunk.size() > (1 << 16)) {
            if (!put(out, chunk, error)) return false;
            chunk.clear();
        }
    }
    query.Close();
    return put(out, chunk, error);
}

bool writePdf(QIODevice& out, ReportQuery& query, const ReportFilter& filter, qint64* rows, QString* error)
{
    QPdfWriter pdf(&out);
    pdf.setTitle(ReportPrinting::Title());
    pdf.setCreator(QStringLiteral("quento"));
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(6, 6, 6, 6),
                                  QPageLayout::Millimeter));
    PainterCanvas canvas(pdf);
    query.Start(filter);
    const bool ok = ReportPrinting::Print(
        canvas,
        [&](ReportRow* row) {
            // Print() catches what Next() raises here and returns it through `error`; an exception
            // from Start() above goes to run() instead.
            if (!query.Next(row)) return false;
            ++*rows;
            return true;
        },
        error);
    query.Close();
    return ok;
}

Result run(const std::function<bool(qint64*, QString*)>& body)
{
    Result r;
    try {
        r.Ok = body(&r.Rows, &r.Error);
    } catch (const DatabaseError& e) {
        r.Error = e.Message();
    } catch (const ReadingError& e) {
        r.Error = QString::fromUtf8(e.what());
    }
    // Error text outweighs the body's answer: a body that returns true but left a reason still
    // gives a failed Result.
    if (!r.Error.isEmpty()) r.Ok = false;
    return r;
}

} // namespace

Result WriteRows(QIODevice& out, ReportQuery& query, const ReportFilter& filter, Format format,
                 const QByteArray& delimiter)
{
    return run([&](qint64* rows, QString* error) {
        return writeLines(out, query, filter, format, delimiter, rows, error);
    });
}

Result Save(const QString& path, ReportFile::Mode mode, ReportQuery& query, const ReportFilter& filter, Format format,
            const QByteArray& delimiter)
{
    bool nothing = false;
    Result r = run([&](qint64* rows, QString* error) {
        // Counting before ReportFile::Write() is called keeps an empty result from creating or
        // replacing the file.
        if (query.Count(filter) == 0) {
            nothing = true;
            *error = ReportFile::NothingToSaveText();
            return false;
        }
        // Append is honoured for text alone: a CSV would get a second byte-order mark and header
        // in its middle, a PDF a second document.
        return ReportFile::Write(
            path, format == Format::Text ? mode : ReportFile::Mode::Replace,
            [&](QIODevice& out, QString* why) {
                *rows = 0;
                return format == Format::Pdf ? writePdf(out, query, filter, rows, why)
                                             : writeLines(out, query, filter, format, delimiter, rows, why);
            },
            error);
    });
    r.Nothing = nothing;
    return r;
}

bool ParseFormat(const QString& name, Format* format)
{
    // Surrounding blanks are dropped as well, so " PDF " is read as Pdf; an unknown name leaves
    // *format as it was.
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("txt")) *format = Format::Text;
    else if (n == QLatin1String("csv")) *format = Format::Csv;
    else if (n == QLatin1String("pdf")) *format = Format::Pdf;
    else return false;
    return true;
}

} // namespace ReportExport

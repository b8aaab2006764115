#pragma once

#include "reports/ReportFile.h"

#include <QByteArray>
#include <QString>

class QIODevice;
class ReportQuery;
struct ReportFilter;

// Every stored reading that matches a filter, oldest first, as a report file, a spreadsheet
// file or PDF pages. Rows are read one at a time: no limit on their number.
namespace ReportExport {

enum class Format { Text, Csv, Pdf };

struct Result
{
    bool Ok = false;
    bool Nothing = false; // no row matched: nothing written, Error is ReportFile::NothingToSaveText()
    qint64 Rows = 0;
    QString Error;
};

// Text lines end with CR LF and keep their Windows-1252 bytes, fields between `delimiter`s;
// the spreadsheet form is UTF-8 with a byte-order mark and a header row, columns between
// the separator `delimiter` holds then (',', ';' or a tab). Not for PDF.
Result WriteRows(QIODevice& out, ReportQuery& query, const ReportFilter& filter, Format format,
                 const QByteArray& delimiter);

// Writes the file whole or not at all; only the text form may be appended to. With no
// matching row the file is not touched and the result says Nothing.
Result Save(const QString& path, ReportFile::Mode mode, ReportQuery& query, const ReportFilter& filter, Format format,
            const QByteArray& delimiter);

// Reads "txt", "csv" or "pdf" (any case); false for anything else.
bool ParseFormat(const QString& name, Format* format);

} // namespace ReportExport

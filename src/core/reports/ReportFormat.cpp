#include "reports/ReportFormat.h"

#include "app/Ansi.h"
#include "readings/ReportQuery.h"

namespace ReportFormat {

QByteArray TextLine(const ReportRow& row, const QByteArray& d)
{
    QByteArray line = row.Tag + d + row.Fecha + d + row.Hora + d + row.Reloj;
    if (!row.Descripcion.trimmed().isEmpty()) line += d + row.Descripcion;
    return line;
}

QByteArray CsvField(const QString& text)
{
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                       text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' '));
    if (!quote) return text.toUtf8();
    QString q = text;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return '"' + q.toUtf8() + '"';
}

QByteArray CsvHeader() { return "Fecha,Hora,Adquisidor,Tag,Legajo,Descripci\xc3\xb3n,Marca\r\n"; }

QByteArray CsvLine(const ReportRow& row)
{
    // The date as year-month-day, which every spreadsheet reads as a date whatever its locale.
    const QByteArray& m = row.Momento;
    const QString fecha = m.size() >= 8 ? QString::fromLatin1(m.left(4) + '-' + m.mid(4, 2) + '-' + m.mid(6, 2))
                                        : Ansi::ToUnicode(row.Fecha);
    const char* mark = row.Red && row.Bold ? "Novedad" : row.Bold ? "Resaltar" : "";
    const QStringList fields{fecha,
                             Ansi::ToUnicode(row.Hora),
                             Ansi::ToUnicode(row.Reloj),
                             Ansi::ToUnicode(row.Tag),
                             Ansi::ToUnicode(row.Legajo.trimmed()),
                             Ansi::ToUnicode(row.Descripcion.trimmed()),
                             QString::fromLatin1(mark)};
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) line += (i ? "," : "") + CsvField(fields[i]);
    return line + "\r\n";
}

QStringList Columns()
{
    return {QStringLiteral("Fecha"), QStringLiteral("Hora"), QStringLiteral("Adquisidor"), QStringLiteral("Tag"),
            QStringLiteral("Descripción")};
}

QStringList PrintCells(const ReportRow& row)
{
    QString description = Ansi::ToUnicode(row.Descripcion);
    if (row.Bold) description.prepend(QLatin1Char('*'));
    return {Ansi::ToUnicode(row.Fecha), Ansi::ToUnicode(row.Hora), Ansi::ToUnicode(row.Reloj), Ansi::ToUnicode(row.Tag),
            description};
}

} // namespace ReportFormat

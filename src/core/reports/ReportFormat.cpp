#include "reports/ReportFormat.h"

#include "app/Ansi.h"
#include "app/CsvCells.h"
#include "readings/ReportQuery.h"

namespace ReportFormat {

QByteArray TextLine(const ReportRow& row, const QByteArray& d)
{
    QByteArray line = row.Tag + d + row.Fecha + d + row.Hora + d + row.Reloj;
    if (!row.Descripcion.trimmed().isEmpty()) line += d + row.Descripcion;
    return line;
}

QByteArray CsvHeader(char separator)
{
    const QStringList captions{QStringLiteral("Fecha"),   QStringLiteral("Hora"),        QStringLiteral("Adquisidor"),
                               QStringLiteral("Tag"),     QStringLiteral("Legajo"),      QStringLiteral("Descripción"),
                               QStringLiteral("Marca")};
    return captions.join(QLatin1Char(separator)).toUtf8() + "\r\n";
}

QByteArray CsvLine(const ReportRow& row, char separator)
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
    // No column is a number: the tag is hexadecimal text, the employee number a text that
    // may have zeros in front, so each one is a text cell.
    QStringList cells;
    for (const QString& field : fields) cells << CsvCells::Text(field, separator);
    return cells.join(QLatin1Char(separator)).toUtf8() + "\r\n";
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

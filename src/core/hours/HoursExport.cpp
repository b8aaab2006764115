/*
 * Turns a computed HoursResult into JSON, a plain listing, CSV rows or printed pages. The streamed
 * writers fill a buffer with one person, hand it to a sink and stop when the sink refuses it;
 * Json(), Text() and Csv() run those same writers with a sink that gathers the pieces. Save()
 * chooses the form and runs it inside ReportFile::Write, with the output device as the sink, or
 * with Print() drawing on a PDF. The columns are matched by position alone, so Columns(),
 * DayCells(), TotalCells() and the positions in Print() must change together.
 */
#include "hours/HoursExport.h"

#include "app/Ansi.h"
#include "app/CsvCells.h"
#include "app/DateFormat.h"
#include "app/FileErrors.h"
#include "reports/PainterCanvas.h"
#include "reports/ReportFile.h"
#include "reports/coLST_clsPrinter.h"

#include <QFileDevice>
#include <QIODevice>
#include <QPageLayout>
#include <QPdfWriter>

namespace HoursExport {

namespace {

// A JSON string: quotes, backslashes and control characters escaped.
void jsonString(QByteArray& out, const QString& text)
{
    // Escaped as UTF-16 and converted at the end, so the two halves of a surrogate pair pass
    // through singly and toUtf8() joins them again.
    QString escaped;
    escaped.reserve(text.size() + 2);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"': escaped += QLatin1String("\\\""); break;
        case '\\': escaped += QLatin1String("\\\\"); break;
        case '\n': escaped += QLatin1String("\\n"); break;
        case '\r': escaped += QLatin1String("\\r"); break;
        case '\t': escaped += QLatin1String("\\t"); break;
        default:
            if (u < 0x20) escaped += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            else escaped += c;
        }
    }
    out += '"' + escaped.toUtf8() + '"';
}

QString isoDay(const QDate& day) { return day.toString(QStringLiteral("yyyy-MM-dd")); }

// The last exit punch of a day, -1 when it has none.
qint64 lastExit(const WorkedDay& day)
{
    // Walked from the end because the last pair may be open: for 08:00-12:00 13:00- the answer is
    // 12:00.
    for (auto it = day.Pares.crbegin(); it != day.Pares.crend(); ++it)
        if (it->HasSalida()) return it->Salida;
    return -1;
}

// A negative minute stands for no punch, as lastExit() returns it, and gives an empty text instead
// of a clock time.
QString clockOr(qint64 minute) { return minute >= 0 ? HoursMinute::Clock(minute) : QString(); }

} // namespace

bool ParseFormat(const QString& name, Format* format)
{
    // Spaces around the name are ignored too. For an unknown name *format keeps the value it had.
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("txt")) *format = Format::Text;
    else if (n == QLatin1String("csv")) *format = Format::Csv;
    else if (n == QLatin1String("pdf")) *format = Format::Pdf;
    else if (n == QLatin1String("json")) *format = Format::Json;
    else return false;
    return true;
}

bool WriteJson(const HoursResult& result, const Sink& sink)
{
    // The head travels in the first person's piece. Without persons it goes out together with the
    // end, as {"personas":[],"invalidas":0}, which is still a whole document.
    QByteArray out = "{\"personas\":[";
    bool firstPerson = true;
    for (const PersonHours& p : result.Personas) {
        // The comma is put before a person, not after: when a piece is sent it is not yet known
        // here whether another follows, and JSON allows no comma before the closing bracket.
        if (!firstPerson) out += ',';
        firstPerson = false;
        out += "{\"persona\":";
        jsonString(out, Ansi::ToUnicode(p.Persona));
        out += ",\"descripcion\":";
        jsonString(out, Ansi::ToUnicode(p.Descripcion));
        out += ",\"minutos\":" + QByteArray::number(p.Minutos) + ",\"dias\":[";
        bool firstDay = true;
        for (const WorkedDay& d : p.Dias) {
            if (!firstDay) out += ',';
            firstDay = false;
            out += "{\"dia\":\"" + isoDay(d.Dia).toLatin1() + "\",\"pares\":[";
            bool firstPair = true;
            for (const WorkedPair& pair : d.Pares) {
                if (!firstPair) out += ',';
                firstPair = false;
                // Clock times are digits and a colon, so they go between quotes without
                // jsonString(). An open pair comes out as ["13:00",null].
                out += "[\"" + HoursMinute::ClockBytes(pair.Entrada) + "\",";
                out += pair.HasSalida() ? "\"" + HoursMinute::ClockBytes(pair.Salida) + "\"" : QByteArray("null");
                out += ']';
            }
            out += "],\"minutos\":" + QByteArray::number(d.Minutos) + ",\"observacion\":";
            jsonString(out, d.Observacion());
            out += '}';
        }
        out += "]}";
        if (!sink(out)) return false;
        out.clear(); // keeps its room for the next person
    }
    out += "],\"invalidas\":" + QByteArray::number(result.Invalidas) + '}';
    return sink(out);
}

QByteArray Json(const HoursResult& result)
{
    QByteArray all;
    // This sink accepts every piece, so the result of WriteJson() can be ignored.
    WriteJson(result, [&](const QByteArray& piece) {
        all += piece;
        return true;
    });
    return all;
}

QString PairsText(const WorkedDay& day)
{
    QStringList pairs;
    for (const WorkedPair& p : day.Pares)
        pairs << HoursMinute::Clock(p.Entrada) + QLatin1Char('-') + clockOr(p.Salida);
    return pairs.join(QLatin1Char(' '));
}

QString Title() { return QStringLiteral("Horas Trabajadas"); }

QStringList Columns()
{
    return {QStringLiteral("Persona"), QStringLiteral("Descripción"), QStringLiteral("Día"),
            QStringLiteral("Pares"),   QStringLiteral("Horas"),       QStringLiteral("Observación")};
}

QStringList DayCells(const PersonHours& person, const WorkedDay& day, const QByteArray& datePattern)
{
    // One cell for each entry of Columns(), in its order. Persona and Descripcion are stored as
    // Windows-1252 bytes and must be converted for display.
    return {Ansi::ToUnicode(person.Persona),
            Ansi::ToUnicode(person.Descripcion),
            Ansi::ToUnicode(DateFormat::Format(day.Dia, datePattern).trimmed()),
            PairsText(day),
            HoursMinute::Hours(day.Minutos),
            day.Observacion()};
}

QStringList TotalCells(const PersonHours& person)
{
    // Counts the days listed, including one that is there only because of a damaged reading. The
    // count goes in the "Pares" column, and the empty last cell keeps the row as wide as a day's.
    const int days = int(person.Dias.size());
    return {Ansi::ToUnicode(person.Persona),
            Ansi::ToUnicode(person.Descripcion),
            QStringLiteral("Total"),
            days == 1 ? QStringLiteral("1 día") : QStringLiteral("%1 días").arg(days),
            HoursMinute::Hours(person.Minutos),
            QString()};
}

bool WriteText(const HoursResult& result, const QByteArray& datePattern, const Sink& sink)
{
    QByteArray out;
    for (const PersonHours& p : result.Personas) {
        // Persona and Descripcion are appended as they are, being in the file's encoding already;
        // what is built as a QString passes through Ansi::FromUnicode() first.
        QByteArray head = "Persona " + p.Persona;
        if (!p.Descripcion.isEmpty()) head += " - " + p.Descripcion;
        out += head + "\r\n";
        for (const WorkedDay& d : p.Dias) {
            QByteArray line = "  " + DateFormat::Format(d.Dia, datePattern).trimmed();
            // Padded to seven places so that hours of different lengths end alike: "7:30" gets
            // three spaces in front, "12:05" two.
            line += "  " + Ansi::FromUnicode(HoursMinute::Hours(d.Minutos)).rightJustified(7);
            line += "  " + Ansi::FromUnicode(PairsText(d));
            if (!d.Observacion().isEmpty()) line += "  (" + Ansi::FromUnicode(d.Observacion()) + ')';
            out += line + "\r\n";
        }
        out += "  Total " + Ansi::FromUnicode(HoursMinute::Hours(p.Minutos)) + "\r\n";
        if (!sink(out)) return false;
        out.clear();
    }
    out += Ansi::FromUnicode(QStringLiteral("Lecturas inválidas: %1").arg(result.Invalidas)) + "\r\n";
    // The damaged readings are already part of Invalidas, since HoursTally::AddDamaged() raises
    // that count too. This line tells how many of them they are and is not to be added to it.
    if (result.Danadas > 0)
        out += Ansi::FromUnicode(QStringLiteral("Lecturas dañadas: %1").arg(result.Danadas)) + "\r\n";
    return sink(out);
}

QByteArray Text(const HoursResult& result, const QByteArray& datePattern)
{
    QByteArray all;
    WriteText(result, datePattern, [&](const QByteArray& piece) {
        all += piece;
        return true;
    });
    return all;
}

bool WriteCsv(const HoursResult& result, char separator, const Sink& sink)
{
    const QString sep = QString(QLatin1Char(separator));
    const QStringList captions{QStringLiteral("Persona"), QStringLiteral("Descripción"), QStringLiteral("Día"),
                               QStringLiteral("Entrada"), QStringLiteral("Salida"),      QStringLiteral("Pares"),
                               QStringLiteral("Minutos"), QStringLiteral("Horas"),       QStringLiteral("Observación")};
    QByteArray out = "\xef\xbb\xbf" + captions.join(sep).toUtf8() + "\r\n";
    // Sent by itself, so a result without persons still gives a file with its header row.
    if (!sink(out)) return false;
    for (const PersonHours& p : result.Personas) {
        // Cleared at the top because the buffer still holds the piece sent last, at first the
        // header row, which would otherwise be written again.
        out.clear();
        for (const WorkedDay& d : p.Dias) {
            // The cells follow the order of the captions above. A day kept only for a damaged
            // reading has no pairs, so its Entrada, Salida and Pares are empty.
            QStringList cells;
            // The legajo is a text that may have zeros in front, the tag hexadecimal text.
            for (const QString& text : {Ansi::ToUnicode(p.Persona), Ansi::ToUnicode(p.Descripcion.trimmed()),
                                        isoDay(d.Dia),
                                        d.Pares.isEmpty() ? QString() : HoursMinute::Clock(d.Pares.first().Entrada),
                                        clockOr(lastExit(d)), PairsText(d)})
                cells << CsvCells::Text(text, separator);
            // Written bare, without CsvCells::Text(), so that a spreadsheet takes it as a number.
            cells << QString::number(d.Minutos);
            cells << CsvCells::Text(HoursMinute::Hours(d.Minutos), separator);
            cells << CsvCells::Text(d.Observacion(), separator);
            out += cells.join(sep).toUtf8() + "\r\n";
        }
        if (!out.isEmpty() && !sink(out)) return false;
    }
    return true;
}

QByteArray Csv(const HoursResult& result, char separator)
{
    QByteArray all;
    WriteCsv(result, separator, [&](const QByteArray& piece) {
        all += piece;
        return true;
    });
    return all;
}

bool Print(PageCanvas& canvas, const HoursResult& result, const QByteArray& datePattern, QString* error)
{
    coLST_clsPrinter printer(canvas);
    // One position for each entry of Columns().
    printer.SetColumns({200, 1500, 4300, 5600, 8800, 9600});
    QObject::connect(&printer, &coLST_clsPrinter::GetTitle, [](QString& title, QStringList& header, bool&) {
        title = Title();
        header = Columns();
    });
    // Where the walk stands: the person, then the day (its count: the total line), then the
    // line of the readings left out.
    qsizetype person = 0, day = 0;
    bool invalidDone = false;
    // Each call fills one line and moves the walk on: a person with two days takes three calls,
    // the third for the total. The counters are locals held by reference and are not set back, so
    // they serve one run of the listing.
    QObject::connect(&printer, &coLST_clsPrinter::GetLine, [&](PrintLine& line, bool& cancel) {
        if (person < result.Personas.size()) {
            const PersonHours& p = result.Personas[person];
            if (day < p.Dias.size()) {
                line.Cells = DayCells(p, p.Dias[day++], datePattern);
                return;
            }
            line.Cells = TotalCells(p);
            line.Bold = true;
            ++person;
            day = 0;
            return;
        }
        // The end is told one call after the last line, not along with it; invalidDone keeps the
        // two calls apart.
        if (invalidDone) {
            cancel = true;
            return;
        }
        invalidDone = true;
        line.Cells = QStringList{QStringLiteral("Lecturas inválidas: %1").arg(result.Invalidas) +
                                 (result.Danadas > 0 ? QStringLiteral(" (dañadas: %1)").arg(result.Danadas) : QString())};
    });
    if (printer.StartPrinting()) return true;
    *error = printer.LastError();
    return false;
}

bool HasData(const HoursResult& result)
{
    // Readings left out are not data: a result with 5 invalid ones and no day has nothing to save.
    // A day marked only for a damaged reading does count.
    for (const PersonHours& p : result.Personas)
        if (!p.Dias.isEmpty()) return true;
    return false;
}

bool Save(const QString& path, const HoursResult& result, Format format, const QByteArray& datePattern,
          char separator, QString* error, bool* nothing)
{
    // Cleared first, so a value left from an earlier call does not survive. It lets the caller
    // tell an empty result from a failed write, as both return false.
    if (nothing) *nothing = false;
    // Checked before ReportFile::Write is reached, so an empty result leaves a file already at the
    // path as it was.
    if (!HasData(result)) {
        if (nothing) *nothing = true;
        *error = ReportFile::NothingToSaveText();
        return false;
    }
    return ReportFile::Write(
        path, ReportFile::Mode::Replace,
        [&](QIODevice& out, QString* why) {
            if (format == Format::Pdf) {
                QPdfWriter pdf(&out);
                pdf.setTitle(Title());
                pdf.setCreator(QStringLiteral("quento"));
                pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(6, 6, 6, 6),
                                              QPageLayout::Millimeter));
                // The canvas draws on the writer, so it is declared after it and destroyed before
                // it.
                PainterCanvas canvas(pdf);
                return Print(canvas, result, datePattern, why);
            }
            // A person at a time: the whole listing is never held in memory.
            const Sink write = [&](const QByteArray& piece) { return out.write(piece) == piece.size(); };
            // The line end belongs to the JSON branch alone and is written only if the document
            // went through, which makes the file one byte longer than Json(). A short write counts
            // as a failure, like the -1 of an error, and stops the writer at that person.
            const bool written = format == Format::Json ? WriteJson(result, write) && write("\n")
                                 : format == Format::Csv ? WriteCsv(result, separator, write)
                                                         : WriteText(result, datePattern, write);
            if (written) return true;
            // Only a file device has the error details FileErrors::Describe() takes; for another
            // device its own error text is used.
            const auto* file = qobject_cast<const QFileDevice*>(&out);
            *why = file ? FileErrors::Describe(*file) : out.errorString();
            return false;
        },
        error);
}

} // namespace HoursExport

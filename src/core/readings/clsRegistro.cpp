/*
 * Cuts a raw reading text into fields by fixed positions and joins them into file lines. Date and
 * time parts stay as text, and getFecha makes a calendar date of them on demand; only the tag is
 * validated while parsing. The record methods use whatever the fields hold, so a reading's parses
 * must all run before its line is built, or parts of the previous reading remain in it.
 */
#include "readings/clsRegistro.h"

#include "app/DateFormat.h"
#include "config/ClsCfgFile.h"

namespace {

// Positions of the raw reading text, counted from 1.
QByteArray cut(const QByteArray& raw, int from, int length) { return raw.mid(from - 1, length); }

int numberOrZero(const QByteArray& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

clsRegistro::clsRegistro(const ClsCfgFile& settings) : m_settings(settings) {}

QByteArray clsRegistro::TagText(quint32 value, int digits)
{
    if (digits <= 0) return {};
    const QByteArray hex = QByteArray::number(value, 16).toUpper();
    // With 4 digits, 0x2B gives "002B"; with 3 digits, 0x1A2B gives "A2B", so different numbers
    // can share a text.
    if (hex.size() >= digits) return hex.right(digits);
    return hex.rightJustified(digits, '0');
}

void clsRegistro::parseTarjeta(const QByteArray& raw)
{
    const QByteArray digits = raw.mid(17).trimmed();
    if (digits.isEmpty()) throw ReadingError("tag number missing");
    quint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw ReadingError("tag number is not a number");
        value = value * 10 + quint64(c - '0');
        // Checked after each digit, so the value stays small enough that the next multiplication
        // cannot overflow, however long the text is.
        if (value > 2147483647ULL) throw ReadingError("tag number out of range");
    }
    m_numero = double(value);
    m_tarjeta = TagText(quint32(value), m_settings.Longtag);
}

void clsRegistro::parseFecha(const QByteArray& raw)
{
    m_anio = cut(raw, 2, 4);
    m_mes = cut(raw, 6, 2);
    m_dia = cut(raw, 8, 2);
}

void clsRegistro::parseHora(const QByteArray& raw)
{
    Hora = cut(raw, 10, 2);
    Minutos = cut(raw, 12, 2);
}

void clsRegistro::parseReloj(const QByteArray& raw) { Reloj = cut(raw, 15, 1); }

void clsRegistro::parseLector(const QByteArray& raw) { Lector = cut(raw, 16, 2); }

QDate clsRegistro::getFecha() const
{
    // A year that is not a number comes back as 0 and so ends up as 2000.
    int year = numberOrZero(m_anio);
    // Two-digit years count as 1930..2029, as the date arithmetic of the stored files always did.
    if (year >= 0 && year < 30)
        year += 2000;
    else if (year >= 30 && year < 100)
        year += 1900;
    const QDate first(year, 1, 1);
    if (!first.isValid()) return {};
    // Month 2 and day 31 of 2023 give 3 March 2023. A month of 0, or one that cannot be read,
    // steps back to December of the year before.
    return first.addMonths(numberOrZero(m_mes) - 1).addDays(numberOrZero(m_dia) - 1);
}

QByteArray clsRegistro::getFileRecord() const
{
    const QByteArray& d = m_settings.Delimitador;
    const QByteArray date = DateFormat::Format(getFecha(), m_settings.FormatoFecha).trimmed();
    const QByteArray time = Hora + ':' + Minutos;
    QByteArray line;
    if (m_settings.ModoLegajo == 1)
        line = m_legajo + d + date + d + time + d + Reloj + d + m_tarjeta;
    else
        line = m_tarjeta + d + date + d + time + d + Reloj + d;
    // Without employee mode the line already ends in a delimiter, which leaves an empty fifth
    // field, so the description is the sixth field in both layouts.
    if (!m_descripcion.trimmed().isEmpty()) line += d + m_descripcion;
    return line;
}

QByteArray clsRegistro::getFileRecordWithError() const
{
    // Uses the date parts as they were cut, not getFecha, so odd values show unchanged.
    return m_tarjeta + ' ' + m_anio + '/' + m_mes + '/' + m_dia + ' ' + Hora + ':' + Minutos + ' ' + Reloj;
}

#pragma once

#include <QByteArray>
#include <QDate>
#include <stdexcept>

class ClsCfgFile;

// Raised when a reading's tag digits cannot be taken as a tag number.
class ReadingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One reading (tag punch) while the download stores it: cut from the raw text the
// protocol engine hands out, and written as the lines of the readings files.
// One object serves a whole save run; each parse overwrites only its own fields.
class clsRegistro
{
public:
    // The settings give the tag digit count, delimiter, date pattern and employee mode.
    explicit clsRegistro(const ClsCfgFile& settings);

    QByteArray Hora;
    QByteArray Minutos;
    QByteArray Reloj;
    QByteArray Lector;

    // Tag digits from position 18 to the end; raises ReadingError when they are empty,
    // not decimal digits, or above 2147483647 (fields not yet stored keep their values).
    void parseTarjeta(const QByteArray& raw);
    QByteArray getTarjeta() const { return m_tarjeta; }
    double getTarjetaAsDouble() const { return m_numero; }
    void parseFecha(const QByteArray& raw);
    void parseHora(const QByteArray& raw);
    void parseReloj(const QByteArray& raw);
    void parseLector(const QByteArray& raw);
    void parseDescripcion(const QByteArray& text) { m_descripcion = text; }
    // The calendar date, with months beyond 12 and days beyond the month carried over.
    QDate getFecha() const;
    QByteArray getDescripcion() const { return m_descripcion; }
    void parseLegajo(const QByteArray& text) { m_legajo = text; }
    QByteArray getLegajo() const { return m_legajo; }

    QByteArray getFileRecord() const;
    QByteArray getFileRecordWithError() const;

    // The tag text of a tag number: upper-case hexadecimal fitted to `digits` characters
    // (zeros in front, or only the rightmost ones kept).
    static QByteArray TagText(quint32 value, int digits);

private:
    const ClsCfgFile& m_settings;
    QByteArray m_tarjeta;
    double m_numero = 0;
    QByteArray m_anio;
    QByteArray m_mes;
    QByteArray m_dia;
    QByteArray m_descripcion;
    QByteArray m_legajo;
};

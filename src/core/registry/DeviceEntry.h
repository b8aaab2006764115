#pragma once

#include <QByteArray>
#include <QtGlobal>

// One slot of the collector registry, as it lies in quedev.dat. Text fields hold their
// stored bytes (Windows-1252), always exactly the field's width, space-padded.
struct DeviceEntry
{
    // Widths of the text fields in the current layout, in bytes.
    static constexpr int kNumeroWidth = 1;
    static constexpr int kPuertoWidth = 5;
    static constexpr int kVelocidadWidth = 5;
    static constexpr int kTelefonoWidth = 25;
    static constexpr int kArchivoWidth = 100;
    static constexpr int kPathWidth = 250;
    static constexpr int kDescripWidth = 50;
    static constexpr int kIPWidth = 15;
    static constexpr int kArchivoHabilWidth = 100;

    // The layout this program writes, and its record length.
    static constexpr qint16 kCurrentVersion = 7;
    static constexpr int kRecordLength = 581;

    DeviceEntry();

    // The entry a missing registry file starts with.
    static DeviceEntry Default();

    // Record length of a layout version 1..7, or 0 for any other version.
    static int RecordLength(int version);

    // Reads one record of the given layout (1..7). Bytes beyond the end of `record` count
    // as zeros, so a record cut short by the end of the file still yields an entry.
    // Older layouts are converted: Version 7, missing fields at their defaults.
    static DeviceEntry FromRecord(const char* record, qsizetype size, int version);
    // The record in the current layout: exactly kRecordLength bytes, little-endian, its
    // version field 7.
    QByteArray ToRecord() const;

    // A text as stored in a field: cut to the width or padded with spaces.
    static QByteArray Fit(const QByteArray& text, int width);
    // A stored text as taken out: spaces (and the NULs of zero-filled bytes) removed at both ends.
    static QByteArray Trimmed(const QByteArray& stored);

    qint16 Version = 0;
    qint16 Prg = 0;
    QByteArray Numero;
    qint16 Modelo = 0;
    QByteArray Puerto;
    QByteArray Velocidad;
    QByteArray Telefono;
    qint16 BorrarFlag = 0;
    QByteArray Archivo;
    qint16 ArchivoFecha = 0;
    qint16 FHora = 0;
    qint16 Comunicacion = 0;
    qint16 TipoNumero = 0;
    qint16 Activo = 0;
    QByteArray Path;
    QByteArray Descrip;
    QByteArray IP;
    qint16 tipo = 0;
    QByteArray ArchivoHabil;
    qint16 TipoInterface = 0;
    qint32 PortLocal = 0;
    qint32 PortRemoto = 0;
};

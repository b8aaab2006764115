#pragma once

#include "transport/LinkSettings.h"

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

    // The link with its texts taken out (Trimmed), as the registry's current entry and a
    // download use it. The connect time-out is not stored: 0.
    LinkSettings UsedLink() const;
    // Stores `link`, each text fitted to its field; the address is trimmed first.
    void StoreLink(const LinkSettings& link);

    qint16 Version = 0;
    qint16 Prg = 0;
    QByteArray Numero;
    qint16 Modelo = 0;
    // How the collector is reached. On disk its parts are the fields Puerto, Velocidad,
    // Telefono (here Port, Speed, Phone, each its field's width), Comunicacion (Noise), IP
    // (Address), TipoInterface (Kind), PortLocal and PortRemoto, in the places of the layout.
    LinkSettings Link;
    qint16 BorrarFlag = 0;
    QByteArray Archivo;
    qint16 ArchivoFecha = 0;
    qint16 FHora = 0;
    qint16 TipoNumero = 0;
    qint16 Activo = 0;
    QByteArray Path;
    QByteArray Descrip;
    qint16 tipo = 0;
    QByteArray ArchivoHabil;
};

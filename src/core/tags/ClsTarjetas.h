#pragma once

#include "tags/TagBaseError.h"
#include "tags/TagEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <vector>

// One row of the tag base editor: tag number, description, group, highlight mark,
// novelty mark, employee number.
using TagRow = std::array<QByteArray, 6>;

// The tag base, quento.tar. All objects share one table for the whole process: loading
// through any of them replaces it, destroying any of them empties it. Each object keeps
// its own current entry, the one its last successful FindRecord found.
class ClsTarjetas
{
public:
    ClsTarjetas();
    ~ClsTarjetas();
    ClsTarjetas(const ClsTarjetas&) = delete;
    ClsTarjetas& operator=(const ClsTarjetas&) = delete;

    qint16 Operation = 0;

    // The current entry; empty texts and zeros after a failed search.
    QByteArray Legajo() const;
    QByteArray Description(qint16 pModoVirtual) const;
    qint16 Novedad() const;
    qint16 Resaltar() const;
    qint16 Grupo() const;

    void Iniciar(const QString& pArchivo);
    // 1 when the file was read (also with no record in it), 0 when it does not exist.
    // Throws TagBaseError when it exists but cannot be read; the table is then empty.
    qint16 CargarTarjetas();
    // Rewrites the file from the editor's rows; tag numbers are hexadecimal when
    // `tipoNumero` (the selected collector's m_TipoNumero) is 2, decimal otherwise.
    // 1 saved; 0 failed (LastError tells why), the file then keeps what it held.
    qint16 GrabarTarjetas(const QList<TagRow>& pLst, qint16 tipoNumero);
    // Rewrites the file with these entries, in this order, each record exactly as the
    // entry holds it (tag numbers as numbers, every field and reserved byte kept), so an
    // entry loaded and saved unchanged comes back byte for byte. 1 saved; 0 failed.
    qint16 GrabarEntradas(const std::vector<TagEntry>& entries);
    // 1 found (the entry becomes current), 0 not found.
    qint16 FindRecord(double pTarjeta);

    // Index of the current entry in the table: 0 after Iniciar, -1 after a failed search.
    qsizetype CurrentIndex() const { return m_index; }
    const QString& LastError() const { return m_error; }
    // Why the file does not read exactly as it stands, or an empty text: an unknown layout
    // version, a length of other than whole records, a record of another version, a tag
    // number that no writer makes (not a whole number). An empty file is an empty base.
    static QString DamageOf(const QString& path);
    // After a save over such a file: where its copy was kept; otherwise empty.
    const QString& KeptAside() const { return m_keptAside; }

    // The shared table: the file's records in order, then at least one empty entry.
    static const std::vector<TagEntry>& Table();
    // Where a search for `pTarjeta` lands, -1 when it fails: through the index built at
    // load, and by walking the table from the start. Both always agree.
    static qsizetype IndexOf(double pTarjeta);
    static qsizetype LinearIndexOf(double pTarjeta);

private:
    qint16 writeFile(const QByteArray& bytes);

    QString m_file;
    QString m_error;
    QString m_keptAside;
    TagEntry m_current;
    qsizetype m_index = 0;
};

#pragma once

#include "registry/DeviceEntry.h"
#include "registry/DeviceListRow.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <functional>

// The registry of collectors: 100 slots loaded from and saved to quedev.dat, and one
// working copy, the current entry, that dialogs and commands read and change.
class ClsListaRelojes
{
public:
    static constexpr int kSlots = 100;
    static constexpr qint64 kFileLength = qint64(kSlots) * DeviceEntry::kRecordLength;

    ClsListaRelojes();

    void Iniciar(const QString& pArchivo);
    const QString& FilePath() const { return m_file; }
    // Why the file does not read exactly as it stands, or an empty text: an unknown layout
    // version, an empty file, a current-layout file of other than kFileLength bytes, an older
    // one of other than whole records or of more than kSlots, a record of another version.
    static QString DamageOf(const QString& path);
    // Whether the last load ran past the end of the file: its last record was cut short (its
    // missing bytes read as zeros).
    bool ReadPastEnd() const { return m_readPastEnd; }
    // After a save over such a file: where its copy was kept; otherwise empty.
    const QString& KeptAside() const { return m_keptAside; }
    // Why the last save failed.
    const QString& LastError() const { return m_error; }

    // Always 0. A missing file gives the default entry in slot 1; an empty file, an
    // unknown version or an unreadable file give an empty registry.
    qint16 CargarRelojes();
    // 1 saved, 0 failed. The file is replaced as a whole, so a failure leaves the old one.
    // Another program (a scheduled quento-cli, another workstation) may have saved the file
    // since it was loaded: its slots are taken over, and only the slots changed here are
    // written over them. When both changed the same slot differently the save is refused
    // (LastError names the positions) and those slots hold the other program's version, the
    // other changes made here kept; a collector added here where the other program added
    // one moves to a free slot instead.
    qint16 GrabarRelojes();
    qint16 Nuevo();
    static QByteArray GetModelo(qint16 modelo);
    void Borrar(int position);
    // Sets Operation and shows the edit dialog through the registered callback; its answer
    // is the result (true unless cancelled). Without a callback nothing is shown: false.
    bool Modificar(int position);
    qint16 Deleted(int position) const;
    qint16 GetCurData(int position);
    qint16 SetCurData(int position);
    // The rows of the entries in use, in position order, replacing what `rows` held. Always 0.
    qint16 FillList(QList<DeviceListRow>& rows) const;

    // The edit dialog, registered by the UI; it runs modally and says whether it was accepted.
    void SetEditDialog(std::function<bool()> dialog) { m_editDialog = std::move(dialog); }

    // The stored slot, for checks and tools. Position 1..100.
    const DeviceEntry& Slot(int position) const { return m_slots[position - 1]; }

    qint16 Operation = 0;

    // The current entry.
    qint16 m_Version = 0;
    qint16 m_Prg = 0;
    QByteArray M_Numero;
    qint16 m_Modelo = 0;
    // How the collector is reached, its texts without the fields' padding.
    LinkSettings m_Link;
    qint16 M_Borrar = 0;
    QByteArray M_Archivo;
    qint16 m_ArchivoFecha = 0;
    qint16 m_FHora = 0;
    qint16 m_TipoNumero = 0;
    qint16 M_Activo = 0;
    QByteArray m_Path;
    QByteArray m_Descrip;
    QByteArray m_ArchivoHabil;
    qint16 m_tipo = 0;

private:
    static bool validPosition(int position) { return position >= 1 && position <= kSlots; }
    void load();
    void loadRecords(const QByteArray& bytes, int version);
    // What slot `e` holds as far as a merge is concerned: nothing when it is free.
    static QByteArray contentOf(const DeviceEntry& e);
    // Takes in what another program saved since the file was loaded; false, with m_error
    // set, when it changed slots that were changed here too.
    bool mergeFromDisk();
    void rememberAsStored();

    QString m_file;
    QString m_keptAside;
    QString m_error;
    std::array<DeviceEntry, kSlots> m_slots;
    // The slots as the file held them when last loaded or saved, and that file.
    std::array<QByteArray, kSlots> m_stored;
    QString m_storedFile;
    std::function<bool()> m_editDialog;
    bool m_readPastEnd = false;
};

#include "registry/ClsListaRelojes.h"

#include "app/DamagedFile.h"
#include "app/IoError.h"
#include "app/OwnFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace {

const QByteArray kModelos[] = {"Lumex", "Pravin", "Sentra", "Lumex Touch", "Norvel II", "Norvel I", "VTR-700"};

} // namespace

ClsListaRelojes::ClsListaRelojes() = default;

void ClsListaRelojes::Iniciar(const QString& pArchivo) { m_file = pArchivo; }

qint16 ClsListaRelojes::CargarRelojes()
{
    load();
    rememberAsStored();
    return 0;
}

void ClsListaRelojes::load()
{
    for (DeviceEntry& e : m_slots) e.Prg = -1;
    m_readPastEnd = false;

    const QFileInfo info(m_file);
    if (m_file.isEmpty() || !info.exists()) {
        Nuevo();
        return;
    }
    // Anything but a plain file (a folder, a pipe that would block) reads as an empty registry.
    if (!info.isFile()) return;
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly)) return;

    // The version of record 1 tells the layout of the whole file; at most 100 records count.
    const QByteArray head = file.peek(2);
    if (head.isEmpty()) return;
    const int version = int(qint16(quint16(quint8(head[0]) | (head.size() > 1 ? quint8(head[1]) << 8 : 0))));
    const int length = DeviceEntry::RecordLength(version);
    if (length == 0) return;
    loadRecords(file.read(qint64(kSlots) * length), version);
}

void ClsListaRelojes::loadRecords(const QByteArray& bytes, int version)
{
    const int length = DeviceEntry::RecordLength(version);
    for (int i = 0; i < kSlots && qsizetype(i) * length < bytes.size(); ++i) {
        const qsizetype at = qsizetype(i) * length;
        // The last record may be cut short: its missing bytes read as zeros.
        if (bytes.size() - at < length) m_readPastEnd = true;
        DeviceEntry e = DeviceEntry::FromRecord(bytes.constData() + at, qMin<qsizetype>(length, bytes.size() - at), version);
        if (version == DeviceEntry::kCurrentVersion && e.ArchivoFecha == 1 && DeviceEntry::Trimmed(e.Archivo).isEmpty())
            e.Archivo = DeviceEntry::Fit("YYYYmmdd", DeviceEntry::kArchivoWidth);
        m_slots[i] = std::move(e);
    }
}

QString ClsListaRelojes::DamageOf(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString shown = QDir::toNativeSeparators(path);
    // This program writes only whole registries; one that is not read exactly as it stands
    // (cut short, lengthened, its records not of its layout) has lost or may hide collectors.
    auto damaged = [&](const QString& why) {
        return QStringLiteral("El archivo de adquisidores %1 está dañado (%2): se lee lo que se puede leer de "
                              "él, y antes de grabarlo se guardará una copia")
            .arg(shown, why);
    };
    const qint64 size = info.size();
    if (size == 0) return damaged(QStringLiteral("está vacío"));
    const QByteArray bytes = file.read(kFileLength + 1);
    const int version = bytes.size() < 2 ? 0 : int(qint16(quint16(quint8(bytes[0]) | quint8(bytes[1]) << 8)));
    const int length = DeviceEntry::RecordLength(version);
    if (length == 0)
        return QStringLiteral("El archivo de adquisidores %1 está dañado (versión %2 desconocida): se lee sin "
                              "adquisidores, y antes de grabarlo se guardará una copia")
            .arg(shown)
            .arg(version);
    if (version == DeviceEntry::kCurrentVersion && size != kFileLength)
        return damaged(QStringLiteral("mide %1 bytes y no %2").arg(size).arg(kFileLength));
    // An older program wrote as many records as it used, each whole.
    if (size % length != 0)
        return damaged(QStringLiteral("mide %1 bytes, que no son registros enteros de la versión %2").arg(size).arg(version));
    if (size / length > kSlots) return damaged(QStringLiteral("tiene más de %1 registros").arg(kSlots));
    // Every record carries its layout's version; a slot an older program never filled, a 0.
    for (qsizetype at = length, n = 2; at + 1 < bytes.size(); at += length, ++n) {
        const int v = int(qint16(quint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8)));
        if (v != version && v != 0)
            return damaged(QStringLiteral("el registro %1 no es de la versión %2").arg(n).arg(version));
    }
    return {};
}

QByteArray ClsListaRelojes::contentOf(const DeviceEntry& e) { return e.Prg <= 0 ? QByteArray() : e.ToRecord(); }

void ClsListaRelojes::rememberAsStored()
{
    m_storedFile = m_file;
    for (int i = 0; i < kSlots; ++i) m_stored[i] = contentOf(m_slots[i]);
}

bool ClsListaRelojes::mergeFromDisk()
{
    // Saved to another file than the one loaded: there is nothing to take in. Nor is there
    // in a file that is gone or damaged since: no program saves one so, and it is replaced by
    // what this one holds (a damaged one kept aside first).
    if (m_file.isEmpty() || m_storedFile != m_file || !QFileInfo(m_file).isFile() || !DamageOf(m_file).isEmpty())
        return true;
    ClsListaRelojes disk;
    disk.Iniciar(m_file);
    disk.CargarRelojes();
    QList<int> overlapping;
    QList<DeviceEntry> added;
    for (int i = 0; i < kSlots; ++i) {
        const QByteArray theirs = disk.m_stored[i];
        if (theirs == m_stored[i]) continue; // not changed outside
        const QByteArray mine = contentOf(m_slots[i]);
        if (mine != m_stored[i] && mine != theirs) {
            if (m_stored[i].isEmpty() && !mine.isEmpty()) added.append(m_slots[i]); // both filled a free slot
            else overlapping.append(i + 1);
        }
        m_slots[i] = disk.m_slots[i];
    }
    for (DeviceEntry& e : added) {
        int free = 0;
        for (int p = 1; p <= kSlots && free == 0; ++p)
            if (m_slots[p - 1].Prg <= 0) free = p;
        if (free == 0) {
            overlapping.append(e.Prg);
            continue;
        }
        e.Prg = qint16(free);
        m_slots[free - 1] = e;
    }
    m_stored = disk.m_stored;
    if (overlapping.isEmpty()) return true;
    std::sort(overlapping.begin(), overlapping.end());
    QStringList positions;
    for (int p : std::as_const(overlapping)) positions << QString::number(p);
    m_error = (positions.size() == 1
                   ? QStringLiteral("otro programa cambió el adquisidor de la posición %1 mientras se editaba; ahora "
                                    "se muestra como él lo grabó. Repita el cambio y grabe otra vez")
                   : QStringLiteral("otro programa cambió los adquisidores de las posiciones %1 mientras se editaban; "
                                    "ahora se muestran como él los grabó. Repita los cambios y grabe otra vez"))
                  .arg(positions.join(QStringLiteral(", ")));
    return false;
}

qint16 ClsListaRelojes::GrabarRelojes()
{
    m_keptAside.clear();
    m_error.clear();
    if (!mergeFromDisk()) return 0;
    QByteArray bytes;
    bytes.reserve(kFileLength);
    for (const DeviceEntry& e : m_slots) bytes.append(e.ToRecord());

    // A file this program cannot read may still hold collectors: it is kept before it is replaced.
    if (!DamageOf(m_file).isEmpty()) {
        QString why;
        m_keptAside = DamagedFile::KeepAside(m_file, &why);
        if (m_keptAside.isEmpty()) {
            m_error = QStringLiteral("no se pudo guardar una copia del archivo dañado: %1").arg(why);
            return 0;
        }
    }
    // Written beside the old file and renamed over it: a failure leaves the old file whole.
    // A full disk included: the write, the flush to the disk and the rename are each checked.
    // A link at the name is followed, so the file it points at is the one replaced.
    if (m_file.isEmpty() || !IoError::WriteDurably(OwnFiles::Resolve(m_file), bytes, &m_error)) {
        if (m_error.isEmpty()) m_error = QStringLiteral("falta el nombre del archivo");
        return 0;
    }
    rememberAsStored();
    return 1;
}

qint16 ClsListaRelojes::Nuevo()
{
    for (DeviceEntry& e : m_slots) {
        if (e.Prg <= 0) {
            e = DeviceEntry::Default();
            return 1;
        }
    }
    return 0;
}

QByteArray ClsListaRelojes::GetModelo(qint16 modelo)
{
    if (modelo < 0 || modelo >= qint16(std::size(kModelos))) return {};
    return kModelos[modelo];
}

void ClsListaRelojes::Borrar(int position)
{
    if (validPosition(position)) m_slots[position - 1].Prg = -1;
}

bool ClsListaRelojes::Modificar(int position)
{
    if (!validPosition(position)) return false;
    Operation = qint16(position);
    return m_editDialog ? m_editDialog() : false;
}

qint16 ClsListaRelojes::Deleted(int position) const
{
    if (!validPosition(position)) return 0;
    return m_slots[position - 1].Prg <= 0 ? 1 : 0;
}

qint16 ClsListaRelojes::GetCurData(int position)
{
    if (!validPosition(position)) return 0;
    const DeviceEntry& e = m_slots[position - 1];
    m_Version = e.Version;
    m_Prg = e.Prg;
    M_Numero = DeviceEntry::Trimmed(e.Numero);
    m_Modelo = e.Modelo;
    m_Link = e.UsedLink();
    M_Borrar = e.BorrarFlag;
    M_Archivo = DeviceEntry::Trimmed(e.Archivo);
    m_ArchivoFecha = e.ArchivoFecha;
    m_FHora = e.FHora;
    m_TipoNumero = e.TipoNumero;
    M_Activo = e.Activo;
    m_Path = DeviceEntry::Trimmed(e.Path);
    m_Descrip = DeviceEntry::Trimmed(e.Descrip);
    m_tipo = e.tipo;
    m_ArchivoHabil = DeviceEntry::Trimmed(e.ArchivoHabil);
    return 1;
}

qint16 ClsListaRelojes::SetCurData(int position)
{
    if (!validPosition(position)) return 0;
    DeviceEntry& e = m_slots[position - 1];
    e.Version = m_Version;
    e.Prg = m_Prg;
    e.Numero = DeviceEntry::Fit(M_Numero, DeviceEntry::kNumeroWidth);
    e.Modelo = m_Modelo;
    e.StoreLink(m_Link);
    e.BorrarFlag = M_Borrar;
    e.Archivo = DeviceEntry::Fit(M_Archivo, DeviceEntry::kArchivoWidth);
    e.ArchivoFecha = m_ArchivoFecha;
    e.FHora = m_FHora;
    e.TipoNumero = m_TipoNumero;
    e.Activo = M_Activo;
    e.Path = DeviceEntry::Fit(m_Path, DeviceEntry::kPathWidth);
    e.Descrip = DeviceEntry::Fit(m_Descrip, DeviceEntry::kDescripWidth);
    e.tipo = m_tipo;
    e.ArchivoHabil = DeviceEntry::Fit(m_ArchivoHabil, DeviceEntry::kArchivoHabilWidth);
    return 1;
}

qint16 ClsListaRelojes::FillList(QList<DeviceListRow>& rows) const
{
    rows.clear();
    for (int position = 1; position <= kSlots; ++position) {
        const DeviceEntry& e = m_slots[position - 1];
        if (e.Prg <= 0) continue;
        DeviceListRow row;
        row.Key = "K" + QByteArray::number(e.Prg).rightJustified(3, '0');
        row.IconKey = "QUENTO";
        row.Numero = DeviceEntry::Trimmed(e.Numero);
        row.Descrip = DeviceEntry::Trimmed(e.Descrip);
        row.Position = position;
        rows.append(row);
    }
    return 0;
}

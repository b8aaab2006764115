#include "tags/ClsTarjetas.h"

#include "app/DamagedFile.h"
#include "app/FileErrors.h"
#include "app/IoError.h"
#include "app/OwnFiles.h"
#include "tags/TagIndex.h"

#include "app/Ansi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

// The process-wide table and its lookup index.
struct SharedTable
{
    std::vector<TagEntry> entries{TagEntry{}};
    // Tag number -> index of its first entry, for the entries before the first zero one:
    // exactly the entries a linear search can reach. NaN never matches, so it is left out.
    TagIndex index;
    // The first entry whose tag number is 0, where every search that gets there stops.
    qsizetype firstZero = 0;

    void Replace(std::vector<TagEntry> loaded)
    {
        entries = std::move(loaded);
        entries.emplace_back(); // the end mark
        index.Reserve(qsizetype(entries.size()));
        firstZero = qsizetype(entries.size()) - 1;
        for (qsizetype i = 0; i < qsizetype(entries.size()); ++i) {
            const double tag = entries[std::size_t(i)].Tarjeta;
            if (tag == 0) {
                firstZero = i;
                break;
            }
            if (!std::isnan(tag)) index.Insert(tag, i);
        }
    }

    void Clear() { Replace({}); }
};

SharedTable& Shared()
{
    static SharedTable table;
    return table;
}

constexpr qint64 kMaxTag = 2147483647;
constexpr qint64 kReadChunkRecords = 4096;

// A whole tag number 0..2147483647 in hexadecimal or decimal digits, nothing else.
bool ParseTagNumber(const QByteArray& text, bool hex, qint64* value)
{
    if (text.isEmpty()) return false;
    qint64 v = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return false;
        v = v * (hex ? 16 : 10) + digit;
        if (v > kMaxTag) return false;
    }
    *value = v;
    return true;
}

// The group: a number rounded half to even; empty or non-numeric text is 0. False when
// the rounded value does not fit the 16-bit field.
bool ParseGroup(const QByteArray& text, qint16* value)
{
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d)) {
        *value = 0;
        return true;
    }
    double r = std::round(d); // halves away from zero...
    if (std::fabs(d - std::trunc(d)) == 0.5) r = 2.0 * std::round(d / 2.0); // ...but ties go to even
    if (r < -32768.0 || r > 32767.0) return false;
    *value = qint16(r);
    return true;
}

QString RowText(const QByteArray& bytes) { return Ansi::ToUnicode(bytes); }

} // namespace

ClsTarjetas::ClsTarjetas() = default;

ClsTarjetas::~ClsTarjetas() { Shared().Clear(); }

QByteArray ClsTarjetas::Legajo() const { return m_index < 0 ? QByteArray() : m_current.LegajoText(); }

QByteArray ClsTarjetas::Description(qint16 pModoVirtual) const
{
    if (m_index < 0 || pModoVirtual == 1) return {};
    return m_current.DescripText();
}

qint16 ClsTarjetas::Novedad() const { return m_index < 0 ? 0 : m_current.Novedad; }

qint16 ClsTarjetas::Resaltar() const { return m_index < 0 ? 0 : m_current.Resaltar; }

qint16 ClsTarjetas::Grupo() const { return m_index < 0 ? 0 : m_current.Grupo; }

void ClsTarjetas::Iniciar(const QString& pArchivo)
{
    m_file = pArchivo;
    m_current = TagEntry{};
    m_index = 0;
}

qint16 ClsTarjetas::CargarTarjetas()
{
    SharedTable& shared = Shared();
    shared.Clear();

    const QFileInfo info(m_file);
    if (m_file.isEmpty() || !info.exists()) return 0;
    QFile file(m_file);
    // A folder or a pipe is not a tag base; opening a pipe could block for ever.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw TagBaseError("cannot open the tag base " + m_file.toStdString());

    const QByteArray head = file.peek(2);
    if (head.size() < 2) return 1;
    const int version = qint16(quint16(quint8(head[0]) | (quint8(head[1]) << 8)));
    const int length = TagEntry::RecordLength(version);
    if (length == 0) return 1;

    // Whole records only: a partial trailing record is left out.
    std::vector<TagEntry> loaded;
    // Sized from the file, but a huge sparse file must not claim all memory up front.
    loaded.reserve(std::size_t(qBound(qint64(0), file.size() / length + 1, qint64(1) << 20)));
    for (;;) {
        const QByteArray chunk = file.read(kReadChunkRecords * length);
        if (file.error() != QFileDevice::NoError)
            throw TagBaseError("cannot read the tag base " + m_file.toStdString());
        const qsizetype whole = chunk.size() / length;
        for (qsizetype k = 0; k < whole; ++k) loaded.push_back(TagEntry::FromRecord(chunk.constData() + k * length, version));
        if (chunk.size() < kReadChunkRecords * length) break;
    }
    shared.Replace(std::move(loaded));
    return 1;
}

QString ClsTarjetas::DamageOf(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || info.size() == 0) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString shown = QDir::toNativeSeparators(path);
    const QByteArray head = file.peek(2);
    const int version = head.size() < 2 ? 0 : qint16(quint16(quint8(head[0]) | (quint8(head[1]) << 8)));
    const int length = TagEntry::RecordLength(version);
    if (length == 0)
        return QStringLiteral("La base de tags %1 está dañada (versión %2 desconocida): se lee sin tags, y antes de "
                              "grabarla se guardará una copia")
            .arg(shown)
            .arg(version);
    // Cut short, lengthened or overwritten: the base has lost or may hide tags.
    auto damaged = [&](const QString& why) {
        return QStringLiteral("La base de tags %1 está dañada (%2): se lee lo que se puede leer de ella, y antes "
                              "de grabarla se guardará una copia")
            .arg(shown, why);
    };
    const qint64 size = info.size();
    if (size % length != 0)
        return damaged(QStringLiteral("mide %1 bytes, que no son registros enteros de %2 bytes").arg(size).arg(length));
    qint64 n = 0;
    for (;;) {
        const QByteArray chunk = file.read(kReadChunkRecords * length);
        if (file.error() != QFileDevice::NoError) return damaged(FileErrors::Describe(file));
        for (qsizetype at = 0; at + length <= chunk.size(); at += length) {
            ++n;
            const int v = qint16(quint16(quint8(chunk[at]) | (quint8(chunk[at + 1]) << 8)));
            if (v != version)
                return damaged(QStringLiteral("el registro %1 no es de la versión %2").arg(n).arg(version));
            const TagEntry e = TagEntry::FromRecord(chunk.constData() + at, version);
            if (!std::isfinite(e.Tarjeta) || e.Tarjeta != std::trunc(e.Tarjeta))
                return damaged(QStringLiteral("el registro %1 no tiene un número de tag").arg(n));
        }
        if (chunk.size() < kReadChunkRecords * length) break;
    }
    return {};
}

qint16 ClsTarjetas::GrabarTarjetas(const QList<TagRow>& pLst, qint16 tipoNumero)
{
    m_error.clear();
    const bool hex = tipoNumero == 2;

    // Every row is checked before the file is touched.
    QByteArray bytes;
    bytes.reserve(pLst.size() * TagEntry::kRecordLengthV2);
    for (qsizetype n = 0; n < pLst.size(); ++n) {
        const TagRow& row = pLst[n];
        TagEntry e;
        e.Version = 2;
        qint64 tag = 0;
        if (!ParseTagNumber(row[0].trimmed(), hex, &tag)) {
            m_error = QStringLiteral("Número de tag inválido en la fila %1: \"%2\"").arg(n + 1).arg(RowText(row[0]));
            return 0;
        }
        e.Tarjeta = double(tag);
        TagEntry::Fit(e.Descrip, row[1]);
        if (!ParseGroup(row[2], &e.Grupo)) {
            m_error = QStringLiteral("Grupo fuera de rango en la fila %1: \"%2\"").arg(n + 1).arg(RowText(row[2]));
            return 0;
        }
        e.Resaltar = row[3] == "X" ? 1 : 0;
        e.Novedad = row[4] == "X" ? 1 : 0;
        TagEntry::Fit(e.Legajo, row[5]);
        TagEntry::Fit(e.Reservado1, {});
        TagEntry::Fit(e.Reservado2, {});
        e.AppendRecord(bytes);
    }

    return writeFile(bytes);
}

qint16 ClsTarjetas::GrabarEntradas(const std::vector<TagEntry>& entries)
{
    m_error.clear();
    QByteArray bytes;
    bytes.reserve(qsizetype(entries.size()) * TagEntry::kRecordLengthV2);
    for (const TagEntry& e : entries) {
        TagEntry record = e;
        record.Version = 2;
        record.AppendRecord(bytes);
    }
    return writeFile(bytes);
}

qint16 ClsTarjetas::writeFile(const QByteArray& bytes)
{
    // A tag base this program cannot read may still hold entries: it is kept before it is replaced.
    m_keptAside.clear();
    if (!DamageOf(m_file).isEmpty()) {
        QString why;
        m_keptAside = DamagedFile::KeepAside(m_file, &why);
        if (m_keptAside.isEmpty()) {
            m_error = QStringLiteral("No se pudo guardar una copia de la base de tags dañada: %1").arg(why);
            return 0;
        }
    }
    // Written beside the old file, put on the disk and renamed over it: a failure (a full
    // disk too) leaves the old file whole. A link at the name is followed, so the file it
    // points at is the one replaced.
    if (m_file.isEmpty() || !IoError::WriteDurably(OwnFiles::Resolve(m_file), bytes, &m_error)) {
        if (m_error.isEmpty()) m_error = QStringLiteral("No se puede escribir la base de tags: falta el nombre del archivo");
        return 0;
    }
    return 1;
}

qint16 ClsTarjetas::FindRecord(double pTarjeta)
{
    const qsizetype i = IndexOf(pTarjeta);
    if (i < 0) {
        m_current = TagEntry{};
        m_index = -1;
        return 0;
    }
    m_current = Shared().entries[std::size_t(i)];
    m_index = i;
    return 1;
}

const std::vector<TagEntry>& ClsTarjetas::Table() { return Shared().entries; }

qsizetype ClsTarjetas::IndexOf(double pTarjeta)
{
    const SharedTable& shared = Shared();
    if (std::isnan(pTarjeta)) return -1;
    if (pTarjeta == 0) return shared.firstZero;
    return shared.index.Find(pTarjeta);
}

qsizetype ClsTarjetas::LinearIndexOf(double pTarjeta)
{
    const std::vector<TagEntry>& entries = Shared().entries;
    for (qsizetype i = 0; i < qsizetype(entries.size()); ++i) {
        const double tag = entries[std::size_t(i)].Tarjeta;
        if (tag == pTarjeta) return i;
        if (tag == 0) return -1;
    }
    return -1;
}

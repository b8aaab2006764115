// Arbitrary bytes as quedev.dat: loading must take anything without touching the file, and
// what a save writes must load back as the same slots.
#include "registry/ClsListaRelojes.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// A short write counts as failure. The file closes on return, so a later read sees the complete
// contents.
bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One directory serves the whole process; both files in it are overwritten from run to run.
    static QTemporaryDir dir;
    const QString input = dir.filePath("quedev.dat");
    const QString saved = dir.filePath("saved.dat");
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!WriteAll(input, bytes)) return 0;

    ClsListaRelojes reg;
    reg.Iniciar(input);
    if (reg.CargarRelojes() != 0) std::abort();
    if (ReadAll(input) != bytes) std::abort();

    int inUse = 0;
    // Slot numbers run from 1 to kSlots, not from 0.
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) {
        // The width checks below read members of reg, so the slot has to be fetched first.
        if (reg.GetCurData(p) != 1) std::abort();
        inUse += reg.Deleted(p) == 0 ? 1 : 0;
        if (reg.M_Numero.size() > DeviceEntry::kNumeroWidth || reg.m_Path.size() > DeviceEntry::kPathWidth) std::abort();
        if (reg.Slot(p).ToRecord().size() != DeviceEntry::kRecordLength) std::abort();
    }
    QList<DeviceListRow> rows;
    reg.FillList(rows);
    // The list must hold one row for each slot not marked deleted.
    if (rows.size() != inUse) std::abort();

    // Changing the path keeps the loaded slots, so the save writes them to a second file and
    // leaves the input alone.
    reg.Iniciar(saved);
    if (reg.GrabarRelojes() != 1) std::abort();
    if (QFile(saved).size() != ClsListaRelojes::kFileLength) std::abort();
    ClsListaRelojes again;
    again.Iniciar(saved);
    again.CargarRelojes();
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) {
        // A copy is adjusted, so reg still holds what was saved.
        DeviceEntry expected = reg.Slot(p);
        // A converted old record meets the date-pattern rule of the current layout on reload.
        if (expected.ArchivoFecha == 1 && DeviceEntry::Trimmed(expected.Archivo).isEmpty())
            expected.Archivo = DeviceEntry::Fit("YYYYmmdd", DeviceEntry::kArchivoWidth);
        // Comparing whole records covers the stored fields at once, padding included.
        if (again.Slot(p).ToRecord() != expected.ToRecord()) std::abort();
        if (again.Deleted(p) != reg.Deleted(p)) std::abort();
    }
    return 0;
}

#include "reports/ReportFile.h"

#include "app/FileErrors.h"
#include "app/IoError.h"
#include "app/OwnFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

namespace ReportFile {

namespace {

QString failure(const QString& path, const QString& why)
{
    return QStringLiteral("No se pudo grabar %1: %2").arg(QDir::toNativeSeparators(path), why);
}

// A file that remembers the first write that did not go through, also one that the
// buffer hands to the system later, and takes no more bytes after it.
class CheckedFile : public QFile
{
public:
    using QFile::QFile;

    // The cause of the first failed write, in the operator's words; empty while none failed.
    const QString& Failure() const { return m_failure; }
    bool Finish()
    {
        if (m_failure.isEmpty() && !flush()) note();
        return m_failure.isEmpty();
    }

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        if (!m_failure.isEmpty()) return -1;
        errno = 0;
        const qint64 n = QFile::writeData(data, len);
        if (n != len) note();
        return n;
    }

private:
    void note()
    {
        const int e = errno;
        m_failure = e != 0 ? FileErrors::Describe(e) : FileErrors::Describe(*this);
        if (m_failure.isEmpty()) m_failure = FileErrors::Describe(EIO);
    }

    QString m_failure;
};

// The old content first, so that the new lines are added to its end.
bool copyOld(const QString& path, QIODevice& out, QString* error)
{
    QFile old(path);
    if (!old.exists()) return true;
    if (!old.open(QIODevice::ReadOnly)) {
        *error = failure(path, FileErrors::Describe(old));
        return false;
    }
    while (!old.atEnd()) {
        const QByteArray chunk = old.read(1 << 16);
        if (chunk.isEmpty() && old.error() != QFileDevice::NoError) {
            *error = failure(path, FileErrors::Describe(old));
            return false;
        }
        if (out.write(chunk) != chunk.size()) return false; // the device tells why
    }
    return true;
}

// A new file beside `path`, under a name no other file has.
bool openTemporary(const QString& path, CheckedFile& file, QString* error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        file.setFileName(path + QStringLiteral(".quento-tmp%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                    QLatin1Char('0')));
        errno = 0;
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return true;
        if (errno != EEXIST) break;
    }
    *error = failure(path, errno != 0 ? FileErrors::Describe(errno) : FileErrors::Describe(file));
    return false;
}

} // namespace

bool Write(const QString& chosen, Mode mode, const std::function<bool(QIODevice&, QString*)>& write, QString* error)
{
    // Decided once: the old content, the temporary file and the rename all use this path.
    const QString path = OwnFiles::Resolve(chosen);
    error->clear();
    CheckedFile out;
    if (!openTemporary(path, out, error)) return false;
    const QString temporary = out.fileName();
    // A replaced file keeps who may read it.
    if (QFile::exists(path)) out.setPermissions(QFile::permissions(path));
    auto discard = [&] {
        out.close();
        QFile::remove(temporary);
    };
    try {
        const bool written = (mode == Mode::Replace || copyOld(path, out, error)) && write(out, error);
        // Whatever the writer said, every byte must be in the file.
        const bool complete = out.Finish();
        if (!written || !complete) {
            // A write that did not go through is the cause, whatever the writer made of it.
            if (!out.Failure().isEmpty()) *error = failure(path, out.Failure());
            else if (error->isEmpty()) *error = failure(path, FileErrors::Describe(out));
            discard();
            return false;
        }
    } catch (...) {
        discard();
        throw;
    }
    out.close();
    // On the disk before it takes the old file's place.
    if (!IoError::SyncPath(temporary, error) || !IoError::RenameOver(temporary, path, error)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

QString NothingToSaveText() { return QStringLiteral("No existen datos para guardar"); }

} // namespace ReportFile

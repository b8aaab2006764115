/*
 * File operations that report failures as operator messages and push changes through to the disk.
 * WriteDurably combines the others: it fills a temporary file, syncs it, and has RenameOver put it
 * in place of the target. Readers of the path therefore find either the old content or the new,
 * not a half-written file.
 */
#include "app/IoError.h"

#include "app/FileErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <fcntl.h>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace IoError {

QString Describe(int errnum) { return FileErrors::Describe(errnum); }

namespace {
QString failure(const QString& what, const QString& path, int errnum)
{
    return QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), Describe(errnum));
}
} // namespace

bool SyncPath(const QString& path, QString* error)
{
#ifdef Q_OS_WIN
    // Folders cannot be flushed on Windows; files are, through their handle.
    if (QFileInfo(path).isDir()) return true;
    const int fd = _wopen(reinterpret_cast<const wchar_t*>(path.utf16()), _O_RDWR | _O_BINARY);
    if (fd < 0 || _commit(fd) != 0) {
        // Kept before the descriptor is closed, since closing may set errno again.
        const int e = errno;
        if (fd >= 0) _close(fd);
        if (error) *error = failure(QStringLiteral("No se puede asegurar en disco"), path, e);
        return false;
    }
    _close(fd);
    return true;
#else
    // Read-only access is enough for fsync here and also lets a folder be opened, which RenameOver
    // needs.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        if (error) *error = failure(QStringLiteral("No se puede asegurar en disco"), path, e);
        return false;
    }
    ::close(fd);
    return true;
#endif
}

bool Truncate(const QString& path, qint64 length, QString* error)
{
    QFile f(path);
    if (!f.resize(length)) {
        if (error)
            *error = QStringLiteral("No se puede recortar %1: %2")
                         .arg(QDir::toNativeSeparators(path), f.errorString());
        return false;
    }
    // The new length is synced too, so true means more than a successful resize. A failed sync
    // returns false with the file already cut.
    return SyncPath(path, error);
}

bool ReadWhole(const QString& path, QByteArray* bytes, QString* error)
{
    bytes->clear();
    QFile f(path);
    // Cleared before each step so that a number read afterwards does not come from some earlier
    // call.
    errno = 0;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("No se puede leer %1: %2").arg(QDir::toNativeSeparators(path), FileErrors::Describe(f));
        return false;
    }
    errno = 0;
    *bytes = f.readAll();
    // readAll has no failure result of its own; an empty array may be an empty file, so the file's
    // error state decides.
    if (f.error() == QFileDevice::NoError) return true;
    const int e = errno ? errno : EIO;
    // Drops a partial read, so a failed call leaves no bytes behind.
    bytes->clear();
    if (error) *error = failure(QStringLiteral("No se puede leer"), path, e);
    return false;
}

bool WriteDurably(const QString& path, const QByteArray& bytes, QString* error)
{
    // The temporary file sits in the target's folder because a rename cannot cross file systems.
    // The name is fixed, so two writers of the same path must not run at once.
    const QString temp = path + QStringLiteral(".tmp");
    // A leftover of an earlier run goes first (a link only as a link): the temporary file is
    // always a new one, never a file that something else points at.
    QFile::remove(temp);
    QFile f(temp);
    errno = 0;
    // Unbuffered makes write report a full disk here instead of later at close.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered) ||
        f.write(bytes) != bytes.size()) {
        const int e = errno ? errno : EIO;
        f.close();
        QFile::remove(temp);
        if (error) *error = failure(QStringLiteral("No se puede escribir"), temp, e);
        return false;
    }
    f.close();
    // The content must reach the disk before the rename; otherwise a power cut could leave the
    // final name on an incomplete file.
    if (!SyncPath(temp, error)) {
        QFile::remove(temp);
        return false;
    }
    if (!RenameOver(temp, path, error)) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

bool RenameOver(const QString& from, const QString& to, QString* error)
{
#ifdef Q_OS_WIN
    const std::filesystem::path a(from.toStdWString()), b(to.toStdWString());
#else
    const std::filesystem::path a(QFile::encodeName(from).toStdString()), b(QFile::encodeName(to).toStdString());
#endif
    std::error_code ec;
    std::filesystem::rename(a, b, ec);
    if (ec) {
        if (error)
            *error = failure(QStringLiteral("No se puede reemplazar"), to, ec.value());
        return false;
    }
    // The rename itself is an entry in the folder, so the folder is synced as well. If that fails
    // the result is false although the new file is already in place.
    return SyncPath(QFileInfo(to).absolutePath(), error);
}

} // namespace IoError

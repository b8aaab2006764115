#include "app/OwnFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#include <unistd.h>
#endif

namespace {

struct Identity
{
    quint64 Device = 0;
    quint64 Inode = 0;
    bool Valid = false;
    bool operator==(const Identity& o) const { return Valid && o.Valid && Device == o.Device && Inode == o.Inode; }
};

Identity identityOf(const QString& path)
{
    Identity id;
#ifdef Q_OS_WIN
    // stat gives every file the inode 0 there: a file is known by its volume's serial number
    // and its index on that volume, read through a handle that blocks no one.
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.Device = info.dwVolumeSerialNumber;
        id.Inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.Valid = true;
    }
    CloseHandle(h);
    return id;
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        id.Device = st.st_dev;
        id.Inode = st.st_ino;
        id.Valid = true;
    }
    return id;
#endif
}

// The real path of an existing folder or file, as the system resolves it; empty when it
// cannot be reached.
QString realPath(const QString& path)
{
#ifdef Q_OS_WIN
    return QFileInfo(path).canonicalFilePath();
#else
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer)) return {};
    return QFile::decodeName(buffer);
#endif
}

// What the symbolic link `path` holds, as written in it; a null text when `path` is no link.
QString linkText(const QString& path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : QString();
#else
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(native.constData(), buffer, sizeof buffer);
    if (n <= 0) return {};
    return QFile::decodeName(QByteArray(buffer, int(n)));
#endif
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// An absolute path that keeps its "." and ".." for the system to follow after the links.
QString absoluteAsIs(const QString& path)
{
    const QString p = QDir::fromNativeSeparators(path);
    return QDir::isRelativePath(p) ? joined(QDir::currentPath(), p) : p;
}

#ifdef Q_OS_UNIX
// A folder (not a link to one) owned by this user, with none of the permission bits `others`.
bool isUsersFolder(const QString& path, mode_t others)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & others) == 0;
}
#endif

} // namespace

namespace OwnFiles {

const QStringList& Names()
{
    static const QStringList names{QStringLiteral("quento.qdf"),     QStringLiteral("quento.qdf-wal"),
                                   QStringLiteral("quento.qdf-shm"), QStringLiteral("quento.qdf-journal"),
                                   QStringLiteral("quento.ini"),     QStringLiteral("quedev.dat"),
                                   QStringLiteral("quento.tar"),     QStringLiteral("backup.txt")};
    return names;
}

QString LockFolder()
{
#ifdef Q_OS_UNIX
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime)) {
        // The runtime folder may be reached through a link; what counts is whose it is and
        // that no one else may write in it.
        const QString real = QFileInfo(runtime).canonicalFilePath();
        if (!real.isEmpty() && isUsersFolder(real, 022)) return QDir::cleanPath(runtime);
    }
    const QString temporary = QDir(QDir::tempPath()).filePath(QStringLiteral("quento-%1").arg(::geteuid()));
    if (!QFileInfo::exists(temporary) && !QFileInfo(temporary).isSymLink()) return temporary;
    if (isUsersFolder(temporary, 077)) return temporary;
    // Someone else made that name first: the lock goes where only this user writes.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath(QStringLiteral("quento"));
#else
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath(QStringLiteral("quento"));
#endif
}

QString LockPath(const QString& startFolder)
{
    const QFileInfo info(QDir::fromNativeSeparators(startFolder));
    QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) canonical = QDir::cleanPath(info.absoluteFilePath());
    const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(LockFolder()).filePath(QStringLiteral("quento-%1.lock").arg(QString::fromLatin1(hash)));
}

bool PrepareLockFolder(const QString& lockPath, QString* error)
{
    const QString folder = QFileInfo(lockPath).absolutePath();
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        // A missing parent (a fresh cache folder): made with the user's own permissions.
        if (errno != ENOENT || !QDir().mkpath(folder) || ::chmod(name.constData(), 0700) != 0) {
            *error = QStringLiteral("No se pudo crear la carpeta %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    struct stat st;
    if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 022) != 0) {
        *error = QStringLiteral("La carpeta %1 no es una carpeta propia del usuario").arg(folder);
        return false;
    }
    return true;
#else
    if (QDir().mkpath(folder)) return true;
    *error = QStringLiteral("No se pudo crear la carpeta %1").arg(folder);
    return false;
#endif
}

QString Resolve(const QString& path)
{
    QString current = absoluteAsIs(path);
    // As many links as the system follows before it gives up.
    for (int hop = 0; hop < 40; ++hop) {
        while (current.size() > 1 && current.endsWith(QLatin1Char('/'))) current.chop(1);
        const qsizetype cut = current.lastIndexOf(QLatin1Char('/'));
        const QString name = current.mid(cut + 1);
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
            const QString folder = realPath(current);
            return folder.isEmpty() ? current : folder;
        }
        const QString folder = realPath(cut <= 0 ? QStringLiteral("/") : current.left(cut));
        if (folder.isEmpty()) return current; // nothing can be made in a folder that is not there
        const QString candidate = joined(folder, name);
        const QString link = linkText(candidate);
        if (link.isNull()) return candidate;
        current = QDir::isRelativePath(link) ? joined(folder, link) : link;
    }
    return current;
}

} // namespace OwnFiles

namespace {

// Whether the resolved path `target` is an own file of `startFolder`.
bool isOwn(const QString& target, const QString& startFolder)
{
    const qsizetype cut = target.lastIndexOf(QLatin1Char('/'));
    const QString name = target.mid(cut + 1);
    const Identity targetId = identityOf(target);
    const Identity folderId = identityOf(cut <= 0 ? QStringLiteral("/") : target.left(cut));
    const QString start = QDir::fromNativeSeparators(startFolder);
    const Identity startId = identityOf(start);

    if (folderId == startId) {
        for (const QString& own : OwnFiles::Names())
            if (name.compare(own, Qt::CaseInsensitive) == 0) return true;
        // The journals of downloads under way and the folder's download lock.
        if (name.startsWith(QLatin1String("descarga-"), Qt::CaseInsensitive) &&
            name.contains(QLatin1String(".jnl"), Qt::CaseInsensitive))
            return true;
        if (name.startsWith(QLatin1String("quento-descarga.lck"), Qt::CaseInsensitive)) return true;
    }
    // The same file under another name or in another folder (hard link, bind mount).
    if (targetId.Valid) {
        for (const QString& own : OwnFiles::Names())
            if (targetId == identityOf(QDir(start).filePath(own))) return true;
        if (targetId == identityOf(OwnFiles::LockPath(startFolder))) return true;
    }
    const QString lockPath = OwnFiles::LockPath(startFolder);
    if (target == QDir::cleanPath(lockPath)) return true;
    const QFileInfo lock(lockPath);
    return folderId == identityOf(lock.absolutePath()) && name.compare(lock.fileName(), Qt::CaseInsensitive) == 0;
}

} // namespace

namespace OwnFiles {

bool IsOwnFile(const QString& path, const QString& startFolder)
{
    return !path.trimmed().isEmpty() && isOwn(Resolve(path), startFolder);
}

QString RefusalToWrite(const QString& path, const QString& startFolder) { return RefusalToWrite(path, startFolder, nullptr); }

QString RefusalToWrite(const QString& path, const QString& startFolder, QString* resolved)
{
    // The path is resolved once: the same resolved path is judged and then written.
    const QString target = path.trimmed().isEmpty() ? QString() : Resolve(path);
    if (target.isEmpty() || !isOwn(target, startFolder)) {
        if (resolved) *resolved = target;
        return {};
    }
    if (resolved) resolved->clear();
    return QStringLiteral("No se puede escribir en %1: es un archivo propio del programa")
        .arg(QDir::toNativeSeparators(path));
}

QString RefusalToDownload(const QString& folder, const QString& name, const QString& startFolder)
{
    for (const QString& file : {name, QStringLiteral("ERRORES.TXT")}) {
        const QString refusal = RefusalToWrite(folder + file, startFolder);
        if (!refusal.isEmpty()) return refusal;
    }
    return {};
}

QString RefusalToRead(const QString& path, const QString& startFolder)
{
    if (!IsOwnFile(path, startFolder)) return {};
    return QStringLiteral("No se puede leer %1: es un archivo propio del programa").arg(QDir::toNativeSeparators(path));
}

} // namespace OwnFiles

#include "app/OwnFiles.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

struct Identity
{
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Valid = false;
    bool operator==(const Identity& o) const { return Valid && o.Valid && Device == o.Device && Inode == o.Inode; }
};

Identity identityOf(const QString& path)
{
    Identity id;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        id.Device = st.st_dev;
        id.Inode = st.st_ino;
        id.Valid = true;
    }
    return id;
}

// Follows symbolic links, also dangling ones, to the path that a write would create or change.
QString finalTarget(const QString& path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < 40; ++hop) {
        const QFileInfo info(current);
        if (!info.isSymLink()) break;
        const QString next = info.symLinkTarget();
        if (next.isEmpty()) break;
        current = next;
    }
    return QDir::cleanPath(current);
}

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

QString LockPath() { return QDir(QDir::tempPath()).filePath(QStringLiteral("quento.lock")); }

bool IsOwnFile(const QString& path, const QString& startFolder)
{
    if (path.trimmed().isEmpty()) return false;
    const QString target = finalTarget(path);
    const QFileInfo info(target);
    const QString name = info.fileName();
    const Identity targetId = identityOf(target);
    const Identity folderId = identityOf(info.absolutePath());
    const QString start = QDir::fromNativeSeparators(startFolder);
    const Identity startId = identityOf(start);

    if (folderId == startId) {
        for (const QString& own : Names())
            if (name.compare(own, Qt::CaseInsensitive) == 0) return true;
        // The journals of downloads under way and the folder's download lock.
        if (name.startsWith(QLatin1String("descarga-"), Qt::CaseInsensitive) &&
            name.contains(QLatin1String(".jnl"), Qt::CaseInsensitive))
            return true;
        if (name.startsWith(QLatin1String("quento-descarga.lck"), Qt::CaseInsensitive)) return true;
    }
    // The same file under another name or in another folder (hard link, bind mount).
    if (targetId.Valid) {
        for (const QString& own : Names())
            if (targetId == identityOf(QDir(start).filePath(own))) return true;
        if (targetId == identityOf(LockPath())) return true;
    }
    const QFileInfo lock(LockPath());
    return folderId == identityOf(lock.absolutePath()) && name.compare(lock.fileName(), Qt::CaseInsensitive) == 0;
}

QString RefusalToWrite(const QString& path, const QString& startFolder)
{
    if (!IsOwnFile(path, startFolder)) return {};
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

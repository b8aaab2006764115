/*
 * Compares the descriptors this process holds, as Linux lists them under /proc/self/fd, with what
 * is on disk now under the database's three names. The constructor fixes those names once;
 * Detached() looks afresh at each call and stores nothing. The static functions go through Qt's
 * driver to the raw SQLite handles, and fall back to a plain answer when the driver is another
 * engine's.
 */
#include "db/JournalGuard.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlResult>

#include <sqlite3.h>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The sqlite3 handle of a QSQLITE connection; Qt's driver uses the system's SQLite, the one
// this program links.
sqlite3* handleOf(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver()) return nullptr;
    const QVariant v = db.driver()->handle();
    // The variant carries a bare pointer, so its type name is checked before the cast: another
    // engine's handle would otherwise be read as a sqlite3*.
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

} // namespace

JournalGuard::JournalGuard(const QString& databasePath)
{
    // The links in /proc show resolved paths, so a symbolic link in the name must be resolved or
    // nothing would match. The canonical path is empty when the file does not exist yet; the
    // absolute one stands in then.
    const QString real = QFileInfo(databasePath).canonicalFilePath();
    const QByteArray base =
        QFile::encodeName(real.isEmpty() ? QFileInfo(databasePath).absoluteFilePath() : real);
    m_paths[0] = base;
    m_paths[1] = base + "-wal";
    m_paths[2] = base + "-shm";
}

// Only the /proc directory is opened. The files themselves are examined with stat and fstat,
// because opening and closing one here would drop this process's own locks on it.
QString JournalGuard::Detached() const
{
#ifdef Q_OS_LINUX
    if (m_paths[0].isEmpty()) return {};
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return {};
    QString found;
    static const QByteArray deleted(" (deleted)");
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char target[4096];
        const QByteArray link = QByteArray("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0) continue;
        QByteArray name(target, n);
        // The kernel adds this suffix to the link of a removed file; left on, the very case looked
        // for would match no name.
        if (name.endsWith(deleted)) name.chop(deleted.size());
        const QByteArray* path = nullptr;
        for (const QByteArray& p : m_paths)
            if (name == p) path = &p;
        if (!path) continue;
        struct stat held, onDisk;
        if (::fstat(QByteArray(entry->d_name).toInt(), &held) != 0) continue;
        // Either no name is left for the open file, or its path is gone, or the path now leads to
        // another inode: held 10, on disk 11 means replaced.
        if (held.st_nlink == 0 || ::stat(path->constData(), &onDisk) != 0 || held.st_dev != onDisk.st_dev ||
            held.st_ino != onDisk.st_ino) {
            found = QFile::decodeName(*path);
            break;
        }
    }
    ::closedir(dir);
    return found;
#else
    // Windows itself keeps the files whole: SQLite opens them without delete sharing, so a
    // file in use can be neither removed nor replaced while this process holds it.
    return {};
#endif
}

bool JournalGuard::MayWrite(const QSqlQuery& query)
{
    const QVariant v = query.result() ? query.result()->handle() : QVariant();
    // A statement of another engine counts as one that may write.
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3_stmt*") != 0) return true;
    sqlite3_stmt* statement = *static_cast<sqlite3_stmt* const*>(v.constData());
    return !statement || sqlite3_stmt_readonly(statement) == 0;
}

bool JournalGuard::InTransaction(const QSqlDatabase& db)
{
    sqlite3* h = handleOf(db);
    // SQLite turns autocommit off from BEGIN until the COMMIT or ROLLBACK, so 0 means a
    // transaction is open.
    return h && sqlite3_get_autocommit(h) == 0;
}

void JournalGuard::KeepJournalOnClose(const QSqlDatabase& db)
{
    if (sqlite3* h = handleOf(db)) sqlite3_db_config(h, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

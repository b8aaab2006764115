#pragma once

#include <QDir>
#include <QLockFile>
#include <QString>

#include <memory>

// One download at a time in a start folder, whatever program runs it (the desktop program,
// quento-cli from a terminal, a scheduled run): two pulls from one collector would disturb
// each other. Held while the returned lock lives; the lock of a process that died is taken
// over.
namespace DownloadLock {

inline QString Path(const QString& startFolder) { return QDir(startFolder).filePath(QStringLiteral("quento-descarga.lck")); }

// The lock, or nullptr when another download holds it.
inline std::unique_ptr<QLockFile> Take(const QString& startFolder)
{
    auto lock = std::make_unique<QLockFile>(Path(startFolder));
    lock->setStaleLockTime(0); // stale only when its process is gone, never because a pull is long
    if (!lock->tryLock(0)) return nullptr;
    return lock;
}

inline QString BusyText() { return QStringLiteral("Otra descarga está en curso en esta carpeta; intente más tarde"); }

} // namespace DownloadLock

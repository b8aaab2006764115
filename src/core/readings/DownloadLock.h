#pragma once

#include "app/FileLock.h"

#include <QDir>
#include <QString>

#include <memory>

// One download at a time in a start folder, whatever program runs it (the desktop program,
// quento-cli from a terminal, a scheduled run): two pulls from one collector would disturb
// each other. Held while the returned lock lives; the kernel lets it go when its process
// ends, so a download killed half-way never blocks the next one, and the lock file itself
// (left in place, whatever it holds) means nothing.
namespace DownloadLock {

inline QString Path(const QString& startFolder) { return QDir(startFolder).filePath(QStringLiteral("quento-descarga.lck")); }

inline QString BusyText() { return QStringLiteral("Otra descarga está en curso en esta carpeta; intente más tarde"); }

// The lock, or nullptr when another download holds it or the lock file cannot be opened;
// `why` then tells which.
inline std::unique_ptr<FileLock> Take(const QString& startFolder, QString* why = nullptr)
{
    FileLock::Outcome outcome = FileLock::Outcome::Failed;
    QString error;
    auto lock = FileLock::Take(Path(startFolder), &outcome, &error);
    if (!lock && why) *why = outcome == FileLock::Outcome::Busy ? BusyText() : error;
    return lock;
}

} // namespace DownloadLock

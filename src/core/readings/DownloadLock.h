#pragma once

#include <QDir>
#include <QLockFile>
#include <QString>
#include <QTemporaryFile>

#include "app/FileErrors.h"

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

// Why Take gave no lock: another download, or a folder where the lock file cannot be
// written (a full disk, no permission), told as such. The lock keeps no error number: a
// small write beside it finds the cause.
inline QString Refusal(const QString& startFolder)
{
    QTemporaryFile probe(QDir(startFolder).filePath(QStringLiteral("quento-descarga-XXXXXX.tmp")));
    const QByteArray block(4096, '\0');
    if (probe.open() && probe.write(block) == block.size() && probe.flush()) return BusyText();
    return QStringLiteral("No se pudo crear el archivo de bloqueo de descargas %1: %2")
        .arg(QDir::toNativeSeparators(Path(startFolder)), FileErrors::Describe(probe));
}

} // namespace DownloadLock

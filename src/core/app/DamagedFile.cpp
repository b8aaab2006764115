/*
 * Copies a file under a time-stamped name next to the original, which stays in place, and words
 * the notice about it.
 */
#include "app/DamagedFile.h"

#include "app/Clock.h"
#include "app/FileErrors.h"

#include <QDir>
#include <QFile>

namespace DamagedFile {

QString KeepAside(const QString& path, QString* error)
{
    const QString base = path + QStringLiteral(".dañado-") + Clock::Now().toString(QStringLiteral("yyyyMMddHHmmss"));
    QString copy = base;
    // QFile::copy does not overwrite, so a second copy within the same second takes the suffix -2,
    // then -3.
    for (int n = 2; QFile::exists(copy); ++n) copy = base + QLatin1Char('-') + QString::number(n);
    QFile file(path);
    if (!file.copy(copy)) {
        if (error) *error = FileErrors::Describe(file);
        return {};
    }
    return copy;
}

QString KeptAsideText(const QString& copy)
{
    return QStringLiteral("Se guardó una copia del archivo dañado en %1").arg(QDir::toNativeSeparators(copy));
}

} // namespace DamagedFile

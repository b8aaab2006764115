#include "reports/ReportFile.h"

#include "app/FileErrors.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace ReportFile {

namespace {

QString failure(const QString& path, const QString& why)
{
    return QStringLiteral("No se pudo grabar %1: %2").arg(QDir::toNativeSeparators(path), why);
}

// The old content first, so that the new lines are added to its end.
bool copyOld(const QString& path, QSaveFile& out, QString* error)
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
        if (out.write(chunk) != chunk.size()) {
            *error = failure(path, FileErrors::Describe(out));
            return false;
        }
    }
    return true;
}

} // namespace

bool Write(const QString& path, Mode mode, const std::function<bool(QIODevice&, QString*)>& write, QString* error)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = failure(path, FileErrors::Describe(out));
        return false;
    }
    try {
        if (mode == Mode::Append && !copyOld(path, out, error)) {
            out.cancelWriting();
            return false;
        }
        if (!write(out, error)) {
            out.cancelWriting();
            if (error->isEmpty()) *error = failure(path, FileErrors::Describe(out));
            return false;
        }
    } catch (...) {
        out.cancelWriting();
        throw;
    }
    if (!out.commit()) {
        *error = failure(path, FileErrors::Describe(out));
        return false;
    }
    return true;
}

} // namespace ReportFile

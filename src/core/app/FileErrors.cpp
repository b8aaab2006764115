/*
 * Translates system error numbers into Spanish phrases. The overload for a file works backwards:
 * it matches the file's error text against the texts of known numbers, then against messages of Qt
 * itself, and hands the number found to the first overload. Text that matches nothing is returned
 * as it is.
 */
#include "app/FileErrors.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <cerrno>
#include <cstring>

namespace {
// The numbers the reverse lookup tries. A case added to the switch below must also be listed here,
// or a file error of that kind keeps the system's wording.
constexpr int kKnown[] = {ENOSPC,
#ifdef EDQUOT // no disk quotas on Windows
                          EDQUOT,
#endif
                          EACCES, EPERM, EROFS, EIO, EPIPE, ENOENT, EISDIR, ENOTDIR, EFBIG};
} // namespace

namespace FileErrors {

QString Describe(int errorNumber)
{
    switch (errorNumber) {
    case ENOSPC: return QStringLiteral("el disco está lleno");
#ifdef EDQUOT
    case EDQUOT: return QStringLiteral("se agotó la cuota de disco del usuario");
#endif
    case EACCES:
    case EPERM: return QStringLiteral("permiso denegado");
    case EROFS: return QStringLiteral("el disco es de sólo lectura");
    case EIO: return QStringLiteral("error de lectura o escritura en el disco");
    case EPIPE: return QStringLiteral("quien leía la salida la cerró");
    case ENOENT: return QStringLiteral("no existe");
    case EISDIR: return QStringLiteral("es una carpeta");
    case ENOTDIR: return QStringLiteral("una parte del camino no es una carpeta");
    case EFBIG: return QStringLiteral("el archivo superó el tamaño máximo");
    default: return QString::fromLocal8Bit(std::strerror(errorNumber));
    }
}

QString Describe(const QFileDevice& file)
{
    // Qt keeps only the system's text of the error; find the number it came from.
    const QString text = file.errorString();
    for (int e : kKnown)
        if (text == qt_error_string(e)) return Describe(e);
    // Qt's own words for what it finds before asking the system.
    const auto qt = [&](const char* context, const char* words) {
        // The message may be translated or still in its English source form, depending on the
        // installed translators, so both are compared.
        return text == QCoreApplication::translate(context, words) || text == QLatin1String(words);
    };
    if (qt("QSaveFile", "Filename refers to a directory") || qt("QFSFileEngine", "file to open is a directory"))
        return Describe(EISDIR);
    // This message carries the file name, so the template is filled in before the comparison.
    if (text == QCoreApplication::translate("QSaveFile", "Existing file %1 is not writable").arg(file.fileName()))
        return Describe(EACCES);
    if (qt("QFSFileEngine", "Partial write. Partition full?")) return Describe(ENOSPC);
    return text;
}

} // namespace FileErrors

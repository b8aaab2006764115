#include "app/FileErrors.h"

#include <QFileDevice>

#include <cerrno>
#include <cstring>

namespace {
constexpr int kKnown[] = {ENOSPC, EDQUOT, EACCES, EPERM, EROFS, EIO, EPIPE, ENOENT, EISDIR, ENOTDIR, EFBIG};
} // namespace

namespace FileErrors {

QString Describe(int errorNumber)
{
    switch (errorNumber) {
    case ENOSPC: return QStringLiteral("el disco está lleno");
    case EDQUOT: return QStringLiteral("se agotó la cuota de disco del usuario");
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
    return text;
}

} // namespace FileErrors

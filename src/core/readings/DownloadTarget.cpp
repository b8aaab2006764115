/*
 * Works out where a download is written and checks that it can be. Propose takes folder and name
 * from the registry's current entry, AbsoluteFolder turns a folder into a full path, and Refusal
 * tests the pair. Refusal joins folder and name directly, so the folder must already end with a
 * separator. No state is kept between calls.
 */
#include "readings/DownloadTarget.h"

#include <QDir>
#include <QFileInfo>

#include "app/Ansi.h"
#include "app/OwnFiles.h"
#include "registry/ClsListaRelojes.h"

namespace {

// Clearing bit 0x20 turns an ASCII small letter into its capital, 'y' (0x79) into 'Y' (0x59), so
// `upper` must be given in capitals.
bool startsWithLetters(const QByteArray& text, qsizetype at, const char* upper)
{
    const qsizetype n = qsizetype(qstrlen(upper));
    if (at + n > text.size()) return false;
    for (qsizetype i = 0; i < n; ++i)
        if ((text[at + i] & ~0x20) != upper[i]) return false;
    return true;
}

QByteArray twoDigits(int value) { return QByteArray::number(value % 100).rightJustified(2, '0'); }

} // namespace

QByteArray DownloadTarget::FileNameFromPattern(const QByteArray& pattern, const QDate& date)
{
    QByteArray out;
    for (qsizetype i = 0; i < pattern.size();) {
        // YYYY is tested before YY, or a four-letter year would come out as two digits twice. For
        // day 7 of month 3 of 2031, "RYYMMDD" gives "R310307".
        if (startsWithLetters(pattern, i, "YYYY")) {
            out += QByteArray::number(date.year()).rightJustified(4, '0');
            i += 4;
        } else if (startsWithLetters(pattern, i, "YY")) {
            out += twoDigits(date.year());
            i += 2;
        } else if (startsWithLetters(pattern, i, "MM")) {
            out += twoDigits(date.month());
            i += 2;
        } else if (startsWithLetters(pattern, i, "DD")) {
            out += twoDigits(date.day());
            i += 2;
        } else {
            out += pattern[i];
            ++i;
        }
    }
    return out;
}

DownloadTarget DownloadTarget::Propose(const ClsListaRelojes& registry, const QDateTime& now)
{
    DownloadTarget target;
    target.Folder = Ansi::ToUnicode(registry.m_Path.trimmed());
    // The extension is added only to dated names; a fixed name is used exactly as stored.
    if (registry.m_ArchivoFecha == 1)
        target.Name = FileNameFromPattern(registry.M_Archivo, now.date()) + ".txt";
    else
        target.Name = registry.M_Archivo;
    return target;
}

QString DownloadTarget::AbsoluteFolder(const QString& text, const QString& base)
{
    QString f = text.trimmed();
    if (f.isEmpty()) return base;
    f = QDir::fromNativeSeparators(f);
    if (QDir::isRelativePath(f)) {
        const QString b = QDir::fromNativeSeparators(base);
        // With base "/srv/q", the text "in" becomes "/srv/q/in", and the last line adds the
        // closing separator after the path is resolved.
        f = b.endsWith(QLatin1Char('/')) ? b + f : b + QLatin1Char('/') + f;
    }
    f = OwnFiles::Resolve(f);
    return f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/');
}

QString DownloadTarget::Refusal(const QString& folder, const QByteArray& name, const QString& startFolder)
{
    if (name.trimmed().isEmpty()) return QStringLiteral("El nombre del archivo no puede quedar vacio");
    const QFileInfo dir(folder);
    if (!dir.isDir())
        return QStringLiteral("La carpeta de destino no existe: %1").arg(QDir::toNativeSeparators(folder));
    const QString text = Ansi::ToUnicode(name);
    if (QString refusal = OwnFiles::RefusalToDownload(folder, text, startFolder); !refusal.isEmpty())
        return refusal;
    const QFileInfo file(folder + text);
    // An existing file needs its own write permission, while a new one needs that of the folder.
    if (file.exists() ? !file.isWritable() : !dir.isWritable())
        return QStringLiteral("No se puede escribir en %1").arg(QDir::toNativeSeparators(file.filePath()));
    return {};
}

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class ClsListaRelojes;

// Where a download of the selected collector goes unless the operator says otherwise:
// the folder and file of its registry entry, or a file per day named by a date pattern.
struct DownloadTarget
{
    QString Folder;    // as stored, spaces removed at both ends; may be empty
    QByteArray Name;   // the file name (Windows-1252 bytes)

    // The proposal for the registry's current entry at the moment `now`.
    static DownloadTarget Propose(const ClsListaRelojes& registry, const QDateTime& now);

    // A file-name date pattern filled in: "YYYY" the year, "YY" its last two digits, "MM"
    // the month and "DD" the day, letters in any case, every other character as it stands.
    // A folder as typed or stored, made absolute: relative ones count from `base`, an empty
    // one is `base`. An existing folder is given by its real path, followed as the system
    // follows it (links first, then ".."); the files of a download are checked and written
    // there. The result ends with a separator.
    static QString AbsoluteFolder(const QString& text, const QString& base);

    static QByteArray FileNameFromPattern(const QByteArray& pattern, const QDate& date);

    // Why a download cannot write file `name` in `folder` (absolute, ending with a separator):
    // no name, no such folder, a file of the program's own in `startFolder`, or no permission
    // to write it. Empty when it can.
    static QString Refusal(const QString& folder, const QByteArray& name, const QString& startFolder);
};

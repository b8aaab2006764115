#pragma once

#include <QString>
#include <QtGlobal>

// How a file looks on disk, taken without opening it (stat): whether it is there, its size
// and its times. A store file that another program rewrote or replaced gets another stamp.
class FileStamp
{
public:
    FileStamp() = default;
    static FileStamp Of(const QString& path);

    bool operator==(const FileStamp& other) const = default;

private:
    bool m_exists = false;
    qint64 m_size = -1;
    qint64 m_modified = 0; // ms since the epoch
    qint64 m_changed = 0;  // the file's status change (a rename over it), ms since the epoch
};

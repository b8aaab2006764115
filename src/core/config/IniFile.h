#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A small INI reader and writer. Values are kept byte for byte (no escapes are read,
// "dd\/mm\/YYYY" stays as written); section and key names match without regard to case,
// and spaces around names and values are not part of them. Lines it does not
// understand, comments and unknown sections survive a save untouched.
class IniFile
{
public:
    // Reads the file; a missing or unreadable file gives an empty document and false, and so
    // does a read that fails part way.
    bool Load(const QString& path);
    // Reads a file that is to be changed and saved: a missing file gives an empty document; one
    // that is there but cannot be read whole gives false and the reason, since saving what
    // was read would drop what was not.
    bool LoadForChange(const QString& path, QString* error);
    // Writes the document in one step (a temporary file renamed over the old one).
    bool Save(const QString& path, QString* error = nullptr) const;

    void SetText(const QByteArray& text);
    QByteArray Text() const;

    bool Has(const QByteArray& section, const QByteArray& key) const;
    QByteArray ReadValue(const QByteArray& section, const QByteArray& key, const QByteArray& def) const;
    void WriteValue(const QByteArray& section, const QByteArray& key, const QByteArray& value);
    // Drops the key's line; false when the section has no such key.
    bool RemoveKey(const QByteArray& section, const QByteArray& key);
    // Every key=value of a section, in file order.
    QList<QPair<QByteArray, QByteArray>> Section(const QByteArray& section) const;

private:
    struct Line
    {
        QByteArray raw;     // the line as read, without its line end
        QByteArray section; // section header: its name; otherwise empty
        QByteArray key;     // key line: its key; otherwise empty
        QByteArray value;
    };
    qsizetype findKey(const QByteArray& section, const QByteArray& key) const;
    QList<Line> m_lines;
    bool m_bom = false; // the text began with a UTF-8 byte-order mark
};

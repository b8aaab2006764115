/*
 * Keeps an INI document as a list of lines, each with its raw text and, where it has them, the
 * section or key and value found in it. Lookups walk the list and track the current section;
 * changes replace, insert or remove single lines, and the text is rebuilt from the raw parts,
 * which is how comments and unknown lines survive. Changing a file takes LoadForChange, then the
 * edits, then Save.
 */
#include "config/IniFile.h"

#include "app/IoError.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
bool sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
} // namespace

bool IniFile::Load(const QString& path)
{
    QByteArray text;
    const bool read = IoError::ReadWhole(path, &text, nullptr);
    // Runs after a failed read too, so no lines of an earlier document remain.
    SetText(text);
    return read;
}

bool IniFile::LoadForChange(const QString& path, QString* error)
{
    QByteArray text;
    QString why;
    // Existence is asked only once the read has failed: a file not there yet is a valid empty
    // start, and Save will create it.
    if (!IoError::ReadWhole(path, &text, &why) && QFileInfo::exists(path)) {
        if (error) *error = why;
        return false;
    }
    SetText(text);
    return true;
}

void IniFile::SetText(const QByteArray& text)
{
    m_lines.clear();
    // Many Windows editors put a UTF-8 byte-order mark in front of the first section; it is
    // no part of the section name, and it is written back as it came.
    static const QByteArray kBom("\xEF\xBB\xBF");
    m_bom = text.startsWith(kBom);
    const QList<QByteArray> raws = (m_bom ? text.mid(kBom.size()) : text).split('\n');
    for (qsizetype i = 0; i < raws.size(); ++i) {
        QByteArray raw = raws[i];
        // "a\n" splits into "a" and an empty piece; keeping that piece would add a blank line at
        // each save.
        if (i == raws.size() - 1 && raw.isEmpty()) break; // text ended with a line end
        // Text ends each line with CR LF, so a CR kept here would be doubled. A file with bare LF
        // ends is saved with CR LF.
        if (raw.endsWith('\r')) raw.chop(1);
        Line line{raw, {}, {}, {}};
        const QByteArray t = raw.trimmed();
        if (t.startsWith('[')) {
            const qsizetype close = t.indexOf(']');
            if (close > 0) line.section = t.mid(1, close - 1).trimmed();
        } else if (!t.startsWith(';') && !t.startsWith('#')) {
            // The first "=" divides, so "A=b=c" has key A and value "b=c". A line that begins with
            // "=" gets no key and is kept as raw text.
            const qsizetype eq = raw.indexOf('=');
            if (eq > 0) {
                line.key = raw.left(eq).trimmed();
                line.value = raw.mid(eq + 1).trimmed();
            }
        }
        m_lines.append(line);
    }
}

QByteArray IniFile::Text() const
{
    QByteArray out = m_bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    for (const Line& l : m_lines) {
        out += l.raw;
        out += "\r\n";
    }
    return out;
}

bool IniFile::Save(const QString& path, QString* error) const
{
    QSaveFile f(path);
    // The old file is replaced only by commit; a failure before that leaves it as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(Text()) < 0 || !f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

// The first match wins. A section that appears twice is searched in both places.
qsizetype IniFile::findKey(const QByteArray& section, const QByteArray& key) const
{
    bool inSection = false;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line& l = m_lines[i];
        if (!l.section.isEmpty()) {
            inSection = sameName(l.section, section);
        } else if (inSection && !l.key.isEmpty() && sameName(l.key, key)) {
            return i;
        }
    }
    return -1;
}

bool IniFile::Has(const QByteArray& section, const QByteArray& key) const { return findKey(section, key) >= 0; }

QByteArray IniFile::ReadValue(const QByteArray& section, const QByteArray& key, const QByteArray& def) const
{
    const qsizetype i = findKey(section, key);
    return i < 0 ? def : m_lines[i].value;
}

void IniFile::WriteValue(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    // The line is built anew, so the caller's spelling of the key replaces the file's, along with
    // any spaces around "=".
    const Line line{key + '=' + value, {}, key, value};
    const qsizetype i = findKey(section, key);
    if (i >= 0) {
        m_lines[i] = line;
        return;
    }
    // Append after the last key line of the section, or add the section at the end.
    qsizetype insertAt = -1;
    bool inSection = false;
    for (qsizetype j = 0; j < m_lines.size(); ++j) {
        const Line& l = m_lines[j];
        if (!l.section.isEmpty()) {
            inSection = sameName(l.section, section);
            // The header itself counts as a place, so a section without keys gets its first one
            // right below it.
            if (inSection) insertAt = j + 1;
        } else if (inSection && !l.raw.trimmed().isEmpty()) {
            // Comments move the place on but blank lines do not: with [A], x=1, a blank line and
            // [B], the new key lands right after x=1 and the gap before [B] stays.
            insertAt = j + 1;
        }
    }
    if (insertAt < 0) {
        // Sets the new section apart with one blank line, unless the document is empty or already
        // ends in one.
        if (!m_lines.isEmpty() && !m_lines.last().raw.trimmed().isEmpty()) m_lines.append(Line{});
        m_lines.append(Line{'[' + section + ']', section, {}, {}});
        m_lines.append(line);
    } else {
        m_lines.insert(insertAt, line);
    }
}

bool IniFile::RemoveKey(const QByteArray& section, const QByteArray& key)
{
    // Takes out the first match only; a repeated key needs one call for each of its lines.
    const qsizetype i = findKey(section, key);
    if (i < 0) return false;
    m_lines.removeAt(i);
    return true;
}

QList<QPair<QByteArray, QByteArray>> IniFile::Section(const QByteArray& section) const
{
    QList<QPair<QByteArray, QByteArray>> out;
    bool inSection = false;
    for (const Line& l : m_lines) {
        if (!l.section.isEmpty())
            inSection = sameName(l.section, section);
        else if (inSection && !l.key.isEmpty())
            out.append({l.key, l.value});
    }
    return out;
}

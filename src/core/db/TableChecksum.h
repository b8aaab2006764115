#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocale>
#include <QVariant>
#include <QtGlobal>

// A digest of a table's rows as the database hands them back, the same whichever engine holds
// them: rows are added in a fixed order (the row id's), each value in a canonical form that
// carries its kind and its length, so that NULL and an empty text, the number 5 and the text
// "5", or a value moved across a column boundary never give the same digest.
//   NULL      'N'
//   integer   'I' decimal digits ';'
//   real      'R' shortest text that reads back as the same double ';'
//   text      'T' length of its UTF-8 ':' its UTF-8 (a byte n read as character n stays n)
//   bytes     'B' length ':' the bytes
// Each row starts with 'R' and its number of values, so rows cannot shift into each other.
class TableChecksum
{
public:
    TableChecksum();

    void AddRow(const QVariantList& values);
    qint64 Rows() const { return m_rows; }
    // The SHA-256 of every row added so far, in hexadecimal.
    QByteArray Hex() const;

    // One value in its canonical form (what the digest is fed).
    static QByteArray Canonical(const QVariant& value);

private:
    static void append(QByteArray& out, const QVariant& value);

    QCryptographicHash m_hash;
    QByteArray m_row; // the row being fed, kept to spare an allocation per row
    qint64 m_rows = 0;
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Tag numbers to enable or suspend on a collector: one typed by the operator, or the list
// of a suspension file (*.sus: items separated by line ends or commas, quotes allowed).
namespace SuspensionFile {

// A tag number in the collector's notation: hexadecimal when `tipoNumero` is 2, decimal
// otherwise. Only whole numbers from 0 to 2147483647 are tag numbers.
bool ParseNumber(const QByteArray& text, qint16 tipoNumero, quint32* value);

// How a tag number travels to the collector: decimal, at least five digits.
QByteArray WireForm(quint32 value);

// What a suspension file holds, item by item.
struct Item
{
    int line = 0;    // 1-based line of the file
    QByteArray text; // the item without quotes and surrounding spaces
};
enum class SkipReason { TooShort, NotANumber };
struct Skipped
{
    Item item;
    SkipReason reason;
};
struct Contents
{
    QList<Item> tags;            // the items to send, in file order
    QList<QByteArray> wireForms; // their wire forms, position by position
    QList<Skipped> skipped;      // items that are not sent (empty items are not counted)
};
Contents Examine(const QByteArray& bytes, qint16 tipoNumero);
// Why an item is not sent, as the operator reads it.
QString ReasonText(SkipReason reason, qint16 tipoNumero);

// The file's items that are tag numbers, in wire form and in file order: items of two
// characters or fewer, and items that are not numbers, are skipped. False (with `error`)
// when the file cannot be read.
bool Read(const QString& path, qint16 tipoNumero, QList<QByteArray>* wireForms, QString* error);

// The same for the bytes of such a file.
QList<QByteArray> Parse(const QByteArray& bytes, qint16 tipoNumero);

} // namespace SuspensionFile

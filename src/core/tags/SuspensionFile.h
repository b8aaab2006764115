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

// The file's items that are tag numbers, in wire form and in file order: items of two
// characters or fewer, and items that are not numbers, are skipped. False (with `error`)
// when the file cannot be read.
bool Read(const QString& path, qint16 tipoNumero, QList<QByteArray>* wireForms, QString* error);

// The same for the bytes of such a file.
QList<QByteArray> Parse(const QByteArray& bytes, qint16 tipoNumero);

} // namespace SuspensionFile

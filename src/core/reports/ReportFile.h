#pragma once

#include <QString>

#include <functional>

class QIODevice;

// A report file is written whole or not at all: the new content goes to a temporary file
// beside it that takes the file's place only when every byte went through and reached the
// disk, so a failure (a full disk, a query that breaks off) leaves the old file as it was and
// no temporary file behind. The path is followed as the system follows it (see
// OwnFiles::Resolve): the temporary file is made in the real folder of the file and renamed
// there over the name, a link at the name being followed to the file it points at.
namespace ReportFile {

enum class Mode { Replace, Append };

// What every face tells when a listing to be saved holds nothing (the report's rows, the
// worked hours' persons): the file is not written, and quento-cli ends with status 4.
QString NothingToSaveText();

// `write` puts the content on the device; it returns false (with `error` set) or raises to
// give up. A write to the device that does not go through makes the whole save fail, also
// when `write` does not look at what the device answered. Returns false with the reason in
// `error` when nothing was written.
bool Write(const QString& path, Mode mode, const std::function<bool(QIODevice&, QString* error)>& write,
           QString* error);

} // namespace ReportFile

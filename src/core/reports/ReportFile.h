#pragma once

#include <QString>

#include <functional>

class QIODevice;

// A report file is written whole or not at all: the new content goes to a temporary file
// beside it that takes the file's place only when every byte went through, so a failure
// (a full disk, a query that breaks off) leaves the old file as it was.
namespace ReportFile {

enum class Mode { Replace, Append };

// `write` puts the content on the device; it returns false (with `error` set) or raises to
// give up. Returns false with the reason in `error` when nothing was written.
bool Write(const QString& path, Mode mode, const std::function<bool(QIODevice&, QString* error)>& write,
           QString* error);

} // namespace ReportFile

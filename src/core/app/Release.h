#pragma once

#include <QByteArray>
#include <QString>

// Process-wide start-up state and the date helper of the entry module.
namespace Release {

// The start-up folder: every file of the program is looked up in it. Ends with the
// native separator.
const QString& StartFolder();
void SetStartFolder(const QString& folder);
// The folder text as start-up makes it from a current directory: spaces trimmed and one
// native separator appended when missing.
QString MakeStartFolder(const QString& currentDir);

// Whether month and day (digit texts, no year) form a real date in the year they most
// likely belong to: last year when the month is later than the current one.
bool IsValidMonthDay(const QByteArray& month, const QByteArray& day);

} // namespace Release

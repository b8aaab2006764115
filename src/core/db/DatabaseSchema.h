#pragma once

#include <QString>
#include <QStringList>

class DatabaseConnection;

namespace DatabaseSchema {

// The texts that create a new quento.qdf, in the order they run.
const QStringList& CreationTexts();
// Runs the creation texts on an open, empty database.
void Create(DatabaseConnection& connection);
// Whether the database file exists (start-up asks before creating it).
bool FileExists(const QString& path);

} // namespace DatabaseSchema

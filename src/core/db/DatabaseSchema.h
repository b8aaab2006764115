#pragma once

#include <QString>
#include <QStringList>

class DatabaseConnection;

namespace DatabaseSchema {

// The texts that create a new quento.qdf, in the order they run.
const QStringList& CreationTexts();
// Runs the creation texts on an open, empty database; on a server, in one transaction, so a
// failure leaves no half-made schema behind.
void Create(DatabaseConnection& connection);
// Whether the database file exists (start-up asks before creating it).
bool FileExists(const QString& path);
// Whether an open database holds any of the program's tables.
bool HasOwnTables(DatabaseConnection& connection);

// A table or index text written for SQLite, as a PostgreSQL server takes it with the same
// meaning: texts of any length (SQLite keeps a declared VARCHAR(n) whole), 64-bit integers,
// byte-order comparison as SQLite's, and the row id SQLite gives every table as a column
// "rowid" of its own. Any other text comes back unchanged.
QString ServerText(const QString& sqliteText);

} // namespace DatabaseSchema

/*
 * Copies the tables of a folder's SQLite file to a PostgreSQL server, then points the folder's
 * settings at that server. Run holds the file's write lock and one server transaction while each
 * table is copied, read back and compared by row count and checksum; the settings change only
 * after the commit. When the server already holds a matching copy, finishedCopy adds just the
 * later audit rows. Failures travel as DatabaseError to Run, which rolls both sides back. The flag
 * m_serverTransaction, shared with RollbackOnThrow, tells whether a server transaction is still
 * there to end.
 */
#include "session/DatabaseMigration.h"

#include "config/ClsCfgFile.h"
#include "config/IniFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"
#include "db/TableChecksum.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <exception>

namespace {

const QString kFile = QStringLiteral("quento.qdf");
const QString kSettings = QStringLiteral("quento.ini");
// What a server holding no initial password table yet is given to keep the folder's one.
const QString kInitialPasswordTable = QStringLiteral("ins");

// A name written into the statements as it is: letters, digits and underscores, as every
// table and column of the program is named. Anything else is refused rather than quoted, since
// the server would fold a quoted name differently from the file's catalogue texts.
bool plainName(const QString& name)
{
    // A digit may not come first: lecturas_2 passes, while 2lecturas, or a name with a space or an
    // accent, does not.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return plain.match(name).hasMatch();
}

// Queries made on this handle run on the connection's own session, so they belong to whatever
// transaction it has open. The false argument keeps Qt from opening a closed connection by itself.
QSqlDatabase handle(const DatabaseConnection& connection)
{
    connection.RequireOpen();
    return QSqlDatabase::database(connection.ConnectionName(), false);
}

[[noreturn]] void raise(const QSqlQuery& q, DatabaseEngine engine, const QString& what)
{
    // The text becomes "what: why", or just "what" when the driver's error has no description.
    const QString why = DatabaseError::Describe(q.lastError(), engine);
    throw DatabaseError(why.isEmpty() ? what : what + QStringLiteral(": ") + why);
}

// The values of the current row, in the order of the statement's columns.
QVariantList rowValues(const QSqlQuery& q, int columns)
{
    QVariantList values;
    values.reserve(columns);
    for (int i = 0; i < columns; ++i) values << q.value(i);
    return values;
}

// The text of a server array of one column's values: {"a","b",NULL}. Every value is quoted
// (numbers too: the server reads them by the array's type), with backslash and double quote
// escaped; NULL stays NULL.
class ArrayText
{
public:
    // Appends one value to the array text. An empty m_text marks a new array, so the first value
    // opens the brace and later ones are set off by a comma.
    void Add(const QVariant& value)
    {
        m_text += m_text.isEmpty() ? QLatin1Char('{') : QLatin1Char(',');
        // NULL must stay outside quotes: PostgreSQL reads a quoted "NULL" in an array as the
        // four-letter text.
        if (value.isNull()) {
            m_text += QLatin1String("NULL");
            return;
        }
        QString item;
        switch (value.metaType().id()) {
        // The shortest form that reads back as the same number is used, so 0.1 travels as 0.1 and
        // no digits are lost that the checksum would miss later.
        case QMetaType::Double:
        case QMetaType::Float: item = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest); break;
        // This is the hex form of bytea. Its backslash is doubled by the loop below, so the bytes
        // 01 ff end up in the array as "\\x01ff".
        case QMetaType::QByteArray: item = QStringLiteral("\\x") + QString::fromLatin1(value.toByteArray().toHex()); break;
        default: item = value.toString(); break;
        }
        m_text += QLatin1Char('"');
        const QChar* chars = item.constData();
        // Stretches without special characters are appended whole. At a character to escape, the
        // stretch before it and a backslash go out, and `from` stays on the character so that it
        // opens the next stretch. For a"b that gives a, then the backslash, then "b.
        qsizetype from = 0;
        for (qsizetype i = 0; i < item.size(); ++i) {
            if (chars[i] != QLatin1Char('\\') && chars[i] != QLatin1Char('"')) continue;
            m_text.append(chars + from, i - from);
            m_text += QLatin1Char('\\');
            from = i;
        }
        m_text.append(chars + from, item.size() - from);
        m_text += QLatin1Char('"');
    }
    // The array so far; the next Add starts a new one.
    QString Finish()
    {
        QString text = m_text.isEmpty() ? QStringLiteral("{") : std::move(m_text);
        text += QLatin1Char('}');
        // A moved-from string has no guaranteed content, and Add relies on an empty one to open
        // the next array.
        m_text.clear();
        return text;
    }

private:
    QString m_text;
};

// Column name -> type, as the server declares the table's columns ("bigint", "text", ...).
QHash<QString, QString> serverTypes(DatabaseConnection& db, const QString& table)
{
    QSqlQuery q(handle(db));
    // Positive attribute numbers leave out the system columns, and dropped columns stay in the
    // catalogue until filtered. The type comes back in a form that can be written into a cast, as
    // copyTable does.
    q.prepare(QStringLiteral("SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_catalog.pg_attribute a "
                             "WHERE a.attrelid = ?::regclass AND a.attnum > 0 AND NOT a.attisdropped"));
    // PostgreSQL folds unquoted names to lower case. The keys of the result are therefore lower
    // case as well, and copyTable lowers its column names before looking them up.
    q.addBindValue(table.toLower());
    if (!q.exec()) raise(q, db.Kind(), QStringLiteral("No se pudieron leer las columnas de la tabla %1 en el servidor").arg(table));
    QHash<QString, QString> types;
    while (q.next()) types.insert(q.value(0).toString(), q.value(1).toString());
    return types;
}

// Declared after a server's prepared statements, it ends the failed transaction before they
// are freed: a server refuses to free them inside a failed transaction, and Qt would say so
// on the operator's terminal.
class RollbackOnThrow
{
public:
    // Remembers how many exceptions are in flight now, so the destructor can tell a throw made
    // during its own lifetime from one that was already under way.
    RollbackOnThrow(DatabaseConnection& db, bool* inTransaction)
        : m_db(db), m_inTransaction(inTransaction), m_exceptions(std::uncaught_exceptions())
    {
    }
    ~RollbackOnThrow()
    {
        // Leaving the scope normally does nothing. After a throw the flag is cleared along with
        // the rollback, so whoever catches the exception does not roll back a second time.
        if (std::uncaught_exceptions() <= m_exceptions || !*m_inTransaction) return;
        m_db.Rollback();
        *m_inTransaction = false;
    }
    RollbackOnThrow(const RollbackOnThrow&) = delete;
    RollbackOnThrow& operator=(const RollbackOnThrow&) = delete;

private:
    DatabaseConnection& m_db;
    // Points at the owner's flag rather than a copy, so that the catching code sees the
    // transaction has ended.
    bool* m_inTransaction;
    int m_exceptions;
};

// The rows of the table, or only those up to row id `upTo` when it is not negative.
qint64 countRows(DatabaseConnection& db, const QString& table, qint64 upTo = -1)
{
    QSqlQuery q(handle(db));
    // Zero is a real limit, not "no limit": it is what an empty trail on the server yields, and
    // rows with positive ids are then left out of the count.
    const QString where = upTo < 0 ? QString() : QStringLiteral(" WHERE rowid <= %1").arg(upTo);
    // The table name goes into the text unquoted, which is why sourceTables lets only plain names
    // through.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM %1%2").arg(table, where)) || !q.next())
        raise(q, db.Kind(), QStringLiteral("No se pudieron contar las filas"));
    return q.value(0).toLongLong();
}

} // namespace

// The folder is joined to the file names as it stands, so it must end with a separator.
DatabaseMigration::DatabaseMigration(const QString& startFolder) : m_folder(startFolder) {}

// The names are in lower case because tablesWithRows and dropTables compare lowered names against
// this list. It is used in addition to the file's tables, so a program table left on the server is
// noticed even if the file has none of that name.
const QStringList& DatabaseMigration::OwnTables()
{
    static const QStringList tables = {QStringLiteral("ver"), QStringLiteral("aud"),    QStringLiteral("usu"),
                                       QStringLiteral("reg"), QStringLiteral("dsc"),    QStringLiteral("usuint"),
                                       kInitialPasswordTable};
    return tables;
}

DatabaseMigration::Outcome DatabaseMigration::fail(const QString& why)
{
    m_error = why;
    return Outcome::Failed;
}

// Describes each table of the file in order of creation: its own text, its columns and the texts
// of its indexes. Run copies in this same order.
QList<DatabaseMigration::SourceTable> DatabaseMigration::sourceTables(DatabaseConnection& source)
{
    QList<SourceTable> tables;
    // In LIKE a bare underscore stands for any one character. Without the escape a table named
    // sqlitedata would be left out of the copy unnoticed.
    QSqlQuery q(handle(source));
    // The engine's own tables (sqlite_sequence, sqlite_stat1) are not data of the program.
    if (!q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                               "'sqlite\\_%' ESCAPE '\\' ORDER BY rowid")))
        raise(q, source.Kind(), QStringLiteral("No se pudo leer la lista de tablas de %1").arg(kFile));
    while (q.next()) {
        SourceTable t;
        t.Name = q.value(0).toString();
        t.CreateText = q.value(1).toString();
        if (!plainName(t.Name))
            throw DatabaseError(QStringLiteral("la tabla \"%1\" de %2 tiene un nombre que no se puede copiar al servidor")
                                    .arg(t.Name, kFile));
        tables << t;
    }
    for (SourceTable& t : tables) {
        QSqlQuery columns(handle(source));
        if (!columns.exec(QStringLiteral("PRAGMA table_info(%1)").arg(t.Name)))
            raise(columns, source.Kind(), QStringLiteral("No se pudieron leer las columnas de la tabla %1").arg(t.Name));
        while (columns.next()) {
            const QString column = columns.value(QStringLiteral("name")).toString();
            // A column called rowid would hide the engine's row id in the selects and appear twice
            // in the insert's column list, so it is refused too.
            if (!plainName(column) || column.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0)
                throw DatabaseError(QStringLiteral("la columna \"%1\" de la tabla %2 tiene un nombre que no se puede "
                                                   "copiar al servidor")
                                        .arg(column, t.Name));
            t.Columns << column;
        }
        // Indexes the engine makes by itself (a primary key's) have no text: the table's own
        // text makes them on the server too.
        QSqlQuery indexes(handle(source));
        indexes.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE type='index' AND tbl_name=? AND sql IS "
                                       "NOT NULL ORDER BY rowid"));
        indexes.addBindValue(t.Name);
        if (!indexes.exec())
            raise(indexes, source.Kind(), QStringLiteral("No se pudieron leer los índices de la tabla %1").arg(t.Name));
        while (indexes.next()) t.IndexTexts << indexes.value(0).toString();
    }
    return tables;
}

QStringList DatabaseMigration::tablesWithRows(DatabaseConnection& destination, const QList<SourceTable>& tables)
{
    // Both lists are merged in lower case without repeats, so each table is looked at once
    // whichever list it came from.
    QStringList names = OwnTables();
    for (const SourceTable& t : tables)
        if (!names.contains(t.Name.toLower())) names << t.Name.toLower();
    QStringList withRows;
    for (const QString& name : names) {
        // Selecting from a missing table would be an error, and in PostgreSQL an error makes the
        // rest of the transaction unusable.
        if (!destination.TableExists(name)) continue;
        QSqlQuery q(handle(destination));
        // EXISTS can stop at the first row, so large tables are not counted just to learn whether
        // they are empty.
        if (!q.exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(name)) || !q.next())
            raise(q, destination.Kind(), QStringLiteral("No se pudo leer la tabla %1 del servidor").arg(name));
        if (q.value(0).toBool()) withRows << name;
    }
    return withRows;
}

// Drops the same set of names that tablesWithRows examines. PostgreSQL undoes a DROP TABLE with
// its transaction, so a later failure brings back the tables and their rows.
void DatabaseMigration::dropTables(DatabaseConnection& destination, const QList<SourceTable>& tables)
{
    QStringList names = OwnTables();
    for (const SourceTable& t : tables)
        if (!names.contains(t.Name.toLower())) names << t.Name.toLower();
    for (const QString& name : names)
        if (destination.TableExists(name)) destination.Execute(QStringLiteral("DROP TABLE %1").arg(name));
}

// With `after` negative, creates the table, copies all its rows and then builds its indexes.
// Otherwise it appends to an existing table only the rows whose id is above `after`. The returned
// count and checksum cover what this call read from the file; the caller compares them with what
// verifyTable reads back.
DatabaseMigration::TableResult DatabaseMigration::copyTable(DatabaseConnection& source,
                                                            DatabaseConnection& destination, const SourceTable& table,
                                                            qint64 after)
{
    // The connection turns the file's text into the server's (types, byte-order texts, the row id).
    if (after < 0) destination.Execute(table.CreateText);

    // Row ids are copied as an ordinary first column, so each row keeps its number on the server.
    // verifyTable selects in the same column order, without which equal tables would give
    // different checksums.
    const QStringList names = QStringList{QStringLiteral("rowid")} + table.Columns;
    const QString columns = names.join(QLatin1Char(','));
    const int width = int(names.size());
    // Each column of a batch is one array parameter, of the column's type on the server: the
    // statement stays the same for every batch, and the server reads arrays far faster than
    // a statement of thousands of parameters.
    const QHash<QString, QString> types = serverTypes(destination, table.Name);
    QStringList arrays;
    for (const QString& name : names) {
        const QString type = types.value(name.toLower());
        if (type.isEmpty())
            throw DatabaseError(QStringLiteral("la columna %1 no quedó en la tabla del servidor").arg(name));
        arrays << QStringLiteral("?::%1[]").arg(type);
    }
    // Given several arrays, unnest pairs them by position: {"1","2"} with {"a","b"} gives the rows
    // (1,a) and (2,b). Each array therefore needs one entry per row, nulls included.
    const QString insert = QStringLiteral("INSERT INTO %1(%2) SELECT * FROM unnest(%3)")
                               .arg(table.Name, columns, arrays.join(QLatin1Char(',')));

    QSqlQuery read(handle(source));
    // Forward-only reading lets Qt drop rows already passed instead of caching the whole table.
    read.setForwardOnly(true);
    const QString from = after < 0 ? QString() : QStringLiteral(" WHERE rowid > %1").arg(after);
    if (!read.exec(QStringLiteral("SELECT %1 FROM %2%3 ORDER BY rowid").arg(columns, table.Name, from)))
        raise(read, source.Kind(), QStringLiteral("No se pudo leer la tabla %1 de %2").arg(table.Name, kFile));

    QSqlQuery write(handle(destination));
    const RollbackOnThrow rollback(destination, &m_serverTransaction);
    if (!write.prepare(insert))
        raise(write, destination.Kind(), QStringLiteral("No se pudo preparar la copia de la tabla %1").arg(table.Name));
    // One array text per column, each holding at most m_batchRows values before it is sent.
    QList<ArrayText> pending(width);
    int pendingRows = 0;
    // Binding takes each array's text and leaves it empty for the next batch. With nothing pending
    // it returns at once, so the call after the loop also suits an empty table or a last batch
    // that was exactly full.
    const auto send = [&] {
        if (pendingRows == 0) return;
        for (int c = 0; c < width; ++c) write.bindValue(c, pending[c].Finish());
        if (!write.exec()) raise(write, destination.Kind(), QStringLiteral("El servidor no aceptó las filas"));
        pendingRows = 0;
    };

    TableChecksum sum;
    while (read.next()) {
        const QVariantList row = rowValues(read, width);
        // Looking at each text here lets the message name the row by its id, which is column 0;
        // the server could only turn down the batch as a whole.
        for (const QVariant& v : row)
            if (!v.isNull() && v.metaType().id() == QMetaType::QString && v.toString().contains(QChar(0)))
                throw DatabaseError(QStringLiteral("la fila %1 tiene un texto con un byte 0, que el servidor de base de "
                                                   "datos no guarda")
                                        .arg(row.value(0).toLongLong()));
        // The sum is taken from the values as the file gave them, before they become array text.
        // Any change made by that conversion or by the server then shows when the rows are read
        // back.
        sum.AddRow(row);
        for (int c = 0; c < width; ++c) pending[c].Add(row[c]);
        // With batches of 1000, a table of 2500 rows goes as 1000 and 1000 from here and 500 from
        // the call after the loop.
        if (++pendingRows == m_batchRows) send();
    }
    // next() answers false at the end and on an error alike. Without this check an interrupted
    // read would pass for a shorter table.
    if (read.lastError().isValid())
        raise(read, source.Kind(), QStringLiteral("No se pudo leer la tabla %1 de %2").arg(table.Name, kFile));
    send();
    // Indexes made once over all the rows cost far less than kept up row by row.
    if (after < 0)
        for (const QString& index : table.IndexTexts) destination.Execute(index);
    // Copied ids are given explicitly and do not advance the sequence. With 120 as the highest id,
    // the next row gets 121 instead of a number already in use. An empty table has no highest id
    // to set.
    if (sum.Rows() > 0) {
        // Rows written later take row ids after the copied ones.
        QSqlQuery q(handle(destination));
        if (!q.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1','rowid'), (SELECT max(rowid) FROM %1))")
                        .arg(table.Name.toLower())))
            raise(q, destination.Kind(), QStringLiteral("No se pudo ajustar el número de fila"));
    }
    // The rows above `after` are the total less those up to it: 130 in the file and 120 up to the
    // limit leave 10 to have been read. The count is a second query, so it also catches a read
    // that ended early.
    const qint64 counted = countRows(source, table.Name) - (after < 0 ? 0 : countRows(source, table.Name, after));
    if (counted != sum.Rows())
        throw DatabaseError(QStringLiteral("%1 filas leídas de %2, que cuenta %3").arg(sum.Rows()).arg(kFile).arg(counted));
    return {table.Name, sum.Rows(), sum.Hex()};
}

// Sums a table on either side: finishedCopy also passes the file's connection here, and compares
// the two results. A non-negative `upTo` leaves out the rows with higher ids.
DatabaseMigration::TableResult DatabaseMigration::verifyTable(DatabaseConnection& destination, const SourceTable& table,
                                                              qint64 upTo)
{
    // Only a server's failed statement ends its transaction; the file's lock stays as it is.
    bool noTransaction = false;
    // For the file the guard below gets a flag that stays false, which turns it off.
    bool* inTransaction = destination.IsServer() ? &m_serverTransaction : &noTransaction;
    const QString unreadable = QStringLiteral("No se pudo leer la tabla %1 %2")
                                   .arg(table.Name, destination.IsServer() ? QStringLiteral("del servidor")
                                                                           : QStringLiteral("de ") + kFile);
    // Read back in pages along the row id, so a table of millions of rows never sits whole in
    // memory; the digest is fed in the same order as from the file.
    const QString columns = QStringLiteral("rowid,") + table.Columns.join(QLatin1Char(','));
    // The extra column is the row id. It comes first, as in copyTable, and also marks where the
    // next page starts.
    const int width = int(table.Columns.size()) + 1;
    constexpr int kPage = 20000;
    TableChecksum sum;
    // The first page has no lower limit instead of starting at 0, because SQLite allows row ids of
    // zero and below.
    bool first = true;
    qint64 last = 0;
    for (;;) {
        QSqlQuery q(handle(destination));
        const RollbackOnThrow rollback(destination, inTransaction);
        q.setForwardOnly(true);
        QStringList conditions;
        // With `upTo` 50000 the first page asks for rowid <= 50000, and the following ones for
        // rowid > ? AND rowid <= 50000.
        if (!first) conditions << QStringLiteral("rowid > ?");
        if (upTo >= 0) conditions << QStringLiteral("rowid <= %1").arg(upTo);
        const QString where = conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
        if (!q.prepare(QStringLiteral("SELECT %1 FROM %2%3 ORDER BY rowid LIMIT %4").arg(columns, table.Name, where).arg(kPage)))
            raise(q, destination.Kind(), unreadable);
        // The first page's text has no placeholder, so there is nothing to bind.
        if (!first) q.addBindValue(last);
        if (!q.exec()) raise(q, destination.Kind(), unreadable);
        int rows = 0;
        while (q.next()) {
            const QVariantList row = rowValues(q, width);
            sum.AddRow(row);
            last = row.value(0).toLongLong();
            ++rows;
        }
        if (q.lastError().isValid())
            raise(q, destination.Kind(), unreadable);
        first = false;
        // Only a page that is not full ends the loop. A table of exactly 40000 rows takes three
        // queries, the last one empty.
        if (rows < kPage) break;
    }
    const qint64 counted = countRows(destination, table.Name, upTo);
    if (counted != sum.Rows())
        throw DatabaseError(QStringLiteral("%1 filas leídas, de %2 que cuenta la tabla %3").arg(sum.Rows()).arg(counted).arg(table.Name));
    return {table.Name, counted, sum.Hex()};
}

// Keeps the initial password hash in a table of its own, with a single row that is read back
// before it counts. The table must not exist yet: Run calls this after dropTables, and only when
// the file brought no such table. Progress is reported here because Run's loop covers just the
// file's tables.
void DatabaseMigration::moveInitialPassword(DatabaseConnection& destination)
{
    destination.Execute(QStringLiteral("CREATE TABLE %1(insclv VARCHAR(255) NOT NULL)").arg(kInitialPasswordTable));
    DatabaseStatement st;
    // Both statements are declared before the guard so that they outlive it: locals are destroyed
    // in reverse order, and the rollback has to come first.
    std::unique_ptr<DatabaseStatement> back;
    const RollbackOnThrow rollback(destination, &m_serverTransaction);
    st.Attach(destination);
    st.Prepare(QStringLiteral("INSERT INTO %1(insclv) VALUES(?)").arg(kInitialPasswordTable));
    st.Bind(1, m_initialPasswordHash, DatabaseStatement::Text);
    st.Step();
    st.Close();
    const QString read = QStringLiteral("SELECT insclv FROM %1").arg(kInitialPasswordTable);
    back = destination.Query(read);
    QList<QByteArray> stored;
    while (back->Step() == 0) stored << back->ColumnText(QStringLiteral("insclv"));
    back->Close();
    // Comparing whole lists also catches a missing row or a second one, not just a different
    // value.
    if (stored != QList<QByteArray>{m_initialPasswordHash})
        throw DatabaseError(QStringLiteral("la clave inicial no quedó igual en el servidor"));
    TableChecksum sum;
    // Only the hash is summed, with no row id. finishedCopy builds its sum the same way, so both
    // report the same checksum.
    sum.AddRow({QString::fromLatin1(m_initialPasswordHash)});
    TableResult result{kInitialPasswordTable, 1, sum.Hex()};
    m_tables << result;
    if (m_progress) {
        m_progress(result, Stage::Copied);
        m_progress(result, Stage::Verified);
    }
}

// Tells whether the server already holds this file's data. Nothing is written there until every
// table has compared equal; then the trail's later rows are added and the trail is checked again
// in full. A database error while tables are being compared becomes a `difference` and false,
// whereas one raised while adding rows goes on to Run.
bool DatabaseMigration::finishedCopy(DatabaseConnection& source, DatabaseConnection& destination,
                                     const QList<SourceTable>& tables, QString* difference)
{
    const QString trailTable = QStringLiteral("aud");
    QStringList names;
    bool hasInitialPasswordTable = false;
    for (const SourceTable& t : tables) {
        names << t.Name.toLower();
        if (t.Name.compare(kInitialPasswordTable, Qt::CaseInsensitive) == 0) hasInitialPasswordTable = true;
    }
    // The initial password went along as a table of its own when the file had none.
    const bool passwordMoved = !hasInitialPasswordTable && !m_initialPasswordHash.isEmpty();
    for (const QString& name : tablesWithRows(destination, tables)) {
        // Rows in a table the file lacks mean the server's data came from elsewhere. The one
        // exception is the initial password table, when this migration would have made it itself.
        if (names.contains(name) || (passwordMoved && name == kInitialPasswordTable)) continue;
        *difference = QStringLiteral("el servidor tiene filas en la tabla %1, que %2 no tiene").arg(name, kFile);
        return false;
    }
    QList<TableResult> found;
    qint64 trailAfter = -1; // the trail's last row on the server
    // Points into `tables`, which is not changed here, so it stays valid for the second loop.
    const SourceTable* trail = nullptr;
    try {
        for (const SourceTable& t : tables) {
            if (!destination.TableExists(t.Name)) {
                *difference = QStringLiteral("falta la tabla %1 en el servidor").arg(t.Name);
                return false;
            }
            const TableResult there = verifyTable(destination, t);
            qint64 upTo = -1;
            if (t.Name.compare(trailTable, Qt::CaseInsensitive) == 0) {
                // Lines were written to the file's trail after the copy: this run's own, at least.
                QSqlQuery q(handle(destination));
                if (!q.exec(QStringLiteral("SELECT coalesce(max(rowid), 0) FROM %1").arg(t.Name)) || !q.next())
                    raise(q, destination.Kind(), QStringLiteral("No se pudo leer la tabla %1 del servidor").arg(t.Name));
                // The file's trail is compared only up to the server's last id. With 120 there and
                // 123 in the file, rows up to 120 must match, and 121 to 123 are added afterwards.
                upTo = q.value(0).toLongLong();
                trailAfter = upTo;
                trail = &t;
            }
            const TableResult here = verifyTable(source, t, upTo);
            if (there.Rows != here.Rows || there.Checksum != here.Checksum) {
                *difference = there.Rows != here.Rows
                                  ? QStringLiteral("la tabla %1 tiene %2 filas en %3 y %4 en el servidor")
                                        .arg(t.Name)
                                        .arg(here.Rows)
                                        .arg(kFile)
                                        .arg(there.Rows)
                                  : QStringLiteral("la tabla %1 tiene otros valores en el servidor").arg(t.Name);
                return false;
            }
            found << there;
        }
        // When the file has this table, the loop above has compared it like any other.
        if (!hasInitialPasswordTable) {
            QList<QByteArray> stored;
            if (destination.TableExists(kInitialPasswordTable)) {
                const std::unique_ptr<DatabaseStatement> back =
                    destination.Query(QStringLiteral("SELECT insclv FROM %1").arg(kInitialPasswordTable));
                while (back->Step() == 0) stored << back->ColumnText(QStringLiteral("insclv"));
                back->Close();
            }
            // Without a hash to move, the server must hold no initial password at all; a leftover
            // one counts as a difference.
            if (stored != (passwordMoved ? QList<QByteArray>{m_initialPasswordHash} : QList<QByteArray>{})) {
                *difference = QStringLiteral("la clave inicial del servidor no es la de quento.ini");
                return false;
            }
            if (passwordMoved) {
                TableChecksum sum;
                sum.AddRow({QString::fromLatin1(m_initialPasswordHash)});
                found << TableResult{kInitialPasswordTable, 1, sum.Hex()};
            }
        }
    } catch (const DatabaseError& e) {
        // A table of the same name that is not the copy (other columns, say).
        *difference = e.Message();
        return false;
    }

    // The copy is the file's: the trail's later lines go along, and the trail is checked whole.
    qint64 added = 0;
    // Taken by reference because the trail's entry, which so far covers only the older rows, is
    // replaced by the result for the whole table.
    for (TableResult& t : found) {
        if (trail && t.Name.compare(trail->Name, Qt::CaseInsensitive) == 0) {
            added = copyTable(source, destination, *trail, trailAfter).Rows;
            const TableResult whole = verifyTable(source, *trail);
            t = verifyTable(destination, *trail);
            if (t.Rows != whole.Rows || t.Checksum != whole.Checksum)
                throw DatabaseError(QStringLiteral("la tabla %1 no quedó igual en el servidor").arg(t.Name));
        }
        m_tables << t;
        if (m_progress) m_progress(t, Stage::Verified);
    }
    m_found = QStringLiteral("El servidor %1 ya tenía la copia completa de %2 que dejó una migración anterior sin llegar "
                             "a cambiar la carpeta: %3 tablas con las mismas filas y sumas")
                  .arg(m_destination, kFile)
                  .arg(found.size());
    if (added == 1) m_found += QStringLiteral(", y se le agregó la línea de auditoría escrita después");
    if (added > 1) m_found += QStringLiteral(", y se le agregaron las %1 líneas de auditoría escritas después").arg(added);
    return true;
}

// Runs once the server has committed, so a failure here leaves the data there while the folder
// goes on using the file. A later Run can then recognise the finished copy and only has to make
// this switch.
bool DatabaseMigration::switchFolder()
{
    const QString path = m_folder + kSettings;
    IniFile ini;
    QString why;
    // A file that cannot be read whole is not written back without what it could not read.
    const bool read = ini.LoadForChange(path, &why);
    if (read) ini.WriteValue(ClsCfgFile::kBaseSection, "MOTOR", "postgresql");
    // Saving is not attempted after a failed load, so `why` holds the reason of the step that
    // failed, and the message names that step.
    if (!read || !ini.Save(path, &why)) {
        m_error = QStringLiteral("Los datos quedaron copiados y verificados en el servidor %1, pero no se pudo %5 "
                                 "%2 (%3): la carpeta sigue usando %4")
                      .arg(m_destination, QDir::toNativeSeparators(path), why, kFile,
                           read ? QStringLiteral("escribir") : QStringLiteral("leer"));
        return false;
    }
    // The saved file is loaded again through the class that Run itself reads settings with. What
    // counts is that this reader sees a server engine, not that the save reported success.
    ClsCfgFile check;
    check.Init(path);
    check.LoadCfg();
    if (!check.UsesServer()) {
        m_error = QStringLiteral("Los datos quedaron copiados y verificados en el servidor %1, pero %2 no quedó con "
                                 "MOTOR=postgresql")
                      .arg(m_destination, QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

DatabaseMigration::Outcome DatabaseMigration::Run()
{
    // Results of an earlier call are cleared first, so the same object can be run again.
    m_error.clear();
    m_tables.clear();
    m_destination.clear();
    m_found.clear();
    m_serverTransaction = false;
    const QString settingsPath = m_folder + kSettings;
    ClsCfgFile settings;
    settings.Init(settingsPath);
    settings.LoadCfg();
    if (!settings.KnownEngine())
        return fail(QStringLiteral("MOTOR=%1 en [BASE] de quento.ini no es sqlite ni postgresql")
                        .arg(QString::fromLocal8Bit(settings.Motor)));
    if (settings.UsesServer())
        return fail(QStringLiteral("La carpeta ya usa la base de datos del servidor (MOTOR=postgresql en [BASE] de "
                                   "quento.ini)"));
    const QString filePath = m_folder + kFile;
    // SQLite can create a missing file on opening it, and an empty database would then look like
    // one without tables.
    if (!QFileInfo(filePath).isFile())
        return fail(QStringLiteral("No existe el archivo %1: no hay nada que copiar").arg(QDir::toNativeSeparators(filePath)));
    const DatabaseServer server = settings.Server();
    m_destination = server.Shown();
    const QString problem = server.Problem();
    if (!problem.isEmpty()) return fail(QStringLiteral("Falta indicar el servidor de destino: %1").arg(problem));

    DatabaseConnection source;
    DatabaseConnection destination;
    // Set before each step, so that the catch below can tell the operator where the migration
    // stopped.
    QString stage;
    try {
        stage = QStringLiteral("al abrir %1").arg(kFile);
        source.Open(filePath);
        // Holds the file's write lock until the folder points at the server: a download that
        // tried to store meanwhile fails (and says so) instead of landing where nobody reads.
        source.BeginImmediate();
        // Read after the write lock is taken, so no other program can change the tables between
        // listing and copying them.
        const QList<SourceTable> tables = sourceTables(source);

        stage = QStringLiteral("al conectar con el servidor");
        destination.Open(server);
        destination.Begin();
        // From here until the commit, an error has to end the server's transaction. The flag goes
        // up only after Begin, as a failed connection leaves nothing to roll back.
        m_serverTransaction = true;
        stage = QStringLiteral("al revisar el servidor");
        const QStringList holding = tablesWithRows(destination, tables);
        // When the operator chose to replace, the comparison is skipped and whatever the server
        // holds is dropped below.
        if (!holding.isEmpty() && !m_replace) {
            stage = QStringLiteral("al comparar el servidor con %1").arg(kFile);
            QString difference;
            if (finishedCopy(source, destination, tables, &difference)) {
                stage = QStringLiteral("al confirmar la copia en el servidor");
                // finishedCopy may have added trail rows, so the transaction is committed even
                // though no table was copied whole.
                destination.Commit();
                m_serverTransaction = false;
                // The switch comes before the file's lock is released; otherwise another program
                // could store rows in the file after it was compared.
                const bool switched = switchFolder();
                source.Rollback();
                if (!switched) m_found.clear();
                return switched ? Outcome::Migrated : Outcome::Failed;
            }
            // A failed read inside finishedCopy may already have rolled back through the guard in
            // verifyTable, in which case the flag is down and nothing is left to end.
            if (m_serverTransaction) destination.Rollback();
            m_serverTransaction = false;
            source.Rollback();
            m_tables.clear();
            m_error = QStringLiteral("La base de datos %1 ya tiene datos de Quento (tablas %2), que no son la copia de "
                                     "%3 (%4): no se copió nada")
                          .arg(m_destination, holding.join(QStringLiteral(", ")), kFile, difference);
            return Outcome::DestinationHasData;
        }
        // Empty tables, or data the operator chose to replace: gone only if everything commits.
        dropTables(destination, tables);

        bool hasInitialPasswordTable = false;
        for (const SourceTable& t : tables) {
            stage = QStringLiteral("en la tabla %1").arg(t.Name);
            const TableResult copied = copyTable(source, destination, t);
            if (m_progress) m_progress(copied, Stage::Copied);
            const TableResult back = verifyTable(destination, t);
            // Equal counts are not enough: a value altered on the way changes only the checksum. A
            // mismatch is thrown, so the tables already copied are undone as well.
            if (back.Rows != copied.Rows || back.Checksum != copied.Checksum)
                throw DatabaseError(QStringLiteral("no quedó igual en el servidor: %1 filas en %2 y %3 en el servidor; "
                                                   "suma %4 en %2 y %5 en el servidor")
                                        .arg(copied.Rows)
                                        .arg(kFile)
                                        .arg(back.Rows)
                                        .arg(QString::fromLatin1(copied.Checksum), QString::fromLatin1(back.Checksum)));
            m_tables << back;
            if (m_progress) m_progress(back, Stage::Verified);
            if (t.Name.compare(kInitialPasswordTable, Qt::CaseInsensitive) == 0) hasInitialPasswordTable = true;
        }
        // A table that came from the file has precedence over the hash, and creating it a second
        // time would fail.
        if (!m_initialPasswordHash.isEmpty() && !hasInitialPasswordTable) {
            stage = QStringLiteral("al copiar la clave inicial");
            moveInitialPassword(destination);
        }
        stage = QStringLiteral("al confirmar la copia en el servidor");
        destination.Commit();
        m_serverTransaction = false;
    } catch (const DatabaseError& e) {
        // The flag is still up only if the error did not pass through a RollbackOnThrow on its way
        // here.
        if (m_serverTransaction) destination.Rollback();
        m_serverTransaction = false;
        source.Rollback();
        // The tables verified so far are forgotten, since the rollback removed their copies from
        // the server.
        m_tables.clear();
        m_found.clear();
        return fail(QStringLiteral("No se migró la base de datos (%1): %2. El servidor quedó como estaba y la carpeta "
                                   "sigue usando %3")
                        .arg(stage, e.Message(), kFile));
    }
    // Stays outside the try block because the server has committed: the catch's message that the
    // server is as it was would no longer be true. switchFolder sets its own error text.
    const bool switched = switchFolder();
    source.Rollback(); // nothing was written to the file: this only lets go of its lock
    return switched ? Outcome::Migrated : Outcome::Failed;
}

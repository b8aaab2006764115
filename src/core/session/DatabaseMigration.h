#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class DatabaseConnection;

// Moves a folder's database from its file quento.qdf to the PostgreSQL server that the [BASE]
// settings of its quento.ini name, and points the folder at the server only once the copy is
// proven whole.
//
// Every table of the file (the program's own and any other it holds) is created on the server
// with the same meaning (the texts of the file's catalogue, as the connection gives them to a
// server) and its indexes; rows keep their row ids, so every listing keeps its order. The
// whole copy is one transaction on the server: a failure anywhere leaves the server as it was,
// data replaced included. Then each table is read back from the server and compared with the
// file: the number of rows and a digest of every value (TableChecksum), both computed here
// from what each engine hands back. Only when every table matches is MOTOR=postgresql written
// into quento.ini (its other lines stay byte for byte); quento.qdf is never changed, and stays
// as the way back. While the copy runs the file takes no writes (its write lock is held), so
// nothing written meanwhile is left behind in it.
//
// A run that ended between the server's commit and the change of quento.ini (killed, say)
// leaves the server holding the whole copy while the folder still reads the file. The next
// run finds there every table of the file with the same rows and digests, the trail aside:
// the server's trail must be the file's up to its last copied row, and the lines written to
// the file since (this run's own among them) are added. It then only completes the switch.
// A server whose data differ in any other way is still refused, or replaced on request.
class DatabaseMigration
{
public:
    enum class Outcome { Migrated, DestinationHasData, Failed };
    struct TableResult
    {
        QString Name;
        qint64 Rows = 0;
        QByteArray Checksum; // TableChecksum::Hex of the table, equal on both sides
    };
    enum class Stage { Copied, Verified };
    using Progress = std::function<void(const TableResult& table, Stage stage)>;

    // `startFolder`: the folder of quento.qdf and quento.ini, ending with the separator.
    explicit DatabaseMigration(const QString& startFolder);

    // The server's tables of the program that hold rows are dropped first instead of refused.
    void SetReplace(bool replace) { m_replace = replace; }
    // The installation's initial administrator password (its hash), which a folder on the file
    // keeps in quento.ini and a folder on a server keeps on the server: it goes along, so the
    // same administrator logs in afterwards. Empty: none.
    void SetInitialPasswordHash(const QByteArray& hash) { m_initialPasswordHash = hash; }
    void SetProgress(Progress progress) { m_progress = std::move(progress); }
    // Rows sent to the server in one statement.
    void SetBatchRows(int rows) { m_batchRows = rows < 1 ? 1 : rows; }

    Outcome Run();
    // Why the last Run did not migrate, in the operator's words.
    const QString& Error() const { return m_error; }
    // The tables copied and verified by the last Run, in the file's order.
    const QList<TableResult>& Tables() const { return m_tables; }
    // The server, as "usuario@servidor:puerto/base".
    const QString& Destination() const { return m_destination; }
    // The last Run found the file's finished copy on the server and only switched the folder;
    // Found() tells what it found, in the operator's words.
    bool Resumed() const { return !m_found.isEmpty(); }
    const QString& Found() const { return m_found; }

    // The tables that a server holding the program's data has.
    static const QStringList& OwnTables();

private:
    struct SourceTable
    {
        QString Name;
        QString CreateText;
        QStringList IndexTexts;
        QStringList Columns;
    };
    QList<SourceTable> sourceTables(DatabaseConnection& source);
    QStringList tablesWithRows(DatabaseConnection& destination, const QList<SourceTable>& tables);
    void dropTables(DatabaseConnection& destination, const QList<SourceTable>& tables);
    // Creates the table and copies its rows; with `after` not negative, only the rows after that
    // row id go into the table the server has already.
    TableResult copyTable(DatabaseConnection& source, DatabaseConnection& destination, const SourceTable& table,
                          qint64 after = -1);
    // The rows and digest of a table as a connection reads it (up to row id `upTo` when not negative).
    TableResult verifyTable(DatabaseConnection& destination, const SourceTable& table, qint64 upTo = -1);
    // True when the server holds this file's finished copy (see above); its trail is then
    // completed within the open transaction. Otherwise `difference` tells what differs.
    bool finishedCopy(DatabaseConnection& source, DatabaseConnection& destination, const QList<SourceTable>& tables,
                      QString* difference);
    void moveInitialPassword(DatabaseConnection& destination);
    bool switchFolder();
    Outcome fail(const QString& why);

    QString m_folder;
    bool m_replace = false;
    QByteArray m_initialPasswordHash;
    Progress m_progress;
    int m_batchRows = 5000;
    QString m_error;
    QString m_destination;
    QList<TableResult> m_tables;
    QString m_found;
    bool m_serverTransaction = false; // the copy's transaction on the server is open
};

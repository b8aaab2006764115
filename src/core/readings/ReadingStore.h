#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>

#include <memory>

class DatabaseBulkInsert;
class DatabaseConnection;
class DatabaseStatement;

// What the duplicate check compares: a reading's moment ("yyyyMMddHHmm"), tag text and collector.
struct ReadingKey
{
    QByteArray Moment;
    QByteArray Tag;
    QByteArray Reloj;
};

// One row of reg as a save run writes it.
struct ReadingRow
{
    QByteArray Fyh; // the moment, plain: what the reports search by
    QByteArray Fec;
    QByteArray Hor;
    QByteArray Rel;
    QByteArray Lec;
    QByteArray Num;
    QByteArray Nun; // the tag, plain
    QByteArray Dow; // when the download ran
    qint64 Fl1 = 0;
    qint64 Fl2 = 0;
    qint64 Fl3 = 0;
    QByteArray Nre; // the collector, plain
    QByteArray Des;
};

// The duplicate lookups and the inserts of one save run, inside the run's transaction.
// On the file each lookup and each insert is a call into SQLite that costs next to nothing,
// and so they stay one at a time. On a server each statement is a round trip: there the keys
// the run will ask about are looked up together beforehand (LookAhead), the rows go in
// thousands to a statement, and the keys the run adds are remembered, so a reading repeated
// within the run is still found. Failures raise DatabaseError.
class ReadingStore
{
public:
    explicit ReadingStore(DatabaseConnection& db);
    ~ReadingStore();
    ReadingStore(const ReadingStore&) = delete;
    ReadingStore& operator=(const ReadingStore&) = delete;

    // Whether the run should hand its keys to LookAhead before the first lookup.
    bool WantsKeysAhead() const { return m_server; }
    // Asks which of the keys are stored already, many to a query.
    void LookAhead(const QList<ReadingKey>& keys);
    // Whether reg holds a row with the key, the rows this run added included.
    bool Exists(const ReadingKey& key);
    // Adds the row; on a server it may wait in memory until Flush or a full batch.
    void Add(const ReadingRow& row);
    // Writes the rows still waiting: before the run commits.
    void Flush();

    // Rows per INSERT and keys per lookup on a server.
    static constexpr int kRowsPerInsert = 2000;
    static constexpr int kKeysPerLookup = 1000;

private:
    static QByteArray setKey(const ReadingKey& key);

    DatabaseConnection& m_db;
    bool m_server = false;
    std::unique_ptr<DatabaseStatement> m_find;
    std::unique_ptr<DatabaseStatement> m_insert;    // the file's, a row at a time
    std::unique_ptr<DatabaseBulkInsert> m_batch;    // the server's
    // Lookups kept, like the others, until the run is over (a statement is not let go
    // inside a failed transaction).
    std::unique_ptr<DatabaseStatement> m_fullLookup; // kKeysPerLookup keys
    std::unique_ptr<DatabaseStatement> m_tailLookup;
    QSet<QByteArray> m_asked;   // keys looked up ahead
    QSet<QByteArray> m_present; // keys stored: found ahead, or added by this run
};

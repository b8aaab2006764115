#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>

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

// The duplicate lookups and the inserts of one save run, inside the run's transaction, in the
// form that suits the connection's engine: Open chooses it once (FileReadingStore,
// ServerReadingStore). Failures raise DatabaseError.
class ReadingStore
{
public:
    static std::unique_ptr<ReadingStore> Open(DatabaseConnection& db);
    virtual ~ReadingStore();
    ReadingStore(const ReadingStore&) = delete;
    ReadingStore& operator=(const ReadingStore&) = delete;

    // Whether the run should hand its keys to LookAhead before the first lookup.
    virtual bool WantsKeysAhead() const = 0;
    // Asks which of the keys are stored already, many to a query.
    virtual void LookAhead(const QList<ReadingKey>& keys) = 0;
    // Whether reg holds a row with the key, the rows this run added included.
    virtual bool Exists(const ReadingKey& key) = 0;
    // Adds the row; it may wait in memory until Flush or a full batch.
    virtual void Add(const ReadingRow& row) = 0;
    // Writes the rows still waiting: before the run commits.
    virtual void Flush() = 0;

    // Rows per INSERT and keys per lookup where rows and keys travel together.
    static constexpr int kRowsPerInsert = 2000;
    static constexpr int kKeysPerLookup = 1000;

protected:
    explicit ReadingStore(DatabaseConnection& db);
    // Whether reg holds a row with the key: one query.
    bool findStored(const ReadingKey& key);
    // The columns of reg a row fills, and whether each is DatabaseStatement::Text or ::Integer.
    static const QStringList& columns();
    static const QList<qint16>& types();
    // The row's values in the order of columns(): texts to `text`, numbers to `number`.
    template <typename Text, typename Number>
    static void eachValue(const ReadingRow& row, Text&& text, Number&& number)
    {
        text(row.Fyh);
        text(row.Fec);
        text(row.Hor);
        text(row.Rel);
        text(row.Lec);
        text(row.Num);
        text(row.Nun);
        text(row.Dow);
        number(row.Fl1);
        number(row.Fl2);
        number(row.Fl3);
        text(row.Nre);
        text(row.Des);
    }
    // "(?,?,?),(?,?,?)…": `rows` groups of `columns` placeholders.
    static QString placeholders(int rows, int columns);
    // A statement of the run, prepared on its connection. Statements are kept until the run
    // is over: a server does not let one go inside a failed transaction.
    std::unique_ptr<DatabaseStatement> prepared(const QString& sql);

    DatabaseConnection& m_db;

private:
    std::unique_ptr<DatabaseStatement> m_find;
};

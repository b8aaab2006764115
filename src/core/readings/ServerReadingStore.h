#pragma once

#include "readings/ReadingStore.h"

#include <QSet>

class DatabaseBulkInsert;

// The save run's store on a server, where each statement is a round trip: the keys the run
// will ask about are looked up together beforehand (LookAhead), the rows go in thousands to a
// statement, and the keys the run adds are remembered, so a reading repeated within the run
// is still found before its row reaches the server.
class ServerReadingStore : public ReadingStore
{
public:
    explicit ServerReadingStore(DatabaseConnection& db);
    ~ServerReadingStore() override;

    bool WantsKeysAhead() const override { return true; }
    void LookAhead(const QList<ReadingKey>& keys) override;
    bool Exists(const ReadingKey& key) override;
    void Add(const ReadingRow& row) override;
    void Flush() override;

private:
    static QByteArray setKey(const ReadingKey& key);

    std::unique_ptr<DatabaseBulkInsert> m_batch;
    std::unique_ptr<DatabaseStatement> m_fullLookup; // kKeysPerLookup keys
    std::unique_ptr<DatabaseStatement> m_tailLookup;
    QSet<QByteArray> m_asked;   // keys looked up ahead
    QSet<QByteArray> m_present; // keys stored: found ahead, or added by this run
};

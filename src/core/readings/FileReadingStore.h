#pragma once

#include "readings/ReadingStore.h"

// The save run's store on the file: each lookup and each insert is a call into SQLite that
// costs next to nothing, and so they stay one at a time, the inserts through one prepared
// statement. The file is locked whole for the run, and a row added is found by the next lookup.
class FileReadingStore : public ReadingStore
{
public:
    explicit FileReadingStore(DatabaseConnection& db);
    ~FileReadingStore() override;

    bool WantsKeysAhead() const override { return false; }
    void LookAhead(const QList<ReadingKey>&) override {}
    bool Exists(const ReadingKey& key) override { return findStored(key); }
    void Add(const ReadingRow& row) override;
    void Flush() override {}

private:
    std::unique_ptr<DatabaseStatement> m_insert;
};

#pragma once

#include "db/DatabaseServer.h"

#include <QString>

// A database of its own on the test server, for one test case: created empty, dropped at the
// end. The server is the one QUENTO_TEST_PG names ("host=… port=… dbname=… user=…", the
// password in PGPASSFILE), as scripts/test.sh sets them; its database only serves to create
// the others, so tests running at once never meet.
class ScratchServerDatabase
{
public:
    ScratchServerDatabase();
    ~ScratchServerDatabase();
    ScratchServerDatabase(const ScratchServerDatabase&) = delete;
    ScratchServerDatabase& operator=(const ScratchServerDatabase&) = delete;

    // Whether QUENTO_TEST_PG is set; without it the PostgreSQL cases skip.
    static bool Configured();
    static const char* SkipText();
    // The server of QUENTO_TEST_PG itself.
    static DatabaseServer TestServer();

    // Empty once the database exists; otherwise why it could not be made.
    const QString& Error() const { return m_error; }
    const DatabaseServer& Server() const { return m_server; }
    // The [BASE] lines that point a folder's quento.ini at this database.
    QByteArray BaseSettings() const;

private:
    DatabaseServer m_server;
    QString m_error;
    bool m_created = false;
};

// Skips the current PostgreSQL case when no test server is configured, and fails it when one
// is configured but the scratch database cannot be made.
#define QUENTO_SCRATCH_SERVER_OR_SKIP(scratch)                                                                 \
    do {                                                                                                       \
        if (!ScratchServerDatabase::Configured()) QSKIP(ScratchServerDatabase::SkipText());                     \
        scratch = std::make_unique<ScratchServerDatabase>();                                                   \
        QVERIFY2(scratch->Error().isEmpty(), qPrintable(scratch->Error()));                                    \
    } while (false)

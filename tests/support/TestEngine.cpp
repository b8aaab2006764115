/*
 * Runs test cases on SQLite or PostgreSQL by global row; Open() goes by the scratch database, so
 * that must be made first.
 */
#include "TestEngine.h"

#include "db/DatabaseConnection.h"

void TestEngine::AddRows()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

bool TestEngine::RowIsServer()
{
    QFETCH_GLOBAL(bool, server);
    return server;
}

void TestEngine::Open(DatabaseConnection& db, const QString& path) const
{
    if (m_scratch)
        db.Open(m_scratch->Server());
    else
        db.Open(path);
}

#pragma once

#include "ScratchServerDatabase.h"

#include <QString>
#include <QTest>
#include <memory>

class DatabaseConnection;

// The two database engines as the global rows of a test class: every case runs on
// quento.qdf ("sqlite") and on a database of its own on the test server ("postgresql").
//   void initTestCase_data() { TestEngine::AddRows(); }
//   void init() { QUENTO_TEST_ENGINE(m_engine); m_engine.Open(*m_db, path); … }
//   void cleanup() { m_db.reset(); m_engine.Reset(); }
class TestEngine
{
public:
    static void AddRows();
    // The current global row runs on the server.
    static bool RowIsServer();

    // Opens the row's database: the file at path, or the scratch database on the server.
    void Open(DatabaseConnection& db, const QString& path) const;
    bool OnServer() const { return m_scratch != nullptr; }
    const ScratchServerDatabase* Scratch() const { return m_scratch.get(); }
    void Reset() { m_scratch.reset(); }

    std::unique_ptr<ScratchServerDatabase> m_scratch;
};

// From init(): a scratch database for the server's row; the row skips when no test server
// is configured.
#define QUENTO_TEST_ENGINE(engine)                                                                            \
    do {                                                                                                       \
        (engine).Reset();                                                                                      \
        if (TestEngine::RowIsServer()) QUENTO_SCRATCH_SERVER_OR_SKIP((engine).m_scratch);                      \
    } while (false)

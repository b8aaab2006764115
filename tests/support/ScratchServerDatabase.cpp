/*
 * Creates a throwaway PostgreSQL database for a test and drops it again when the object is
 * destroyed. The server comes from space-separated key=value words in an environment variable, and
 * both creating and dropping connect to the database named there. A failed creation is kept as
 * text instead of thrown.
 */
#include "ScratchServerDatabase.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>

namespace {
const char kVariable[] = "QUENTO_TEST_PG";

void dropDatabase(const QString& name)
{
    // The destructor calls this, and an exception leaving a destructor would end the program.
    try {
        DatabaseConnection admin;
        admin.Open(ScratchServerDatabase::TestServer());
        // FORCE ends sessions still open on the database, which would otherwise make the drop
        // fail.
        admin.Execute(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    } catch (const DatabaseError&) {
        // the cluster goes away with the run anyway
    }
}
} // namespace

bool ScratchServerDatabase::Configured() { return !qEnvironmentVariableIsEmpty(kVariable); }

const char* ScratchServerDatabase::SkipText()
{
    return "QUENTO_TEST_PG is not set: the PostgreSQL cases run under scripts/test.sh, which starts a server "
           "(or: eval \"$(scripts/pg-local.sh start)\" before ctest)";
}

DatabaseServer ScratchServerDatabase::TestServer()
{
    DatabaseServer server;
    server.Host.clear();
    server.SslMode = QStringLiteral("disable");
    const QStringList words = qEnvironmentVariable(kVariable).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& w : words) {
        // Cuts at the first "=", so a value may contain more of them; words without one are
        // skipped.
        const qsizetype eq = w.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString key = w.left(eq);
        const QString value = w.mid(eq + 1);
        if (key == QLatin1String("host")) server.Host = value;
        else if (key == QLatin1String("port")) server.Port = value.toInt();
        else if (key == QLatin1String("dbname")) server.Name = value;
        else if (key == QLatin1String("user")) server.User = value;
        else if (key == QLatin1String("sslmode")) server.SslMode = value;
    }
    return server;
}

ScratchServerDatabase::ScratchServerDatabase()
{
    static QAtomicInt counter;
    m_server = TestServer();
    // Lower case and no hyphens, because the name goes unquoted into SQL, where PostgreSQL folds
    // capitals, while a connection takes it literally.
    m_server.Name = QStringLiteral("qt_%1_%2_%3_%4")
                        .arg(QCoreApplication::applicationName().toLower().remove(QLatin1Char('-')))
                        .arg(QCoreApplication::applicationPid())
                        .arg(counter.fetchAndAddRelaxed(1))
                        .arg(QRandomGenerator::global()->bounded(1000000));
    try {
        DatabaseConnection admin;
        admin.Open(TestServer());
        // PostgreSQL accepts an encoding different from the template's when copying template0.
        admin.Execute(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0").arg(m_server.Name));
        // Set after CREATE succeeds, so the destructor drops nothing it did not make.
        m_created = true;
    } catch (const DatabaseError& e) {
        m_error = QStringLiteral("No test database on the server: %1").arg(e.Message());
    }
}

ScratchServerDatabase::~ScratchServerDatabase()
{
    if (m_created) dropDatabase(m_server.Name);
}

QByteArray ScratchServerDatabase::BaseSettings() const
{
    // Writes the scratch database's connection as an ini section, without a password entry.
    QByteArray text = "[BASE]\nMOTOR=postgresql\n";
    text += "SERVIDOR=" + m_server.Host.toUtf8() + '\n';
    text += "PUERTO=" + QByteArray::number(m_server.Port) + '\n';
    text += "NOMBRE=" + m_server.Name.toUtf8() + '\n';
    text += "USUARIO=" + m_server.User.toUtf8() + '\n';
    text += "SSL=" + m_server.SslMode.toUtf8() + '\n';
    return text;
}

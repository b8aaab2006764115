#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

class DatabaseConnection;
class ClsUsers;

struct AuditRow
{
    QByteArray Fecha;       // "MM-dd-yyyy HH:mm:ss"
    QByteArray Descripcion;
    QByteArray Usuario;
};

// What a range query found: at most the last 5001 rows, and whether more were there.
struct AuditRecords
{
    QList<AuditRow> Rows;
    bool TooMany = false;
};

// The audit trail: one scrambled row per operator action in table aud.
class ClsAuditoria
{
public:
    static constexpr int kMaxRows = 5000;

    ClsAuditoria(DatabaseConnection& db, const ClsUsers& users);

    // 1 written, 0 a database operation failed (the action being recorded goes on).
    qint16 AddRecord(const QByteArray& description);
    // The same with another user than the logged-in one: the name tried at a refused login.
    qint16 AddRecordAs(const QByteArray& description, const QByteArray& user);
    // Why the last append failed; empty after one that worked.
    const QString& LastError() const { return m_lastError; }
    // Raises DatabaseError when the query fails.
    AuditRecords GetRecords(const QDate& first, const QDate& last) const;
    // The rows of the range deleted: how many, or -1 when the database refused (`error`
    // tells why, and nothing was deleted).
    qint32 Borrar(const QDate& first, const QDate& last, QString* error = nullptr);
    // How many rows the range holds. Raises DatabaseError when the query fails.
    qint32 Count(const QDate& first, const QDate& last) const;

    static QByteArray Scramble(const QByteArray& text, qint16 key);
    static QByteArray Unscramble(const QByteArray& hex, qint16 key, bool* ok = nullptr);

private:
    DatabaseConnection& m_db;
    const ClsUsers& m_users;
    QString m_lastError;
};

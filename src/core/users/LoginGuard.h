#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class ClsAuditoria;
class ClsUsers;
class DatabaseConnection;

// The login check with its limits: every refused login is in the audit trail with the name
// tried, and after kMaxFailures failures for one name within kWindowSeconds that name is
// refused, without looking at the password, until kWindowSeconds after its last failure.
// The failures are kept in the database (table usuint), so separate processes share them;
// each attempt takes a place toward the limit before its password is checked, so attempts
// made at the same time cannot get past it either. A correct password gives the place back:
// only failures count, and simultaneous correct logins of one name wait for a place instead
// of being refused.
class LoginGuard
{
public:
    static constexpr int kMaxFailures = 5;
    static constexpr int kWindowSeconds = 300;
    // A check that has not ended after this long belongs to a process that died: a failure.
    static constexpr int kCheckSeconds = 60;
    // How long an attempt waits for a place held by checks still running; then it is told
    // that the system is busy, never locked out.
    static constexpr int kWaitMs = 30000;

    enum class Outcome {
        Accepted,        // the user is logged in (ClsUsers::FindUser matched)
        WrongPassword,   // name or password wrong
        TooManyAttempts, // refused without checking the password
        NotRecorded,     // the attempt could not be written: refused, see LastError
        // The installation's fault, not the password's (see ClsUsers::LoginFault): refused
        // without counting a failure, see LastError.
        ConfigurationFault,
        // No password was given at all (an input at its end, an empty variable): refused
        // without counting a failure.
        NoPassword,
        // The checks of other logins of this name held every place past the wait: refused
        // without counting a failure, to be tried again.
        Busy,
    };

    LoginGuard(DatabaseConnection& db, ClsUsers& users, ClsAuditoria& audit);

    // `user` and `password` as typed; both are trimmed as FindUser trims them.
    Outcome Login(const QByteArray& user, const QByteArray& password);
    const QString& LastError() const { return m_lastError; }
    // A login without a password: audited with the name, never counted. Returns NoPassword,
    // or ConfigurationFault (see Login) when no password could get in anyway.
    Outcome Absent(const QByteArray& user);

    // The texts of the refusals.
    static QString TooManyAttemptsText();
    static QString NoPasswordText();
    static QString BusyText();
    static QString NotRecordedText(const QString& reason);

    // The table of failed attempts, created when missing (older databases lack it).
    static void EnsureTable(DatabaseConnection& db);

    // Called once an attempt holds its place, just before its password is checked; the tests
    // hold logins there to make them simultaneous.
    static void SetCheckHookForTests(std::function<void()> hook);
    // The wait for a place, shortened by tests; 0 puts kWaitMs back.
    static void SetWaitForTests(int ms);

private:
    DatabaseConnection& m_db;
    ClsUsers& m_users;
    ClsAuditoria& m_audit;
    QString m_lastError;
};

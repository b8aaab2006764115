#include "users/LoginGuard.h"

#include "app/Clock.h"
#include "app/FGrales.h"
#include "app/InputRules.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"
#include "users/ClsAuditoria.h"
#include "users/ClsUsers.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace {

// How much of a tried name is kept: more than any stored name, so long names stay apart.
constexpr int kKeptName = 40;

const QByteArray kWrongPassword = "Acceso denegado: clave err\xf3nea";
const QByteArray kLockedOut = "Acceso denegado: demasiados intentos";
const QByteArray kConfigurationFault = "Acceso denegado: falla de la instalaci\xf3n";
const QByteArray kNoPassword = "Acceso denegado: no se indic\xf3 la clave";
const QByteArray kBusy = "Acceso demorado: sistema ocupado";

int& waitMs()
{
    static int ms = 0;
    return ms;
}

qint64 nowSeconds() { return Clock::Now().toSecsSinceEpoch(); }

std::function<void()>& checkHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

LoginGuard::LoginGuard(DatabaseConnection& db, ClsUsers& users, ClsAuditoria& audit)
    : m_db(db), m_users(users), m_audit(audit)
{
}

QString LoginGuard::TooManyAttemptsText() { return QStringLiteral("Demasiados intentos fallidos; espere unos minutos"); }

QString LoginGuard::NotRecordedText(const QString& reason)
{
    return QStringLiteral("No se pudo escribir en la base de datos el intento de acceso: %1").arg(reason);
}

void LoginGuard::SetCheckHookForTests(std::function<void()> hook) { checkHook() = std::move(hook); }

void LoginGuard::SetWaitForTests(int ms) { waitMs() = ms; }

QString LoginGuard::NoPasswordText() { return QStringLiteral("No se indicó la clave"); }

QString LoginGuard::BusyText() { return QStringLiteral("El sistema está ocupado, intente de nuevo"); }

LoginGuard::Outcome LoginGuard::Absent(const QByteArray& user)
{
    m_lastError.clear();
    const QByteArray shown = InputRules::Printable(user.trimmed());
    // An installation where no password could get in is told as such first.
    m_lastError = m_users.LoginFault(user.trimmed());
    if (!m_lastError.isEmpty()) {
        m_audit.AddRecordAs(kConfigurationFault, shown);
        return Outcome::ConfigurationFault;
    }
    // Nobody typed a wrong password: a job started without its password must not lock the
    // name out for everyone.
    m_audit.AddRecordAs(kNoPassword, shown);
    return Outcome::NoPassword;
}

void LoginGuard::EnsureTable(DatabaseConnection& db)
{
    db.EnsureTable(QStringLiteral("usuint"),
                   QStringLiteral("CREATE TABLE IF NOT EXISTS usuint(intusr VARCHAR(80) NOT NULL,intfyh INT NOT NULL);"));
}

LoginGuard::Outcome LoginGuard::Login(const QByteArray& user, const QByteArray& password)
{
    m_lastError.clear();
    const QByteArray name = user.trimmed();
    if (name.isEmpty()) return Outcome::WrongPassword;
    const QByteArray key = FGrales::ScrambleFixed(name.left(kKeptName));
    const QByteArray shown = InputRules::Printable(name);
    qint64 now = nowSeconds();

    // No password could get in: nobody is to blame, nothing is counted.
    m_lastError = m_users.LoginFault(name);
    if (!m_lastError.isEmpty()) {
        m_audit.AddRecordAs(kConfigurationFault, shown);
        return Outcome::ConfigurationFault;
    }

    // This attempt takes a place first, in one write transaction: a second process waits for
    // it. The places of checks still running (their moment negated) count toward the limit
    // with the failures, so that attempts made at the same time cannot get past it; a check
    // that succeeds gives its place back, one that fails leaves a failure. An attempt that
    // finds every place taken by running checks waits for them to end.
    qint64 attempt = 0;
    bool locked = false;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        bool waiting = false;
        now = nowSeconds();
        try {
            EnsureTable(m_db);
            m_db.BeginImmediate();
            try {
                m_db.LockTable(QStringLiteral("usuint"));
                DatabaseStatement old;
                old.Attach(m_db);
                old.Prepare(QStringLiteral("DELETE FROM usuint WHERE intfyh>=0 AND intfyh<?;"));
                old.Bind(1, now - 2 * kWindowSeconds, DatabaseStatement::Integer);
                old.Step();
                old.Close();
                // A check whose process died never ended: it counts as a failure.
                DatabaseStatement dead;
                dead.Attach(m_db);
                dead.Prepare(QStringLiteral("UPDATE usuint SET intfyh=-intfyh WHERE intfyh<0 AND intfyh>?;"));
                dead.Bind(1, -(now - kCheckSeconds), DatabaseStatement::Integer);
                dead.Step();
                dead.Close();

                DatabaseStatement recent;
                recent.Attach(m_db);
                recent.Prepare(QStringLiteral("SELECT intfyh FROM usuint WHERE intusr=? ORDER BY intfyh DESC;"));
                recent.Bind(1, key, DatabaseStatement::Text);
                QList<qint64> moments;
                int running = 0;
                while (recent.Step() == 0) {
                    const qint64 moment = recent.ColumnInt(QStringLiteral("intfyh"));
                    if (moment < 0) ++running;
                    else if (moments.size() < kMaxFailures) moments << moment;
                }
                recent.Close();
                // kMaxFailures failures within the window, the last of them less than a window ago.
                locked = moments.size() >= kMaxFailures && moments.first() - moments.last() <= kWindowSeconds &&
                         now - moments.first() < kWindowSeconds;
                const auto inWindow = std::count_if(moments.cbegin(), moments.cend(),
                                                    [now](qint64 m) { return now - m < kWindowSeconds; });
                waiting = !locked && running > 0 && inWindow + running >= kMaxFailures;
                if (!locked && !waiting) {
                    DatabaseStatement add;
                    add.Attach(m_db);
                    add.Prepare(QStringLiteral("INSERT INTO usuint(intusr,intfyh) VALUES(?,?);"));
                    add.Bind(1, key, DatabaseStatement::Text);
                    add.Bind(2, -now, DatabaseStatement::Integer);
                    add.Step();
                    add.Close();
                    attempt = m_db.LastInsertRowId();
                }
                m_db.Commit();
            } catch (const DatabaseError&) {
                m_db.Rollback();
                throw;
            }
        } catch (const DatabaseError& e) {
            m_lastError = e.Message();
            return Outcome::NotRecorded;
        }
        if (!waiting) break;
        // The checks ahead are slow (a loaded machine): this one is told to come back, and
        // nothing counts against the name.
        if (waited.elapsed() > (waitMs() > 0 ? waitMs() : kWaitMs)) {
            m_audit.AddRecordAs(kBusy, shown);
            return Outcome::Busy;
        }
        QThread::msleep(50);
    }

    if (locked) {
        m_audit.AddRecordAs(kLockedOut, shown);
        return Outcome::TooManyAttempts;
    }
    if (checkHook()) checkHook()();
    // The place once its check ended: `sql` with a first value, then the place's row. Should
    // the write fail, the place counts as a failure once its check is overdue: the user is in
    // or out all the same, a leftover only brings a later lockout nearer.
    const auto settle = [this, attempt](const QString& sql, const QVariant& first, qint16 type) {
        try {
            DatabaseStatement st;
            st.Attach(m_db);
            st.Prepare(sql);
            st.Bind(1, first, type);
            st.Bind(2, attempt, DatabaseStatement::Integer);
            st.Step();
            st.Close();
        } catch (const DatabaseError&) {
        }
    };
    if (!m_users.FindUser(name, password.trimmed())) {
        settle(QStringLiteral("UPDATE usuint SET intfyh=? WHERE rowid=?;"), now, DatabaseStatement::Integer);
        m_audit.AddRecordAs(kWrongPassword, shown);
        return Outcome::WrongPassword;
    }
    // A good login clears the name's failures and gives its own place back; the places of
    // other checks still running stay theirs.
    settle(QStringLiteral("DELETE FROM usuint WHERE intusr=? AND (intfyh>=0 OR rowid=?);"), key,
           DatabaseStatement::Text);
    return Outcome::Accepted;
}

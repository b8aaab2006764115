#include "delivery/Outbox.h"

#include "app/Clock.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QUuid>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace {

// A statement run with its values: integers as integers, anything else as text bytes.
std::unique_ptr<DatabaseStatement> prepared(DatabaseConnection& db, const QString& sql, const QVariantList& values)
{
    auto st = std::make_unique<DatabaseStatement>();
    st->Attach(db);
    st->Prepare(sql);
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values.at(i);
        const bool integer = v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
        st->Bind(qint16(i + 1), v, integer ? DatabaseStatement::Integer : DatabaseStatement::Text);
    }
    return st;
}

qint32 run(DatabaseConnection& db, const QString& sql, const QVariantList& values = {})
{
    auto st = prepared(db, sql, values);
    st->Step();
    const qint32 changed = st->Changes();
    st->Close();
    return changed;
}

// The one number a query answers; 0 when it gives no row.
qint64 number(DatabaseConnection& db, const QString& sql, const QVariantList& values)
{
    auto st = prepared(db, sql, values);
    const qint64 n = st->Step() == 0 ? st->ColumnInt(0) : 0;
    st->Close();
    return n;
}

// Runs `work` in one transaction, undone whole when it raises.
template <typename Work>
auto inTransaction(DatabaseConnection& db, Work work)
{
    db.BeginImmediate();
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            db.Commit();
        } else {
            auto result = work();
            db.Commit();
            return result;
        }
    } catch (...) {
        db.Rollback();
        throw;
    }
}

// The destination's term of a statement that walks a range of row ids: on the file the plus
// keeps SQLite on the row ids instead of the key index, which would read all the
// destination's rows; a server finds them through envIlot.
QString destinationTerm(DatabaseConnection& db)
{
    return db.IsServer() ? QStringLiteral("envdst=?") : QStringLiteral("+envdst=?");
}

QByteArray nowText() { return Clock::Now().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1(); }
qint64 nowSeconds() { return Clock::Now().toSecsSinceEpoch(); }

// The columns a queued reading copies from reg.
const QString kQueueInsert = QStringLiteral(
    "INSERT INTO env(envdst,envreg,envfyh,envnun,envnre,envdes,envfl1,envfl2,envlot,envest,envmot) "
    "SELECT dst.rowid,reg.rowid,regfyh,regnun,regnre,regdes,regfl1,regfl2,'',0,'' FROM reg,dst WHERE %1 "
    "ORDER BY reg.rowid ON CONFLICT DO NOTHING");

// The batch columns added after the first layout: the fixed body, the lease, the pause and
// the counts of the batch's readings by state.
struct AddedColumn
{
    const char* Name;
    const char* FileType;
    const char* ServerType;
};
constexpr AddedColumn kLotColumns[] = {
    {"lotcue", "TEXT NOT NULL DEFAULT ''", "TEXT COLLATE \"C\" NOT NULL DEFAULT ''"},
    {"lotown", "VARCHAR(120) NOT NULL DEFAULT ''", "TEXT COLLATE \"C\" NOT NULL DEFAULT ''"},
    {"lotlea", "INT NOT NULL DEFAULT 0", "BIGINT NOT NULL DEFAULT 0"},
    {"lotpau", "INT NOT NULL DEFAULT 0", "BIGINT NOT NULL DEFAULT 0"},
    {"lotpen", "INT NOT NULL DEFAULT 0", "BIGINT NOT NULL DEFAULT 0"},
    {"lotapa", "INT NOT NULL DEFAULT 0", "BIGINT NOT NULL DEFAULT 0"},
    {"lotcnt", "INT NOT NULL DEFAULT 0", "BIGINT NOT NULL DEFAULT 0"},
};

// The batches are looked for by destination and state, by their last row, by their parked
// readings and by the day they were confirmed: small indexes of a small table.
const char* const kLotIndexes[] = {
    "CREATE INDEX IF NOT EXISTS lotIest ON lot(lotdst,lotest)",
    "CREATE INDEX IF NOT EXISTS lotIult ON lot(lotdst,lotult)",
    "CREATE INDEX IF NOT EXISTS lotIapa ON lot(lotdst,lotapa)",
    "CREATE INDEX IF NOT EXISTS lotIent ON lot(lotdst,lotent)",
};

bool hasColumn(DatabaseConnection& db, const QString& table, const QString& column)
{
    const QString sql = db.IsServer()
                            ? QStringLiteral("SELECT count(*) AS n FROM information_schema.columns WHERE "
                                             "table_schema=current_schema() AND table_name=? AND column_name=?")
                            : QStringLiteral("SELECT count(*) AS n FROM pragma_table_info(?) WHERE name=?");
    return number(db, sql, {table.toLatin1(), column.toLatin1()}) > 0;
}

Destination readDestination(DatabaseStatement& st)
{
    Destination d;
    d.Id = st.ColumnInt(QStringLiteral("id"));
    d.Name = QString::fromUtf8(st.ColumnText(QStringLiteral("dstnom")));
    Destination::ParseKind(QString::fromLatin1(st.ColumnText(QStringLiteral("dsttip"))), &d.Type);
    d.Enabled = st.ColumnInt(QStringLiteral("dstact")) != 0;
    d.ReadSettings(st.ColumnText(QStringLiteral("dstcfg")));
    return d;
}

// Without the body: it is read only when sent.
const QString kBatchColumns = QStringLiteral("rowid AS id,lotid,lotint,lotprx,lotpau,lotpri,lotult,lotown,lotlea");

QueuedBatch readBatch(DatabaseStatement& st)
{
    QueuedBatch b;
    b.Id = st.ColumnInt(QStringLiteral("id"));
    b.Key = st.ColumnText(QStringLiteral("lotid"));
    b.Attempts = int(st.ColumnInt(QStringLiteral("lotint")));
    b.NextTry = st.ColumnInt(QStringLiteral("lotprx"));
    b.PauseMs = st.ColumnInt(QStringLiteral("lotpau"));
    b.First = st.ColumnInt(QStringLiteral("lotpri"));
    b.Last = st.ColumnInt(QStringLiteral("lotult"));
    return b;
}

// Whether the sender named in a lease is a process of this machine that has ended: its lease
// need not be waited out (a kill -9 leaves one behind).
bool ownerGone(const QByteArray& owner)
{
    const QList<QByteArray> parts = owner.split('/');
    if (parts.size() < 3 || QString::fromUtf8(parts[0]) != QSysInfo::machineHostName()) return false;
    bool ok = false;
    const qint64 pid = parts[1].toLongLong(&ok);
    if (!ok || pid <= 0) return false;
    if (pid == QCoreApplication::applicationPid()) return owner != Outbox::ProcessOwner();
#ifdef Q_OS_WIN
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
#else
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
#endif
}

// The rows of the destination not in a batch yet: on the file, the rows after the last batch's
// (the file has one writer at a time, and a row id is not given again while a newer row stays,
// see Prune); on a server through envIlot.
QString unbatchedTerm(DatabaseConnection& db, qint64 destination, qint64* after)
{
    if (db.IsServer()) return QStringLiteral("envdst=? AND envlot=''");
    *after = number(db, QStringLiteral("SELECT max(lotult) AS n FROM lot WHERE lotdst=?"), {destination});
    return QStringLiteral("rowid>%1 AND %2").arg(*after).arg(destinationTerm(db));
}

} // namespace

namespace Outbox {

bool HasTables(DatabaseConnection& db) { return db.TableExists(QStringLiteral("env")); }

void EnsureTables(DatabaseConnection& db)
{
    db.EnsureTable(QStringLiteral("dst"),
                   QStringLiteral("CREATE TABLE IF NOT EXISTS dst(dstnom VARCHAR(40) NOT NULL UNIQUE,"
                                  "dsttip VARCHAR(10) NOT NULL,dstcfg VARCHAR(2000) NOT NULL,dstact INT NOT NULL)"));
    db.EnsureTable(QStringLiteral("lot"),
                   QStringLiteral("CREATE TABLE IF NOT EXISTS lot(lotid VARCHAR(36) NOT NULL UNIQUE,lotdst INT NOT NULL,"
                                  "lotest INT NOT NULL,lotint INT NOT NULL,lotprx INT NOT NULL,"
                                  "lotmot VARCHAR(300) NOT NULL,lotfyh VARCHAR(14) NOT NULL,lotent VARCHAR(14) NOT NULL,"
                                  "lotpri INT NOT NULL,lotult INT NOT NULL)"));
    if (!db.TableExists(QStringLiteral("env"))) {
        // The table and its indexes at once: the save queues into it as soon as it exists.
        db.BeginImmediate();
        try {
            if (db.IsServer()) db.LockKey(QStringLiteral("quento-crear-tabla-env"));
            db.Execute(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS env(envdst INT NOT NULL,envreg INT NOT NULL,envfyh VARCHAR(12) NOT NULL,envnun VARCHAR(16) NOT NULL,"
                "envnre VARCHAR(2) NOT NULL,envdes VARCHAR(80) NOT NULL,envfl1 INT,envfl2 INT,envlot VARCHAR(36) NOT NULL,"
                "envest INT NOT NULL,envmot VARCHAR(300) NOT NULL)"));
            // A stored reading is queued once per destination, however often the same minute's
            // saves or a back-fill look at it. By its row id in reg: the new rows of a save go
            // at the index's end, the cheapest place. A deleted reading's rows let go of its
            // row id in the same transaction (ForgetReadings), so a new reading given the same
            // id is queued. (A punch stored twice, without the duplicate check, goes twice
            // under the same stable id: the receiver drops it.)
            db.Execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS envIkey ON env(envdst,envreg)"));
            // On a server batches are cut oldest first from the rows not in one yet: a save
            // that commits late brings row ids below those taken already. The file has one
            // writer at a time, so there what follows the last batch is all that is left, and
            // the save does not pay for a second index.
            if (db.IsServer()) db.Execute(QStringLiteral("CREATE INDEX IF NOT EXISTS envIlot ON env(envdst,envlot,rowid)"));
            db.Commit();
        } catch (...) {
            db.Rollback();
            throw;
        }
    }
    Upgrade(db);
}

void Upgrade(DatabaseConnection& db)
{
    if (!db.TableExists(QStringLiteral("lot")) || hasColumn(db, QStringLiteral("lot"), QStringLiteral("lotcnt"))) return;
    inTransaction(db, [&]() {
        if (db.IsServer()) db.LockKey(QStringLiteral("quento-crear-tabla-env"));
        // Another process may have done it while this one waited for the lock.
        if (hasColumn(db, QStringLiteral("lot"), QStringLiteral("lotcnt"))) return;
        for (const AddedColumn& c : kLotColumns) {
            if (hasColumn(db, QStringLiteral("lot"), QString::fromLatin1(c.Name))) continue;
            db.Execute(QStringLiteral("ALTER TABLE lot ADD COLUMN %1 %2")
                           .arg(QLatin1String(c.Name), QLatin1String(db.IsServer() ? c.ServerType : c.FileType)));
        }
        for (const char* index : kLotIndexes) db.Execute(QString::fromLatin1(index));
        // The counts of the batches made before: once, from their readings.
        if (db.TableExists(QStringLiteral("env"))) {
            const QString count = QStringLiteral("(SELECT count(*) FROM env WHERE env.rowid>=lot.lotpri AND "
                                                 "env.rowid<=lot.lotult AND env.envdst=lot.lotdst AND "
                                                 "env.envlot=lot.lotid AND env.envest=%1)");
            db.Execute(QStringLiteral("UPDATE lot SET lotpen=%1,lotapa=%2,lotcnt=%3")
                           .arg(count.arg(0), count.arg(2), count.arg(1)));
            // A confirmed batch that kept parked readings counts as parked.
            db.Execute(QStringLiteral("UPDATE lot SET lotest=2 WHERE lotest=1 AND lotapa>0"));
        }
    });
}

void QueueSaved(DatabaseConnection& db, const QByteArray& dow)
{
    // A database without destinations has no queue either: nothing to do.
    if (!HasTables(db)) return;
    run(db, kQueueInsert.arg(QStringLiteral("reg.regdow=? AND dst.dstact=1")), {dow});
}

void ForgetReadings(DatabaseConnection& db, const QByteArray& first, const QByteArray& last)
{
    if (!HasTables(db)) return;
    // A negative id of the queue row's own: unique, and never a reading's.
    for (const Destination& d : List(db))
        run(db,
            QStringLiteral("UPDATE env SET envreg=-rowid WHERE envdst=? AND envreg IN "
                           "(SELECT rowid FROM reg WHERE regfyh>=? AND regfyh<=?)"),
            {d.Id, first, last});
}

qint64 Backfill(DatabaseConnection& db, qint64 destination, const QDate& from)
{
    return inTransaction(db, [&]() {
        return qint64(run(db, kQueueInsert.arg(QStringLiteral("reg.regfyh>=? AND dst.rowid=?")),
                          {from.toString(QStringLiteral("yyyyMMdd")).toLatin1() + "0000", destination}));
    });
}

QList<Destination> List(DatabaseConnection& db)
{
    QList<Destination> out;
    if (!db.TableExists(QStringLiteral("dst"))) return out;
    auto st = prepared(db, QStringLiteral("SELECT rowid AS id,dstnom,dsttip,dstcfg,dstact FROM dst ORDER BY dstnom"), {});
    while (st->Step() == 0) out.append(readDestination(*st));
    st->Close();
    return out;
}

std::optional<Destination> Find(DatabaseConnection& db, const QString& name)
{
    for (const Destination& d : List(db))
        if (d.Name == name) return d;
    return std::nullopt;
}

void Add(DatabaseConnection& db, Destination& d)
{
    EnsureTables(db);
    inTransaction(db, [&]() {
        run(db, QStringLiteral("INSERT INTO dst(dstnom,dsttip,dstcfg,dstact) VALUES(?,?,?,?)"),
            {d.Name.toUtf8(), d.KindName().toLatin1(), d.SettingsText(), qint64(d.Enabled ? 1 : 0)});
        auto st = prepared(db, QStringLiteral("SELECT rowid AS id FROM dst WHERE dstnom=?"), {d.Name.toUtf8()});
        if (st->Step() == 0) d.Id = st->ColumnInt(QStringLiteral("id"));
        st->Close();
    });
}

void Update(DatabaseConnection& db, const Destination& d)
{
    run(db, QStringLiteral("UPDATE dst SET dstnom=?,dsttip=?,dstcfg=?,dstact=? WHERE rowid=?"),
        {d.Name.toUtf8(), d.KindName().toLatin1(), d.SettingsText(), qint64(d.Enabled ? 1 : 0), d.Id});
}

void Remove(DatabaseConnection& db, qint64 destination)
{
    inTransaction(db, [&]() {
        // The file's newest queue row stays, of no destination: SQLite gives a new row the id
        // after the newest, and the other destinations' batches have passed the ids below it.
        if (!db.IsServer())
            run(db, QStringLiteral("UPDATE env SET envdst=0,envreg=-rowid,envest=1 WHERE rowid=(SELECT max(rowid) FROM env) "
                                   "AND envdst=?"),
                {destination});
        run(db, QStringLiteral("DELETE FROM env WHERE envdst=?"), {destination});
        run(db, QStringLiteral("DELETE FROM lot WHERE lotdst=?"), {destination});
        run(db, QStringLiteral("DELETE FROM dst WHERE rowid=?"), {destination});
    });
}

QByteArray ProcessOwner()
{
    static const QByteArray owner = QSysInfo::machineHostName().toUtf8().left(60) + '/' +
                                    QByteArray::number(QCoreApplication::applicationPid()) + '/' +
                                    QUuid::createUuid().toByteArray(QUuid::WithoutBraces).left(8);
    return owner;
}

std::optional<QueuedBatch> OpenBatch(DatabaseConnection& db, qint64 destination, const QByteArray& owner,
                                     qint64 leaseUntil)
{
    const qint64 now = nowSeconds();
    QList<QPair<QueuedBatch, QByteArray>> open; // each with who holds it
    {
        auto st = prepared(db,
                           QStringLiteral("SELECT %1 FROM lot WHERE lotdst=? AND lotest=0 ORDER BY rowid LIMIT 50")
                               .arg(kBatchColumns),
                           {destination});
        while (st->Step() == 0) {
            const QByteArray holder = st->ColumnInt(QStringLiteral("lotlea")) > now ? st->ColumnText(QStringLiteral("lotown"))
                                                                                    : QByteArray();
            open.append({readBatch(*st), holder});
        }
        st->Close();
    }
    for (const auto& [batch, holder] : std::as_const(open)) {
        if (!holder.isEmpty() && holder != owner && !ownerGone(holder)) continue; // another sender has it
        // Claimed only if still as seen: another sender may have taken it meanwhile.
        const bool claimed =
            run(db,
                QStringLiteral("UPDATE lot SET lotown=?,lotlea=? WHERE rowid=? AND lotest=0 AND (lotlea<=? OR lotown=?)"),
                {owner, leaseUntil, batch.Id, now, holder.isEmpty() ? owner : holder}) == 1;
        if (claimed) return batch;
    }
    return std::nullopt;
}

std::optional<QueuedBatch> NewBatch(DatabaseConnection& db, qint64 destination, int size, const QByteArray& owner,
                                    qint64 leaseUntil)
{
    return inTransaction(db, [&]() -> std::optional<QueuedBatch> {
        // Two passes at once on a server cut their batches one after the other.
        if (db.IsServer()) db.LockKey(QStringLiteral("quento-envio-%1").arg(destination));
        qint64 after = 0;
        const QString free = unbatchedTerm(db, destination, &after);
        auto span = prepared(db,
                             QStringLiteral("SELECT min(rowid) AS first,max(rowid) AS last FROM (SELECT rowid FROM env "
                                            "WHERE %1 ORDER BY rowid LIMIT ?) AS t")
                                 .arg(free),
                             {destination, qint64(size)});
        QueuedBatch b;
        if (span->Step() == 0) {
            b.First = span->ColumnInt(QStringLiteral("first"));
            b.Last = span->ColumnInt(QStringLiteral("last"));
        }
        span->Close();
        if (b.Last == 0) return std::nullopt;
        b.Key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        const qint64 taken = run(db, QStringLiteral("UPDATE env SET envlot=? WHERE rowid>=? AND rowid<=? AND ") + free,
                                 {b.Key, b.First, b.Last, destination});
        run(db,
            QStringLiteral("INSERT INTO lot(lotid,lotdst,lotest,lotint,lotprx,lotmot,lotfyh,lotent,lotpri,lotult,"
                           "lotcue,lotown,lotlea,lotpau,lotpen,lotapa,lotcnt) VALUES(?,?,0,0,0,'',?,'',?,?,'',?,?,0,?,0,0)"),
            {b.Key, destination, nowText(), b.First, b.Last, owner, leaseUntil, taken});
        b.Id = number(db, QStringLiteral("SELECT rowid AS id FROM lot WHERE lotid=?"), {b.Key});
        return b;
    });
}

bool Renew(DatabaseConnection& db, const QueuedBatch& batch, const QByteArray& owner, qint64 leaseUntil)
{
    return run(db, QStringLiteral("UPDATE lot SET lotlea=? WHERE rowid=? AND lotown=?"), {leaseUntil, batch.Id, owner}) == 1;
}

void Release(DatabaseConnection& db, const QueuedBatch& batch, const QByteArray& owner)
{
    run(db, QStringLiteral("UPDATE lot SET lotlea=0 WHERE rowid=? AND lotown=?"), {batch.Id, owner});
}

QByteArray Body(DatabaseConnection& db, const QueuedBatch& batch)
{
    auto st = prepared(db, QStringLiteral("SELECT lotcue FROM lot WHERE rowid=?"), {batch.Id});
    const QByteArray body = st->Step() == 0 ? st->ColumnText(0) : QByteArray();
    st->Close();
    return body;
}

QByteArray FixBody(DatabaseConnection& db, const QueuedBatch& batch, const QByteArray& body)
{
    if (run(db, QStringLiteral("UPDATE lot SET lotcue=? WHERE rowid=? AND lotcue=''"), {body, batch.Id}) == 1) return body;
    const QByteArray kept = Body(db, batch);
    return kept.isEmpty() ? body : kept;
}

QList<QueuedReading> Readings(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch)
{
    QList<QueuedReading> out;
    auto st = prepared(db,
                       QStringLiteral("SELECT rowid AS id,envfyh,envnun,envnre,envdes,envfl1,envfl2,envest FROM env "
                                      "WHERE rowid>=? AND rowid<=? AND %1 AND envlot=? AND envest=0 ORDER BY rowid")
                           .arg(destinationTerm(db)),
                       {batch.First, batch.Last, destination, batch.Key});
    while (st->Step() == 0) {
        QueuedReading r;
        r.Id = st->ColumnInt(QStringLiteral("id"));
        r.Moment = st->ColumnText(QStringLiteral("envfyh"));
        r.Tag = st->ColumnText(QStringLiteral("envnun"));
        r.Reloj = st->ColumnText(QStringLiteral("envnre"));
        r.Description = st->ColumnText(QStringLiteral("envdes"));
        r.Marks = st->ColumnInt(QStringLiteral("envfl1"));
        r.Key = qint16(st->ColumnInt(QStringLiteral("envfl2")));
        r.State = int(st->ColumnInt(QStringLiteral("envest")));
        out.append(r);
    }
    st->Close();
    return out;
}

qint64 MarkDelivered(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch)
{
    return inTransaction(db, [&]() {
        const qint64 n =
            run(db,
                QStringLiteral("UPDATE env SET envest=1 WHERE rowid>=? AND rowid<=? AND %1 AND envlot=? AND envest=0")
                    .arg(destinationTerm(db)),
                {batch.First, batch.Last, destination, batch.Key});
        // The body goes with it: nothing sends it again (a parked batch keeps it).
        run(db,
            QStringLiteral("UPDATE lot SET lotest=CASE WHEN lotapa>0 THEN 2 ELSE 1 END,lotent=?,lotmot='',lotpen=0,"
                           "lotcnt=lotcnt+?,lotlea=0,lotcue=CASE WHEN lotapa>0 THEN lotcue ELSE '' END WHERE rowid=?"),
            {nowText(), n, batch.Id});
        return n;
    });
}

void MarkReading(DatabaseConnection& db, const QueuedBatch& batch, qint64 reading, State state, const QString& reason)
{
    inTransaction(db, [&]() {
        if (run(db, QStringLiteral("UPDATE env SET envest=?,envmot=? WHERE rowid=? AND envest=0"),
                {qint64(state), reason.left(300).toUtf8(), reading}) != 1)
            return;
        run(db,
            QStringLiteral("UPDATE lot SET lotpen=lotpen-1,%1 WHERE rowid=?")
                .arg(state == Delivered ? QStringLiteral("lotcnt=lotcnt+1") : QStringLiteral("lotapa=lotapa+1")),
            {batch.Id});
        // The batch's last pending reading: the batch is through.
        run(db,
            QStringLiteral("UPDATE lot SET lotest=CASE WHEN lotapa>0 THEN 2 ELSE 1 END,lotent=?,lotlea=0 "
                           "WHERE rowid=? AND lotpen<=0 AND lotest=0"),
            {nowText(), batch.Id});
    });
}

void ScheduleRetry(DatabaseConnection& db, const QueuedBatch& batch, qint64 nextTry, qint64 pauseMs, const QString& reason)
{
    run(db, QStringLiteral("UPDATE lot SET lotint=?,lotprx=?,lotpau=?,lotmot=?,lotlea=0 WHERE rowid=?"),
        {qint64(batch.Attempts), nextTry, pauseMs, reason.left(300).toUtf8(), batch.Id});
}

void Park(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch, const QString& reason)
{
    inTransaction(db, [&]() {
        const QByteArray why = reason.left(300).toUtf8();
        const qint64 n = run(db,
                             QStringLiteral("UPDATE env SET envest=2,envmot=? WHERE rowid>=? AND rowid<=? AND %1 AND "
                                            "envlot=? AND envest=0")
                                 .arg(destinationTerm(db)),
                             {why, batch.First, batch.Last, destination, batch.Key});
        run(db, QStringLiteral("UPDATE lot SET lotest=2,lotint=?,lotmot=?,lotpen=0,lotapa=lotapa+?,lotlea=0 WHERE rowid=?"),
            {qint64(batch.Attempts), why, n, batch.Id});
    });
}

qint64 Requeue(DatabaseConnection& db, qint64 destination)
{
    return inTransaction(db, [&]() {
        qint64 back = 0;
        // Batch by batch through their row ranges: never a walk over the destination's history.
        QList<QueuedBatch> parked;
        auto st = prepared(db, QStringLiteral("SELECT %1 FROM lot WHERE lotdst=? AND lotapa>0").arg(kBatchColumns),
                           {destination});
        while (st->Step() == 0) parked.append(readBatch(*st));
        st->Close();
        for (const QueuedBatch& b : std::as_const(parked)) {
            const qint64 n = run(db,
                                 QStringLiteral("UPDATE env SET envest=0,envmot='' WHERE rowid>=? AND rowid<=? AND %1 AND "
                                                "envlot=? AND envest=2")
                                     .arg(destinationTerm(db)),
                                 {b.First, b.Last, destination, b.Key});
            run(db, QStringLiteral("UPDATE lot SET lotest=0,lotpen=lotpen+?,lotapa=0 WHERE rowid=?"), {n, b.Id});
            back += n;
        }
        run(db, QStringLiteral("UPDATE lot SET lotint=0,lotprx=0,lotpau=0 WHERE lotdst=? AND lotest=0"), {destination});
        return back;
    });
}

qint64 Prune(DatabaseConnection& db, qint64 destination, const QDateTime& before, qint64 most)
{
    const QByteArray limit = before.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    QList<QueuedBatch> old;
    auto st = prepared(db,
                       QStringLiteral("SELECT %1 FROM lot WHERE lotdst=? AND lotest=1 AND lotent<? ORDER BY lotent LIMIT ?")
                           .arg(kBatchColumns),
                       {destination, limit, qint64(qMax<qint64>(1, most / 100))});
    while (st->Step() == 0) old.append(readBatch(*st));
    st->Close();
    qint64 gone = 0;
    for (const QueuedBatch& b : std::as_const(old)) {
        if (gone >= most) break;
        // A batch per transaction: a save waits for one small delete at most.
        gone += inTransaction(db, [&]() {
            // The file gives a new row the id after its newest: that row stays, so an id the
            // batches have passed is never given again.
            const QString keepNewest = db.IsServer() ? QString() : QStringLiteral(" AND rowid<(SELECT max(rowid) FROM env)");
            const qint64 n = run(db,
                                 QStringLiteral("DELETE FROM env WHERE rowid>=? AND rowid<=? AND %1 AND envlot=? AND "
                                                "envest=1%2")
                                     .arg(destinationTerm(db), keepNewest),
                                 {b.First, b.Last, destination, b.Key});
            run(db, QStringLiteral("DELETE FROM lot WHERE rowid=? AND lotest=1"), {b.Id});
            return n;
        });
    }
    return gone;
}

qint64 Count(DatabaseConnection& db, qint64 destination, State state)
{
    if (state == Parked)
        return number(db,
                      QStringLiteral("SELECT CAST(coalesce(sum(lotapa),0) AS BIGINT) AS n FROM lot WHERE lotdst=? AND lotapa>0"),
                      {destination});
    if (state == Delivered)
        return number(db, QStringLiteral("SELECT CAST(coalesce(sum(lotcnt),0) AS BIGINT) AS n FROM lot WHERE lotdst=?"),
                      {destination});
    qint64 after = 0;
    const QString free = unbatchedTerm(db, destination, &after);
    return number(db, QStringLiteral("SELECT count(*) AS n FROM env WHERE ") + free, {destination}) +
           number(db,
                  QStringLiteral("SELECT CAST(coalesce(sum(lotpen),0) AS BIGINT) AS n FROM lot WHERE lotdst=? AND lotest=0"),
                  {destination});
}

qint64 CountAll(DatabaseConnection& db, State state)
{
    qint64 n = 0;
    for (const Destination& d : List(db)) n += Count(db, d.Id, state);
    return n;
}

QList<Waiting> WaitingBatches(DatabaseConnection& db)
{
    QList<Waiting> out;
    auto st = prepared(db,
                       QStringLiteral("SELECT lot.lotid AS k,lot.lotprx AS t,lot.lotpau AS p FROM lot,dst WHERE "
                                      "dst.dstact=1 AND lot.lotdst=dst.rowid AND lot.lotest=0"),
                       {});
    while (st->Step() == 0) out.append({st->ColumnText(0), st->ColumnInt(1), st->ColumnInt(2)});
    st->Close();
    return out;
}

void CorrectNextTry(DatabaseConnection& db, const QByteArray& key, qint64 nextTry)
{
    run(db, QStringLiteral("UPDATE lot SET lotprx=? WHERE lotid=? AND lotest=0"), {nextTry, key});
}

qint64 DeliveredSince(DatabaseConnection& db, qint64 destination, const QDate& day)
{
    return number(db,
                  QStringLiteral("SELECT CAST(coalesce(sum(lotcnt),0) AS BIGINT) AS n FROM lot WHERE lotdst=? AND lotent>=?"),
                  {destination, day.toString(QStringLiteral("yyyyMMdd")).toLatin1() + "000000"});
}

QList<QPair<QueuedReading, QString>> ParkedReadings(DatabaseConnection& db, qint64 destination, int limit)
{
    QList<QPair<QueuedReading, QString>> out;
    QList<QueuedBatch> parked;
    {
        auto st = prepared(db, QStringLiteral("SELECT %1 FROM lot WHERE lotdst=? AND lotapa>0 ORDER BY rowid").arg(kBatchColumns),
                           {destination});
        while (st->Step() == 0) parked.append(readBatch(*st));
        st->Close();
    }
    for (const QueuedBatch& b : std::as_const(parked)) {
        if (out.size() >= limit) break;
        auto st = prepared(db,
                           QStringLiteral("SELECT rowid AS id,envfyh,envnun,envnre,envmot FROM env WHERE rowid>=? AND "
                                          "rowid<=? AND %1 AND envlot=? AND envest=2 ORDER BY rowid LIMIT ?")
                               .arg(destinationTerm(db)),
                           {b.First, b.Last, destination, b.Key, qint64(limit - out.size())});
        while (st->Step() == 0) {
            QueuedReading r;
            r.Id = st->ColumnInt(QStringLiteral("id"));
            r.Moment = st->ColumnText(QStringLiteral("envfyh"));
            r.Tag = st->ColumnText(QStringLiteral("envnun"));
            r.Reloj = st->ColumnText(QStringLiteral("envnre"));
            r.State = Parked;
            out.append({r, QString::fromUtf8(st->ColumnText(QStringLiteral("envmot")))});
        }
        st->Close();
    }
    return out;
}

QString LastReason(DatabaseConnection& db, qint64 destination)
{
    auto st = prepared(db,
                       QStringLiteral("SELECT lotmot FROM lot WHERE lotdst=? AND lotest<>1 AND lotmot<>'' "
                                      "ORDER BY rowid DESC LIMIT 1"),
                       {destination});
    const QString why = st->Step() == 0 ? QString::fromUtf8(st->ColumnText(QStringLiteral("lotmot"))) : QString();
    st->Close();
    return why;
}

} // namespace Outbox

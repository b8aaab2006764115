#include "delivery/Outbox.h"

#include "app/Clock.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"

#include <QUuid>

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

// The columns a queued reading copies from reg.
const QString kQueueInsert = QStringLiteral(
    "INSERT INTO env(envdst,envreg,envfyh,envnun,envnre,envdes,envfl1,envfl2,envlot,envest,envmot) "
    "SELECT dst.rowid,reg.rowid,regfyh,regnun,regnre,regdes,regfl1,regfl2,'',0,'' FROM reg,dst WHERE %1 "
    "ORDER BY reg.rowid ON CONFLICT DO NOTHING");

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
            // at the index's end, the cheapest place. (A punch stored twice, without the
            // duplicate check, goes twice under the same stable id: the receiver drops it.)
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
}

void QueueSaved(DatabaseConnection& db, const QByteArray& dow)
{
    // A database without destinations has no queue either: nothing to do.
    if (!HasTables(db)) return;
    run(db, kQueueInsert.arg(QStringLiteral("reg.regdow=? AND dst.dstact=1")), {dow});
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
        run(db, QStringLiteral("DELETE FROM env WHERE envdst=?"), {destination});
        run(db, QStringLiteral("DELETE FROM lot WHERE lotdst=?"), {destination});
        run(db, QStringLiteral("DELETE FROM dst WHERE rowid=?"), {destination});
    });
}

std::optional<QueuedBatch> OpenBatch(DatabaseConnection& db, qint64 destination)
{
    auto st = prepared(db,
                       QStringLiteral("SELECT rowid AS id,lotid,lotint,lotprx,lotpri,lotult FROM lot WHERE lotdst=? AND lotest=0 "
                                      "ORDER BY rowid LIMIT 1"),
                       {destination});
    std::optional<QueuedBatch> b;
    if (st->Step() == 0) {
        b.emplace();
        b->Id = st->ColumnInt(QStringLiteral("id"));
        b->Key = st->ColumnText(QStringLiteral("lotid"));
        b->Attempts = int(st->ColumnInt(QStringLiteral("lotint")));
        b->NextTry = st->ColumnInt(QStringLiteral("lotprx"));
        b->First = st->ColumnInt(QStringLiteral("lotpri"));
        b->Last = st->ColumnInt(QStringLiteral("lotult"));
    }
    st->Close();
    return b;
}

std::optional<QueuedBatch> NewBatch(DatabaseConnection& db, qint64 destination, int size)
{
    return inTransaction(db, [&]() -> std::optional<QueuedBatch> {
        // Two passes at once on a server cut their batches one after the other.
        if (db.IsServer()) db.LockKey(QStringLiteral("quento-envio-%1").arg(destination));
        qint64 after = 0; // the file: the last row id of the destination's batches
        if (!db.IsServer()) {
            auto st = prepared(db, QStringLiteral("SELECT max(lotult) AS n FROM lot WHERE lotdst=?"), {destination});
            if (st->Step() == 0) after = st->ColumnInt(QStringLiteral("n"));
            st->Close();
        }
        const QString free = db.IsServer() ? QStringLiteral("envdst=? AND envlot=''")
                                           : QStringLiteral("rowid>%1 AND %2").arg(after).arg(destinationTerm(db));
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
        run(db, QStringLiteral("UPDATE env SET envlot=? WHERE rowid>=? AND rowid<=? AND ") + free,
            {b.Key, b.First, b.Last, destination});
        run(db,
            QStringLiteral("INSERT INTO lot(lotid,lotdst,lotest,lotint,lotprx,lotmot,lotfyh,lotent,lotpri,lotult) "
                           "VALUES(?,?,0,0,0,'',?,'',?,?)"),
            {b.Key, destination, nowText(), b.First, b.Last});
        auto id = prepared(db, QStringLiteral("SELECT rowid AS id FROM lot WHERE lotid=?"), {b.Key});
        if (id->Step() == 0) b.Id = id->ColumnInt(QStringLiteral("id"));
        id->Close();
        return b;
    });
}

QList<QueuedReading> Readings(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch)
{
    QList<QueuedReading> out;
    auto st = prepared(db,
                       QStringLiteral("SELECT rowid AS id,envfyh,envnun,envnre,envdes,envfl1,envfl2,envest FROM env "
                                      "WHERE rowid>=? AND rowid<=? AND %1 AND envlot=? ORDER BY rowid")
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

void MarkDelivered(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch)
{
    inTransaction(db, [&]() {
        run(db,
            QStringLiteral("UPDATE env SET envest=1 WHERE rowid>=? AND rowid<=? AND %1 AND envlot=? AND envest=0")
                .arg(destinationTerm(db)),
            {batch.First, batch.Last, destination, batch.Key});
        run(db, QStringLiteral("UPDATE lot SET lotest=1,lotent=?,lotmot='' WHERE rowid=?"), {nowText(), batch.Id});
    });
}

void MarkReading(DatabaseConnection& db, qint64 reading, State state, const QString& reason)
{
    run(db, QStringLiteral("UPDATE env SET envest=?,envmot=? WHERE rowid=?"),
        {qint64(state), reason.left(300).toUtf8(), reading});
}

void ScheduleRetry(DatabaseConnection& db, const QueuedBatch& batch, qint64 nextTry, const QString& reason)
{
    run(db, QStringLiteral("UPDATE lot SET lotint=?,lotprx=?,lotmot=? WHERE rowid=?"),
        {qint64(batch.Attempts), nextTry, reason.left(300).toUtf8(), batch.Id});
}

void Park(DatabaseConnection& db, qint64 destination, const QueuedBatch& batch, const QString& reason)
{
    inTransaction(db, [&]() {
        const QByteArray why = reason.left(300).toUtf8();
        run(db,
            QStringLiteral("UPDATE env SET envest=2,envmot=? WHERE rowid>=? AND rowid<=? AND %1 AND envlot=? "
                           "AND envest=0")
                .arg(destinationTerm(db)),
            {why, batch.First, batch.Last, destination, batch.Key});
        run(db, QStringLiteral("UPDATE lot SET lotest=2,lotint=?,lotmot=? WHERE rowid=?"),
            {qint64(batch.Attempts), why, batch.Id});
    });
}

qint64 Requeue(DatabaseConnection& db, qint64 destination)
{
    return inTransaction(db, [&]() {
        run(db,
            QStringLiteral("UPDATE lot SET lotest=0 WHERE lotdst=? AND lotest=1 AND lotid IN "
                           "(SELECT envlot FROM env WHERE envdst=? AND envest=2)"),
            {destination, destination});
        run(db, QStringLiteral("UPDATE lot SET lotest=0,lotint=0,lotprx=0 WHERE lotdst=? AND lotest<>1"), {destination});
        return qint64(run(db, QStringLiteral("UPDATE env SET envest=0,envmot='' WHERE envdst=? AND envest=2"),
                          {destination}));
    });
}

qint64 Count(DatabaseConnection& db, qint64 destination, State state)
{
    auto st = prepared(db, QStringLiteral("SELECT count(*) AS n FROM env WHERE envdst=? AND envest=?"),
                       {destination, qint64(state)});
    const qint64 n = st->Step() == 0 ? st->ColumnInt(QStringLiteral("n")) : 0;
    st->Close();
    return n;
}

qint64 CountAll(DatabaseConnection& db, State state)
{
    auto st = prepared(db, QStringLiteral("SELECT count(*) AS n FROM env WHERE envest=?"), {qint64(state)});
    const qint64 n = st->Step() == 0 ? st->ColumnInt(QStringLiteral("n")) : 0;
    st->Close();
    return n;
}

std::optional<qint64> NextTry(DatabaseConnection& db)
{
    auto st = prepared(db,
                       QStringLiteral("SELECT count(*) AS n,min(lot.lotprx) AS t FROM lot,dst WHERE lot.lotest=0 "
                                      "AND dst.rowid=lot.lotdst AND dst.dstact=1"),
                       {});
    std::optional<qint64> t;
    if (st->Step() == 0 && st->ColumnInt(QStringLiteral("n")) > 0) t = st->ColumnInt(QStringLiteral("t"));
    st->Close();
    return t;
}

qint64 DeliveredSince(DatabaseConnection& db, qint64 destination, const QDate& day)
{
    auto st = prepared(db,
                       QStringLiteral("SELECT count(*) AS n FROM env,lot WHERE lot.lotdst=? AND lot.lotent>=? "
                                      "AND env.rowid>=lot.lotpri AND env.rowid<=lot.lotult AND env.envlot=lot.lotid "
                                      "AND env.envest=1"),
                       {destination, day.toString(QStringLiteral("yyyyMMdd")).toLatin1() + "000000"});
    const qint64 n = st->Step() == 0 ? st->ColumnInt(QStringLiteral("n")) : 0;
    st->Close();
    return n;
}

QList<QPair<QueuedReading, QString>> ParkedReadings(DatabaseConnection& db, qint64 destination, int limit)
{
    QList<QPair<QueuedReading, QString>> out;
    auto st = prepared(db,
                       QStringLiteral("SELECT rowid AS id,envfyh,envnun,envnre,envmot FROM env WHERE envdst=? AND "
                                      "envest=2 ORDER BY rowid LIMIT ?"),
                       {destination, qint64(limit)});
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

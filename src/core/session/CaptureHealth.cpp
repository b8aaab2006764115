/*
 * Keeps a snapshot of a capture service and its collectors, and carries it between processes as
 * JSON, in a file or in a database table with one row per service. ToJson() and FromJson() are the
 * common form behind both stores, so a key changed in one must change in the other. Whether a
 * service is running is not taken from the stored text: State() works it out from the stop flag
 * and the age of the last cycle, and Stale(), StateLine() and ToJsonAt() build on it. SharedIds()
 * compares the snapshots of several services with each other.
 */
#include "session/CaptureHealth.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/DatabaseStatement.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

const QString CaptureHealth::kOk = QStringLiteral("ok");
const QString CaptureHealth::kSinRespuesta = QStringLiteral("sin respuesta");
const QString CaptureHealth::kAlarma = QStringLiteral("alarma");
// These state texts are both compared in code and written under "estado", so changing one also
// changes what readers of the JSON see.
const QString CaptureHealth::kEnMarcha = QStringLiteral("en marcha");
const QString CaptureHealth::kDetenido = QStringLiteral("detenido");
const QString CaptureHealth::kSinCiclos = QStringLiteral("sin ciclos");

namespace {

// An invalid time becomes an empty string, which the reading overload below turns back into an
// invalid time. The format holds whole seconds, so milliseconds are lost on the way.
QString moment(const QDateTime& t)
{
    return t.isValid() ? t.toString(Qt::ISODate) : QString();
}
QString shown(const QDateTime& t)
{
    return t.isValid() ? t.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QStringLiteral("-");
}
// A missing key or a value that is not a string gives an empty text here, and so an invalid
// QDateTime rather than an error.
QDateTime moment(const QJsonValue& v)
{
    return QDateTime::fromString(v.toString(), Qt::ISODate);
}

} // namespace

QJsonObject CollectorHealth::ToJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("posicion"), Posicion);
    o.insert(QStringLiteral("identificacion"), Identificacion);
    o.insert(QStringLiteral("descripcion"), Descripcion);
    o.insert(QStringLiteral("enlace"), Enlace);
    o.insert(QStringLiteral("ultimo_contacto"), moment(UltimoContacto));
    o.insert(QStringLiteral("ultima_descarga"), moment(UltimaDescarga));
    o.insert(QStringLiteral("grabadas_hoy"), GrabadasHoy);
    o.insert(QStringLiteral("en_adquisidor"), EnAdquisidor);
    // Null stands for no measured value, which keeps it apart from a deviation of 0.
    o.insert(QStringLiteral("desvio"), Desvio ? QJsonValue(double(*Desvio)) : QJsonValue());
    o.insert(QStringLiteral("fallos"), Fallos);
    o.insert(QStringLiteral("estado"), Estado);
    o.insert(QStringLiteral("motivo"), Motivo);
    return o;
}

CollectorHealth CollectorHealth::FromJson(const QJsonObject& o)
{
    CollectorHealth c;
    c.Posicion = o.value(QStringLiteral("posicion")).toInt();
    c.Identificacion = o.value(QStringLiteral("identificacion")).toString();
    c.Descripcion = o.value(QStringLiteral("descripcion")).toString();
    c.Enlace = o.value(QStringLiteral("enlace")).toString();
    c.UltimoContacto = moment(o.value(QStringLiteral("ultimo_contacto")));
    c.UltimaDescarga = moment(o.value(QStringLiteral("ultima_descarga")));
    c.GrabadasHoy = o.value(QStringLiteral("grabadas_hoy")).toInt();
    // A missing key reads as -1, so that it is not mistaken for a collector holding 0 readings.
    c.EnAdquisidor = o.value(QStringLiteral("en_adquisidor")).toInt(-1);
    const QJsonValue desvio = o.value(QStringLiteral("desvio"));
    // Null and a missing key both fail isDouble(), and Desvio then stays empty.
    if (desvio.isDouble()) c.Desvio = qint64(desvio.toDouble());
    c.Fallos = o.value(QStringLiteral("fallos")).toInt();
    c.Estado = o.value(QStringLiteral("estado")).toString();
    c.Motivo = o.value(QStringLiteral("motivo")).toString();
    return c;
}

QJsonObject CaptureHealth::ToJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("servicio"), Servicio);
    o.insert(QStringLiteral("sitio"), Sitio);
    // Knows only stopped or running, since no current time is at hand; FromJson() does not read it
    // back, and ToJsonAt() overwrites it with the state at a given moment.
    o.insert(QStringLiteral("estado"), Detenido ? kDetenido : kEnMarcha);
    o.insert(QStringLiteral("detenido"), Detenido);
    o.insert(QStringLiteral("detenido_en"), moment(DetenidoEn));
    o.insert(QStringLiteral("base_no_disponible_desde"), moment(BaseNoDisponible));
    o.insert(QStringLiteral("base_motivo"), BaseMotivo);
    // The 64-bit counts travel as doubles, which hold whole numbers exactly up to 2^53.
    o.insert(QStringLiteral("proceso"), double(Proceso));
    o.insert(QStringLiteral("iniciado"), moment(Iniciado));
    o.insert(QStringLiteral("ultimo_ciclo"), moment(UltimoCiclo));
    o.insert(QStringLiteral("intervalo"), Intervalo);
    o.insert(QStringLiteral("ciclos"), double(Ciclos));
    o.insert(QStringLiteral("en_cola"), double(EnCola));
    o.insert(QStringLiteral("apartadas"), double(Apartadas));
    QJsonArray list;
    for (const CollectorHealth& c : Adquisidores)
        list.append(c.ToJson());
    o.insert(QStringLiteral("adquisidores"), list);
    return o;
}

CaptureHealth CaptureHealth::FromJson(const QJsonObject& o)
{
    CaptureHealth h;
    h.Servicio = o.value(QStringLiteral("servicio")).toString();
    h.Sitio = o.value(QStringLiteral("sitio")).toString();
    h.Detenido = o.value(QStringLiteral("detenido")).toBool();
    h.DetenidoEn = moment(o.value(QStringLiteral("detenido_en")));
    h.BaseNoDisponible = moment(o.value(QStringLiteral("base_no_disponible_desde")));
    h.BaseMotivo = o.value(QStringLiteral("base_motivo")).toString();
    h.Proceso = qint64(o.value(QStringLiteral("proceso")).toDouble());
    h.Iniciado = moment(o.value(QStringLiteral("iniciado")));
    h.UltimoCiclo = moment(o.value(QStringLiteral("ultimo_ciclo")));
    // State() derives its time limit from the interval, so a snapshot without one is judged as if
    // it ran every 60 seconds.
    h.Intervalo = o.value(QStringLiteral("intervalo")).toInt(60);
    h.Ciclos = qint64(o.value(QStringLiteral("ciclos")).toDouble());
    // As with the collectors, -1 marks a count that the snapshot does not give, apart from a true
    // 0.
    h.EnCola = qint64(o.value(QStringLiteral("en_cola")).toDouble(-1));
    h.Apartadas = qint64(o.value(QStringLiteral("apartadas")).toDouble(-1));
    for (const QJsonValue& v : o.value(QStringLiteral("adquisidores")).toArray())
        h.Adquisidores << CollectorHealth::FromJson(v.toObject());
    return h;
}

bool CaptureHealth::WriteFile(const QString& path, QString* error) const
{
    // Written beside and renamed over the old one: a reader sees the last cycle or this one.
    QSaveFile f(path);
    // The steps stop at the first failure. Without a successful commit() the file at `path` keeps
    // its old content, because QSaveFile renames its temporary file there only on commit.
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(QJsonDocument(ToJson()).toJson(QJsonDocument::Indented)) < 0 || !f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

// Gives nullopt both when the file cannot be opened and when its content is not a JSON object.
// Absent keys are no failure: FromJson() fills them with defaults. `error` may be null.
std::optional<CaptureHealth> CaptureHealth::ReadFile(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error =
                f.exists()
                    ? f.errorString()
                    : QStringLiteral("No hay un servicio de captura en esta carpeta (falta %1)").arg(path);
        return std::nullopt;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = QStringLiteral("%1 no es un estado del servicio: %2").arg(path, parse.errorString());
        return std::nullopt;
    }
    return FromJson(doc.object());
}

// Replaces the service's row by deleting and inserting in one transaction, so the primary key is
// free for the new row and a failure between the two steps does not lose the old one. The
// exception goes on to the caller after the rollback.
void CaptureHealth::WriteTable(DatabaseConnection& db) const
{
    // Done ahead of Begin(), so a later rollback concerns the row alone.
    db.EnsureTable(TableName(),
                   QStringLiteral("CREATE TABLE IF NOT EXISTS servicio_estado(servicio VARCHAR(300) NOT "
                                  "NULL PRIMARY KEY,ciclo VARCHAR(30) NOT NULL,estado TEXT NOT NULL);"));
    db.Begin();
    try {
        DatabaseStatement del;
        del.Attach(db);
        del.Prepare(QStringLiteral("DELETE FROM servicio_estado WHERE servicio=?;"));
        del.Bind(1, Servicio.toUtf8(), DatabaseStatement::Text);
        del.Step();
        del.Close();
        DatabaseStatement add;
        add.Attach(db);
        add.Prepare(QStringLiteral("INSERT INTO servicio_estado(servicio,ciclo,estado) VALUES(?,?,?);"));
        add.Bind(1, Servicio.toUtf8(), DatabaseStatement::Text);
        add.Bind(2, moment(UltimoCiclo).toUtf8(), DatabaseStatement::Text);
        add.Bind(3, QJsonDocument(ToJson()).toJson(QJsonDocument::Compact), DatabaseStatement::Text);
        add.Step();
        add.Close();
        db.Commit();
    } catch (const DatabaseError&) {
        db.Rollback();
        throw;
    }
}

QList<CaptureHealth> CaptureHealth::ReadTable(DatabaseConnection& db)
{
    QList<CaptureHealth> all;
    // A database where no service has written its state yet gives an empty list, not an error.
    if (!db.TableExists(TableName())) return all;
    DatabaseStatement st;
    st.Attach(db);
    st.Prepare(QStringLiteral("SELECT estado FROM servicio_estado ORDER BY servicio;"));
    // Step() answers 0 while there is a row to read.
    while (st.Step() == 0) {
        const QJsonDocument doc = QJsonDocument::fromJson(st.ColumnText(QStringLiteral("estado")));
        // A row whose text does not parse to an object is passed over, so it does not hide the
        // other services.
        if (doc.isObject()) all << FromJson(doc.object());
    }
    st.Close();
    return all;
}

// True for a service stopped on purpose as well as for one that went silent; use State() to tell
// them apart.
bool CaptureHealth::Stale(const QDateTime& now) const
{
    return State(now) != kEnMarcha;
}

QString CaptureHealth::State(const QDateTime& now) const
{
    // The stop flag comes first, so a service that was stopped long ago is reported as stopped and
    // not as missing its cycles.
    if (Detenido) return kDetenido;
    // Before its first cycle a service counts from its start.
    const QDateTime last = UltimoCiclo.isValid() ? UltimoCiclo : Iniciado;
    // The limit itself still counts as running: if StaleSeconds() gave 180, a last cycle at
    // 10:00:00 would pass at 10:03:00 and fail at 10:03:01. A last cycle later than `now` gives
    // negative seconds and passes too. With neither a cycle nor a start time there is nothing to
    // count from, and the service has no cycles.
    if (!last.isValid() || last.secsTo(now) > StaleSeconds(Intervalo)) return kSinCiclos;
    return kEnMarcha;
}

QString CaptureHealth::StateLine(const QDateTime& now) const
{
    const QString who = Sitio.isEmpty() ? Servicio : QStringLiteral("%1 (sitio %2)").arg(Servicio, Sitio);
    const QString state = State(now);
    QString line;
    if (state == kDetenido)
        line = QStringLiteral("%1: detenido el %2.").arg(who, shown(DetenidoEn.isValid() ? DetenidoEn : UltimoCiclo));
    else if (state == kSinCiclos)
        line = QStringLiteral("%1: sin ciclos desde %2; el servicio parece detenido.")
                   .arg(who, shown(UltimoCiclo.isValid() ? UltimoCiclo : Iniciado));
    else
        line = QStringLiteral("%1: en marcha desde %2, último ciclo %3, cada %4 s.")
                   .arg(who, shown(Iniciado), shown(UltimoCiclo))
                   .arg(Intervalo);
    // The database notice is added to a running or silent service; for a stopped one it is left
    // out.
    if (BaseNoDisponible.isValid() && state != kDetenido)
        line += QStringLiteral(" Base de datos no disponible desde %1%2.")
                    .arg(shown(BaseNoDisponible),
                         BaseMotivo.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(BaseMotivo));
    return line;
}

// Warns when collectors of different sites and with different links carry the same id. Each
// collector is compared with the first one seen under its id, not with all the others, so the
// order of `services` decides which pair the warning names.
QStringList CaptureHealth::SharedIds(const QList<CaptureHealth>& services)
{
    // id -> the first collector seen with it: its site, link and where it was seen.
    struct Seen
    {
        QString Sitio, Enlace, Who;
    };
    QHash<QString, Seen> first;
    QStringList warnings;
    QSet<QString> told;
    for (const CaptureHealth& h : services) {
        // A service without a site name stands as a site of its own, under the service name.
        const QString site = h.Sitio.isEmpty() ? h.Servicio : h.Sitio;
        for (const CollectorHealth& c : h.Adquisidores) {
            const QString who = QStringLiteral("%1, posición %2").arg(site).arg(c.Posicion);
            const auto it = first.constFind(c.Identificacion);
            if (it == first.constEnd()) {
                first.insert(c.Identificacion, {site, c.Enlace, who});
                continue;
            }
            // The same site or the same link is not taken as a clash. Example: id 7 at site A on
            // link X is stored; id 7 at site B on link X is skipped; at site C on link Y it gives
            // a warning naming A and C; at site D on link Z it is skipped, as `told` already holds
            // 7.
            if (it->Sitio == site || it->Enlace == c.Enlace || told.contains(c.Identificacion)) continue;
            told.insert(c.Identificacion);
            warnings << QStringLiteral("El id %1 lo tienen adquisidores distintos (%2; %3): sus marcas de un mismo "
                                       "tag en un mismo minuto se toman por una sola. Dé a cada uno un id propio.")
                            .arg(c.Identificacion, it->Who, who);
        }
    }
    return warnings;
}

QJsonObject CaptureHealth::ToJsonAt(const QDateTime& now) const
{
    QJsonObject o = ToJson();
    // insert() replaces the value under an existing key, so the object still has a single
    // "estado", now judged at `now`.
    o.insert(QStringLiteral("estado"), State(now));
    return o;
}

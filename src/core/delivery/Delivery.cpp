#include "delivery/Delivery.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/CsvCells.h"
#include "app/FGrales.h"
#include "app/IoError.h"
#include "config/IniFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "delivery/Credential.h"
#include "delivery/HmacSha256.h"
#include "delivery/HttpPost.h"
#include "delivery/Outbox.h"
#include "delivery/QueuedPunch.h"
#include "delivery/WebhookBody.h"
#include "tags/ClsTarjetas.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QRegularExpression>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace {

// What a reading is when it leaves: the stored values unscrambled, the tag base's legajo.
struct OutgoingReading
{
    qint64 Id = 0;
    int State = 0;
    QByteArray StableId;
    QString Tag;
    QString Legajo;
    QString Description;
    QByteArray Moment; // "yyyyMMddHHmm"
    QString Reloj;

    // Written from the stored digits: a local QDateTime a reading would ask the time zone
    // files each time.
    QString Date() const { return QString::fromLatin1(Moment.left(4) + '-' + Moment.mid(4, 2) + '-' + Moment.mid(6, 2)); }
    QString Time() const { return QString::fromLatin1(Moment.mid(8, 2) + ':' + Moment.mid(10, 2)); }
    bool Valid = true;
};

// Stop: the destination refuses who we are (401, 403); nothing is parked for a key that
// the administrator must put right, the queue waits for it.
enum class Outcome { Delivered, Retry, Refused, Stop };

struct Attempt
{
    Outcome Result = Outcome::Delivered;
    QString Reason;
    QByteArray RetryAfter;
    qint64 Delivered = 0;
};

// The pauses this process set, on its monotonic clock, by batch key: a wall-clock step
// neither stalls nor rushes them.
QHash<QByteArray, QDeadlineTimer>& processPauses()
{
    static QHash<QByteArray, QDeadlineTimer> pauses;
    return pauses;
}

// Milliseconds until the batch may be tried; a stored moment further away than its pause (the
// clock went back since it was written) is brought back to the pause from now.
qint64 msUntil(DatabaseConnection& db, const QByteArray& key, qint64 nextTry, qint64 pauseMs, qint64 now)
{
    if (nextTry <= 0) return 0; // never failed, or its wait was forgotten (--reintentar)
    const auto kept = processPauses().constFind(key);
    if (kept != processPauses().cend()) return qMax<qint64>(0, kept->remainingTime());
    if (nextTry <= now) return 0;
    const qint64 longest = (pauseMs + 999) / 1000 + 1;
    if (pauseMs > 0 && nextTry - now > longest) {
        nextTry = now + (pauseMs + 999) / 1000;
        Outbox::CorrectNextTry(db, key, nextTry);
    }
    return (nextTry - now) * 1000;
}

QString shortText(QString text)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    text.replace(tags, QStringLiteral(" "));
    return text.simplified().left(200);
}

QString shortBody(const QByteArray& body)
{
    const QString text = shortText(QString::fromUtf8(body.left(400)));
    return text.isEmpty() ? QString() : QStringLiteral(": ") + text;
}

// What a Frappe server says about a refusal: its exception type and its messages, the
// messages as the server wrote them (translated to its language).
struct HrAnswer
{
    QString ExceptionType;
    QString Message;
};

HrAnswer hrAnswer(const QByteArray& body)
{
    HrAnswer a;
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    a.ExceptionType = o.value(QStringLiteral("exc_type")).toString();
    QStringList messages;
    // "_server_messages" is a JSON list of JSON texts, each an object with "message".
    const QJsonArray server = QJsonDocument::fromJson(o.value(QStringLiteral("_server_messages")).toString().toUtf8()).array();
    for (const QJsonValue& v : server) {
        const QString text = v.toString();
        const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
        messages << (m.isEmpty() ? text : m.value(QStringLiteral("message")).toString());
    }
    if (messages.isEmpty()) messages << o.value(QStringLiteral("message")).toString() << o.value(QStringLiteral("exception")).toString();
    messages.removeAll(QString());
    a.Message = messages.join(QLatin1Char(' '));
    if (a.Message.isEmpty() && o.isEmpty()) a.Message = QString::fromUtf8(body.left(400));
    return a;
}

// Whether the HR suite refused a checkin because it has it already: "already has a log with
// the same timestamp" comes with a link to the checkin it has, which no translation changes;
// a 409 is its duplicate-entry error.
bool alreadyLogged(int status, const QByteArray& body, const HrAnswer& a)
{
    if (status == 409 || a.ExceptionType == QLatin1String("DuplicateEntryError")) return true;
    const QString all = QString::fromUtf8(body).replace(QStringLiteral("\\/"), QStringLiteral("/")) + a.Message;
    return all.contains(QLatin1String("already has a log with the same timestamp")) ||
           all.contains(QLatin1String("employee-checkin/"), Qt::CaseInsensitive) ||
           all.contains(QLatin1String("Form/Employee Checkin/"));
}

class Pass
{
public:
    Pass(DatabaseConnection& db, const DeliveryOptions& options, const Destination& d)
        : m_db(db), m_options(options), m_d(d)
    {
    }

    DeliverySummary Run();
    QString Prepare();
    Attempt ProbeOnly();

private:
    QList<OutgoingReading> outgoing(const QueuedBatch& batch, const QList<QueuedReading>& queued);
    Attempt send(const QueuedBatch& batch);
    Attempt webhook(const QueuedBatch& batch);
    Attempt erpNext(const QueuedBatch& batch);
    Attempt folder(const QueuedBatch& batch);
    QByteArray webhookBody(const QByteArray& key, const QList<OutgoingReading>& readings);
    Attempt postWebhook(const QByteArray& key, const QByteArray& body);
    QString syncShiftTypes();
    QByteArray offsetOf(const QByteArray& moment);
    static Attempt fromReply(const HttpReply& reply);
    bool cancelled() const { return m_options.Cancelled && m_options.Cancelled(); }
    qint64 leaseUntil() const
    {
        const int lease = m_options.LeaseSeconds > 0 ? m_options.LeaseSeconds : 2 * m_options.TimeoutMs / 1000 + 60;
        return Clock::Now().toSecsSinceEpoch() + lease;
    }
    void step(const char* name) const
    {
        if (m_options.Step) m_options.Step(name);
    }
    QString base() const
    {
        QString b = m_d.Url;
        while (b.endsWith(QLatin1Char('/'))) b.chop(1);
        return b;
    }

    DatabaseConnection& m_db;
    const DeliveryOptions& m_options;
    const Destination& m_d;
    QList<QByteArray> m_secrets;
    QByteArray m_owner = Outbox::ProcessOwner();
    std::unique_ptr<HttpPost> m_http;
    std::unique_ptr<ClsTarjetas> m_tags;
    QHash<QByteArray, QByteArray> m_offsets; // "yyyyMMddHH" -> "-03:00"
    QByteArray m_newest;                  // the newest moment delivered by this pass
};

// A pause, cut short when the pass is cancelled.
void wait(qint64 ms, const std::function<bool()>& cancelled)
{
    QEventLoop loop;
    QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
    QTimer poll;
    if (cancelled) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
            if (cancelled()) loop.quit();
        });
        poll.start(50);
    }
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

void DeliveryOptions::ReadSettings(const QString& iniPath)
{
    IniFile ini;
    ini.Load(iniPath);
    auto number = [&](const char* key, int* value, int least) {
        bool ok = false;
        const int v = ini.ReadValue("ENVIOS", key, {}).trimmed().toInt(&ok);
        if (ok && v >= least) *value = v;
    };
    number("LOTE", &BatchSize, 1);
    number("ESPERA_MS", &TimeoutMs, 1);
    number("REINTENTOS", &RetryBudget, 1);
    number("PAUSA_MS", &FirstPauseMs, 0);
    number("CONSERVAR", &KeepDays, 1);
}

QString Pass::Prepare()
{
    if (const QString problem = m_d.Problem(); !problem.isEmpty()) return problem;
    if (m_d.Type != Destination::Kind::Folder) {
        QString error;
        m_secrets = Credential::ReadAll(m_d.CredentialFile, m_d.CredentialEnv, m_options.StartFolder, &error);
        if (m_secrets.isEmpty()) return error;
        if (m_d.Type == Destination::Kind::ErpNext && !Destination::CredentialShapeOk(m_secrets.first()))
            return QStringLiteral("La credencial de %1 debe ser api_key:api_secret").arg(m_d.Name);
        if (m_d.Type == Destination::Kind::ErpNext && m_d.SendDirection && !m_options.Direction)
            return QStringLiteral("No se puede calcular el sentido (entrada o salida) de las lecturas");
        m_http = std::make_unique<HttpPost>();
        m_http->SetCancelled(m_options.Cancelled);
        m_http->SetProxy(m_d.Proxy);
        if (!m_d.CaFile.isEmpty() && !m_http->AddCaFile(m_d.CaFile, &error)) return error;
    }
    m_tags = std::make_unique<ClsTarjetas>();
    m_tags->Iniciar(m_options.StartFolder + QStringLiteral("quento.tar"));
    m_tags->CargarTarjetas();
    return {};
}

QList<OutgoingReading> Pass::outgoing(const QueuedBatch& batch, const QList<QueuedReading>& queued)
{
    QList<OutgoingReading> out;
    out.reserve(queued.size());
    QList<qint64> ids;
    for (const QueuedReading& q : queued) ids << q.Id;
    const QHash<qint64, StoredPunch> stored = QueuedPunch::Read(m_db, ids);
    for (const QueuedReading& q : queued) {
        // A damaged punch does not travel: parked with what is wrong with it.
        const StoredPunch punch = stored.value(q.Id);
        if (punch.Damaged()) {
            Outbox::MarkReading(m_db, batch, q.Id, Outbox::Parked, punch.Reason());
            continue;
        }
        OutgoingReading r;
        r.Id = q.Id;
        r.State = q.State;
        r.StableId = q.StableId();
        r.Tag = Ansi::ToUnicode(q.Tag.trimmed());
        r.Reloj = Ansi::ToUnicode(q.Reloj.trimmed());
        r.Moment = q.Moment;
        const QByteArray description = FGrales::UnscrambleKeyed(q.Description, q.Key).trimmed();
        r.Description = Ansi::ToUnicode(description);
        bool hex = false;
        const qulonglong number = q.Tag.trimmed().toULongLong(&hex, 16);
        const bool known = hex && m_tags->FindRecord(double(number)) != 0;
        if (known) r.Legajo = Ansi::ToUnicode(m_tags->Legajo().trimmed());
        // A punch is valid when it belongs to a known tag: the opened-collector marker and
        // unknown cards still travel, marked, so that nothing is lost on the way.
        r.Valid = known && punch.Kind != StoredPunch::Defect::OpenedCollector;
        out.append(r);
    }
    return out;
}

QByteArray Pass::offsetOf(const QByteArray& moment)
{
    // The offset of the hour the punch fell in, as this machine's time zone has it (a summer
    // time change moves it); asked once per hour of the batch.
    const QByteArray hour = moment.left(10);
    auto it = m_offsets.constFind(hour);
    if (it != m_offsets.cend()) return *it;
    const QDateTime at(QDate::fromString(QString::fromLatin1(moment.left(8)), QStringLiteral("yyyyMMdd")),
                       QTime(moment.mid(8, 2).toInt(), moment.mid(10, 2).toInt()));
    const int seconds = at.isValid() ? at.offsetFromUtc() : 0;
    const int minutes = qAbs(seconds) / 60;
    const QByteArray text = QStringLiteral("%1%2:%3")
                                .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                .arg(minutes % 60, 2, 10, QLatin1Char('0'))
                                .toLatin1();
    m_offsets.insert(hour, text);
    return text;
}

Attempt Pass::fromReply(const HttpReply& reply)
{
    Attempt a;
    if (reply.Status >= 200 && reply.Status < 300) return a;
    a.RetryAfter = reply.RetryAfter;
    const int s = reply.Status;
    if (s == 0) {
        a.Result = Outcome::Retry;
        a.Reason = reply.Error;
    } else if (s >= 500 || s < 200 || s == 408 || s == 409 || s == 425 || s == 429) {
        // Busy, too early, in conflict with a request still running: the same batch later.
        a.Result = Outcome::Retry;
        a.Reason = QStringLiteral("el destino respondió %1%2").arg(s).arg(shortBody(reply.Body));
    } else if (s == 401 || s == 403) {
        a.Result = Outcome::Stop;
        a.Reason = QStringLiteral("el destino no acepta la credencial (%1%2)").arg(s).arg(shortBody(reply.Body));
    } else if (s < 400) {
        a.Result = Outcome::Refused;
        a.Reason = QStringLiteral("el destino respondió con una redirección (%1%2); corrija la dirección").arg(s).arg(shortBody(reply.Body));
    } else {
        a.Result = Outcome::Refused;
        a.Reason = QStringLiteral("el destino rechazó el lote (%1%2)").arg(s).arg(shortBody(reply.Body));
    }
    return a;
}

QByteArray Pass::webhookBody(const QByteArray& key, const QList<OutgoingReading>& readings)
{
    // Written once into one buffer: the bytes QJsonDocument would give for it.
    WebhookBody writer(key, readings.size());
    for (const OutgoingReading& r : readings) {
        const QByteArray& m = r.Moment;
        QByteArray momento;
        if (m.size() < 12) {
            momento = (r.Date() + QLatin1Char('T') + r.Time() + QStringLiteral(":00")).toLatin1();
        } else {
            const char moment[] = {m[0], m[1], m[2], m[3], '-', m[4], m[5], '-', m[6], m[7], 'T',
                                   m[8], m[9], ':',  m[10], m[11], ':', '0', '0'};
            momento = QByteArray(moment, sizeof moment);
        }
        momento += offsetOf(m);
        writer.Add(r.StableId, r.Tag, r.Legajo, r.Description, momento, r.Reloj, r.Valid);
    }
    return writer.Take();
}

Attempt Pass::postWebhook(const QByteArray& key, const QByteArray& body)
{
    const QByteArray signature = Delivery::Signature(m_secrets, Clock::Now().toSecsSinceEpoch(), body);
    step("firmado");
    // The key as a structured-field string, quoted, as the Idempotency-Key header is written.
    return fromReply(m_http->Post(QUrl(m_d.Url),
                                  {{"Content-Type", "application/json"},
                                   {"Idempotency-Key", '"' + key + '"'},
                                   {"X-Quento-Firma", signature}},
                                  body, m_options.TimeoutMs));
}

Attempt Pass::webhook(const QueuedBatch& batch)
{
    // Fixed the first time: a retry sends the very bytes under the same key, whatever changed
    // meanwhile (the tag base's legajos, the time zone).
    // A batch cut and not sent yet has none: the first attempt of most batches.
    QByteArray body = batch.Attempts > 0 || batch.NextTry > 0 ? Outbox::Body(m_db, batch) : QByteArray();
    if (body.isEmpty()) {
        const QList<OutgoingReading> readings = outgoing(batch, Outbox::Readings(m_db, m_d.Id, batch));
        if (readings.isEmpty()) return {}; // nothing of it is pending any more: closed as it is
        body = Outbox::FixBody(m_db, batch, webhookBody(batch.Key, readings));
    }
    return postWebhook(batch.Key, body);
}

Attempt Pass::erpNext(const QueuedBatch& batch)
{
    const QString method = m_d.Method.isEmpty() ? QString::fromLatin1(Destination::kErpNextMethod) : m_d.Method;
    const QUrl url(base() + QStringLiteral("/api/method/") + method);
    const QByteArray auth = "token " + m_secrets.first();
    Attempt total;
    const QList<QueuedReading> queued = Outbox::Readings(m_db, m_d.Id, batch);
    const QList<OutgoingReading> readings = outgoing(batch, queued);
    for (qsizetype i = 0; i < readings.size(); ++i) {
        const OutgoingReading& r = readings[i];
        if (cancelled()) {
            total.Result = Outcome::Retry;
            total.Reason = QStringLiteral("interrumpido");
            return total;
        }
        // One call per punch, each of them possibly a time-out: the claim is kept alive.
        if (!Outbox::Renew(m_db, batch, m_owner, leaseUntil())) {
            total.Result = Outcome::Stop;
            total.Reason = QStringLiteral("otro proceso tomó el lote");
            return total;
        }
        QJsonObject o;
        const QString employee = m_d.Field == QLatin1String("tag") || r.Legajo.isEmpty() ? r.Tag : r.Legajo;
        o.insert(QStringLiteral("employee_field_value"), employee);
        o.insert(QStringLiteral("timestamp"), r.Date() + QLatin1Char(' ') + r.Time() + QStringLiteral(":00"));
        o.insert(QStringLiteral("device_id"), r.Reloj);
        o.insert(QStringLiteral("employee_fieldname"), m_d.EmployeeField.isEmpty()
                                                           ? QString::fromLatin1(Destination::kErpNextEmployeeField)
                                                           : m_d.EmployeeField);
        if (m_d.SendDirection) {
            const QByteArray direction = m_options.Direction(Ansi::FromUnicode(r.Tag), Ansi::FromUnicode(r.Legajo), r.Moment);
            if (!direction.isEmpty()) o.insert(QStringLiteral("log_type"), QString::fromLatin1(direction));
        }
        if (!m_d.Latitude.isEmpty()) {
            o.insert(QStringLiteral("latitude"), m_d.Latitude.toDouble());
            o.insert(QStringLiteral("longitude"), m_d.Longitude.toDouble());
        }
        if (m_d.SkipAutoAttendance) o.insert(QStringLiteral("skip_auto_attendance"), 1);
        const HttpReply reply =
            m_http->Post(url, {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Authorization", auth}},
                         QJsonDocument(o).toJson(QJsonDocument::Compact), m_options.TimeoutMs);
        Attempt a = fromReply(reply);
        const HrAnswer answer = a.Result == Outcome::Delivered ? HrAnswer() : hrAnswer(reply.Body);
        // The HR suite refuses a second log of an employee at the same moment: it has it already.
        if (a.Result != Outcome::Delivered && reply.Status >= 400 && reply.Status < 500 &&
            alreadyLogged(reply.Status, reply.Body, answer))
            a.Result = Outcome::Delivered;
        else if (reply.Status == 404)
            a = {Outcome::Stop, QStringLiteral("el sistema de personal no tiene el método %1 (revise --metodo)").arg(method), {}, 0};
        else if (a.Result == Outcome::Retry && reply.Status == 409)
            a.Result = Outcome::Delivered; // a duplicate entry: the checkin is there
        if (a.Result == Outcome::Refused) {
            // The verdict on this punch only (an unknown or inactive employee, a field the
            // settings require): it is set aside with the reason, the next ones go on.
            QString why = answer.Message.contains(QLatin1String("No Employee found"))
                              ? QStringLiteral("el sistema de personal no conoce al empleado %1").arg(employee)
                              : QStringLiteral("el sistema de personal rechazó la lectura (%1%2%3)")
                                    .arg(reply.Status)
                                    .arg(answer.ExceptionType.isEmpty() ? QString() : QStringLiteral(" ") + answer.ExceptionType)
                                    .arg(answer.Message.isEmpty() ? QString() : QStringLiteral(": ") + shortText(answer.Message));
            Outbox::MarkReading(m_db, batch, r.Id, Outbox::Parked, why);
            total.Reason = why;
            continue;
        }
        if (a.Result != Outcome::Delivered) {
            a.Delivered = total.Delivered;
            return a;
        }
        step("enviado");
        Outbox::MarkReading(m_db, batch, r.Id, Outbox::Delivered, {});
        if (r.Moment > m_newest) m_newest = r.Moment;
        ++total.Delivered;
    }
    return total;
}

Attempt Pass::folder(const QueuedBatch& batch)
{
    QByteArray body = Outbox::Body(m_db, batch);
    if (body.isEmpty()) {
        const char sep = CsvCells::kDefaultSeparator;
        const QString s{QLatin1Char(sep)};
        QString text = QStringLiteral("id;lote;tag;legajo;descripcion;fecha;hora;adquisidor;valida\r\n").replace(
            QLatin1Char(';'), s);
        for (const OutgoingReading& r : outgoing(batch, Outbox::Readings(m_db, m_d.Id, batch))) {
            text += CsvCells::Text(QString::fromLatin1(r.StableId), sep) + s + QString::fromLatin1(batch.Key) + s +
                    CsvCells::Text(r.Tag, sep) + s + CsvCells::Text(r.Legajo, sep) + s +
                    CsvCells::Text(r.Description, sep) + s + r.Date() + s + r.Time() + s + CsvCells::Text(r.Reloj, sep) +
                    s + (r.Valid ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("\r\n");
        }
        body = Outbox::FixBody(m_db, batch, Ansi::FromUnicode(text));
    }
    // Named after the batch: written again after a crash, it replaces itself instead of doubling.
    const QString path = QDir(m_d.Folder).filePath(QStringLiteral("quento-%1.csv").arg(QString::fromLatin1(batch.Key)));
    Attempt a;
    QString error;
    if (!QFileInfo(m_d.Folder).isDir()) {
        a.Result = Outcome::Retry;
        a.Reason = QStringLiteral("la carpeta %1 no existe").arg(QDir::toNativeSeparators(m_d.Folder));
    } else if (!IoError::WriteDurably(path, body, &error)) {
        a.Result = Outcome::Retry;
        a.Reason = error;
    }
    return a;
}

Attempt Pass::send(const QueuedBatch& batch)
{
    switch (m_d.Type) {
    case Destination::Kind::Webhook: return webhook(batch);
    case Destination::Kind::ErpNext: return erpNext(batch);
    case Destination::Kind::Folder: return folder(batch);
    }
    return {};
}

QString Pass::syncShiftTypes()
{
    // As the HR suite's own device sync: the shift types' "Last Sync of Checkin" moves up to the
    // newest punch handed over, so that its auto attendance takes them.
    const QString when = QString::fromLatin1(m_newest.left(4) + '-' + m_newest.mid(4, 2) + '-' + m_newest.mid(6, 2) + ' ' +
                                             m_newest.mid(8, 2) + ':' + m_newest.mid(10, 2) + ":00");
    const QUrl url(base() + QStringLiteral("/api/method/frappe.client.set_value"));
    QStringList failed;
    for (const QString& shift : m_d.ShiftTypes) {
        QJsonObject o;
        o.insert(QStringLiteral("doctype"), QStringLiteral("Shift Type"));
        o.insert(QStringLiteral("name"), shift);
        o.insert(QStringLiteral("fieldname"), QStringLiteral("last_sync_of_checkin"));
        o.insert(QStringLiteral("value"), when);
        const HttpReply reply = m_http->Post(url,
                                             {{"Content-Type", "application/json"},
                                              {"Accept", "application/json"},
                                              {"Authorization", "token " + m_secrets.first()}},
                                             QJsonDocument(o).toJson(QJsonDocument::Compact), m_options.TimeoutMs);
        if (reply.Status < 200 || reply.Status >= 300) {
            const HrAnswer a = hrAnswer(reply.Body);
            failed << QStringLiteral("%1 (%2)").arg(shift, reply.Status == 0 ? reply.Error
                                                                            : QStringLiteral("%1%2").arg(reply.Status).arg(
                                                                                  a.Message.isEmpty() ? QString()
                                                                                                      : QStringLiteral(": ") + shortText(a.Message)));
        }
    }
    if (failed.isEmpty()) return {};
    return QStringLiteral("no se pudo avanzar la última sincronización de %1").arg(failed.join(QStringLiteral(", ")));
}

DeliverySummary Pass::Run()
{
    DeliverySummary s;
    s.Name = m_d.Name;
    s.Error = Prepare();
    int failuresInPass = 0;
    bool waited = false; // the pause of the last failure is over: its batch goes now
    for (bool go = s.Error.isEmpty(); go && !cancelled();) {
        std::optional<QueuedBatch> batch = Outbox::OpenBatch(m_db, m_d.Id, m_owner, leaseUntil());
        if (!batch) batch = Outbox::NewBatch(m_db, m_d.Id, m_options.BatchSize, m_owner, leaseUntil());
        if (!batch) break;
        const qint64 now = Clock::Now().toSecsSinceEpoch();
        if (!m_options.RetryParked && !waited) {
            const qint64 left = msUntil(m_db, batch->Key, batch->NextTry, batch->PauseMs, now);
            if (left > 0) {
                Outbox::Release(m_db, *batch, m_owner);
                s.Error = QStringLiteral("%1; próximo intento en %2 s").arg(Outbox::LastReason(m_db, m_d.Id)).arg((left + 999) / 1000);
                s.Waiting = true;
                break;
            }
        }
        waited = false;
        step("lote");
        const Attempt a = send(*batch);
        s.Delivered += a.Delivered;
        if (!a.Reason.isEmpty() && a.Result == Outcome::Delivered) s.Error = a.Reason; // a punch set aside
        // Given up half way: not confirmed, so the batch stays queued as it was.
        if (a.Result != Outcome::Delivered && cancelled()) {
            Outbox::Release(m_db, *batch, m_owner);
            break;
        }
        if (a.Result == Outcome::Delivered) {
            processPauses().remove(batch->Key);
            if (m_d.Type != Destination::Kind::ErpNext) step("enviado");
            const qint64 marked = Outbox::MarkDelivered(m_db, m_d.Id, *batch);
            if (m_d.Type != Destination::Kind::ErpNext) s.Delivered += marked;
            step("marcado");
            continue;
        }
        if (a.Result == Outcome::Stop) {
            Outbox::Release(m_db, *batch, m_owner);
            s.Error = a.Reason;
            break;
        }
        ++batch->Attempts;
        if (a.Result == Outcome::Refused || batch->Attempts >= m_options.RetryBudget) {
            const QString why = a.Result == Outcome::Refused
                                    ? a.Reason
                                    : QStringLiteral("%1 (tras %2 intentos)").arg(a.Reason).arg(batch->Attempts);
            processPauses().remove(batch->Key);
            Outbox::Park(m_db, m_d.Id, *batch, why);
            s.Error = why;
            if (a.Result == Outcome::Refused) continue; // the batches behind it go on
            break;
        }
        const qint64 pause = Delivery::BackOffMs(batch->Attempts, a.RetryAfter, m_options);
        Outbox::ScheduleRetry(m_db, *batch, now + (pause + 999) / 1000, pause, a.Reason);
        processPauses().insert(batch->Key, QDeadlineTimer(pause));
        if (++failuresInPass >= 3 || pause > m_options.WaitInPassMs) {
            s.Error = a.Reason;
            break;
        }
        wait(pause, m_options.Cancelled);
        waited = true;
    }
    if (!m_newest.isEmpty() && !m_d.ShiftTypes.isEmpty() && m_d.Type == Destination::Kind::ErpNext) {
        if (const QString why = syncShiftTypes(); !why.isEmpty()) s.Error = why;
    }
    s.Pending = Outbox::Count(m_db, m_d.Id, Outbox::Pending);
    s.Parked = Outbox::Count(m_db, m_d.Id, Outbox::Parked);
    // What was confirmed long ago leaves the queue, a little each pass.
    Outbox::Prune(m_db, m_d.Id, Clock::Now().addDays(-qMax(1, m_options.KeepDays)), 20000);
    return s;
}

Attempt Pass::ProbeOnly()
{
    Attempt a;
    if (const QString problem = Prepare(); !problem.isEmpty()) {
        a.Result = Outcome::Refused;
        a.Reason = problem;
        return a;
    }
    const QByteArray key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    switch (m_d.Type) {
    case Destination::Kind::Webhook: return postWebhook(key, webhookBody(key, {}));
    case Destination::Kind::Folder: {
        QFile probe(QDir(m_d.Folder).filePath(QStringLiteral(".quento-prueba-") + QString::fromLatin1(key)));
        if (!probe.open(QIODevice::WriteOnly)) {
            a.Result = Outcome::Refused;
            a.Reason = QStringLiteral("no se puede escribir en %1: %2").arg(QDir::toNativeSeparators(m_d.Folder), probe.errorString());
        }
        probe.remove();
        return a;
    }
    case Destination::Kind::ErpNext: {
        // Who the key belongs to: the credentials are checked without adding a log.
        return fromReply(m_http->Post(QUrl(base() + QStringLiteral("/api/method/frappe.auth.get_logged_user")),
                                      {{"Authorization", "token " + m_secrets.first()}, {"Accept", "application/json"}}, {},
                                      m_options.TimeoutMs));
    }
    }
    return a;
}

namespace Delivery {

QList<DeliverySummary> RunOnce(DatabaseConnection& db, const DeliveryOptions& options)
{
    QList<DeliverySummary> out;
    if (!Outbox::HasTables(db)) return out;
    Outbox::Upgrade(db);
    for (const Destination& d : Outbox::List(db)) {
        if (options.Cancelled && options.Cancelled()) break;
        if (!options.Only.isEmpty() ? d.Name != options.Only : !d.Enabled) continue;
        if (options.RetryParked) Outbox::Requeue(db, d.Id);
        DeliverySummary s;
        try {
            s = Pass(db, options, d).Run();
        } catch (const DatabaseError& e) {
            s.Name = d.Name;
            s.Error = QStringLiteral("no se pudo leer la cola: %1").arg(e.Message());
            s.Pending = s.Parked = 0;
            s.Unknown = true;
        }
        out.append(s);
    }
    return out;
}

QString Probe(const Destination& d, const DeliveryOptions& options)
{
    DatabaseConnection none;
    const Attempt a = Pass(none, options, d).ProbeOnly();
    return a.Result == Outcome::Delivered ? QString() : a.Reason;
}

QByteArray Signature(const QByteArray& secret, qint64 unixTime, const QByteArray& body)
{
    return Signature(QList<QByteArray>{secret}, unixTime, body);
}

QByteArray Signature(const QList<QByteArray>& secrets, qint64 unixTime, const QByteArray& body)
{
    const QByteArray t = QByteArray::number(unixTime);
    QByteArray out = "t=" + t;
    // The body itself, not a copy with the time in front.
    for (const QByteArray& secret : secrets) out += ",v1=" + HmacSha256(secret, {t, ".", body}).toHex();
    return out;
}

std::optional<qint64> MsUntilDue(DatabaseConnection& db)
{
    if (!Outbox::HasTables(db)) return std::nullopt;
    Outbox::Upgrade(db);
    const qint64 now = Clock::Now().toSecsSinceEpoch();
    std::optional<qint64> soonest;
    for (const Outbox::Waiting& w : Outbox::WaitingBatches(db)) {
        const qint64 left = msUntil(db, w.Key, w.NextTry, w.PauseMs, now);
        soonest = soonest ? qMin(*soonest, left) : left;
    }
    return soonest;
}

void ForgetPausesForTests() { processPauses().clear(); }

qint64 BackOffMs(int attempts, const QByteArray& retryAfter, const DeliveryOptions& options)
{
    const QByteArray after = retryAfter.trimmed();
    if (!after.isEmpty()) {
        bool ok = false;
        const qint64 seconds = after.toLongLong(&ok);
        if (ok && seconds >= 0) return seconds * 1000;
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(after), Qt::RFC2822Date);
        if (when.isValid()) return qMax<qint64>(0, Clock::Now().msecsTo(when));
    }
    qint64 pause = options.FirstPauseMs;
    for (int i = 1; i < attempts && pause < options.LongestPauseMs; ++i) pause *= 2;
    pause = qMin<qint64>(pause, options.LongestPauseMs);
    // ±25 %: many workstations failing together do not all come back at the same instant.
    const double jitter = 0.75 + QRandomGenerator::global()->bounded(0.5);
    return qint64(pause * jitter);
}

} // namespace Delivery

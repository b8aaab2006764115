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
    QList<OutgoingReading> outgoing(const QList<QueuedReading>& queued);
    Attempt send(const QueuedBatch& batch, QList<OutgoingReading>& readings);
    Attempt webhook(const QueuedBatch& batch, const QList<OutgoingReading>& readings);
    Attempt erpNext(QList<OutgoingReading>& readings);
    Attempt folder(const QueuedBatch& batch, const QList<OutgoingReading>& readings);
    static Attempt fromReply(const HttpReply& reply);
    bool cancelled() const { return m_options.Cancelled && m_options.Cancelled(); }
    void step(const char* name) const
    {
        if (m_options.Step) m_options.Step(name);
    }

    DatabaseConnection& m_db;
    const DeliveryOptions& m_options;
    const Destination& m_d;
    QByteArray m_secret;
    std::unique_ptr<HttpPost> m_http;
    std::unique_ptr<ClsTarjetas> m_tags;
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

QString shortBody(const QByteArray& body)
{
    QString text = QString::fromUtf8(body.left(200)).simplified();
    return text.isEmpty() ? QString() : QStringLiteral(": ") + text;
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
}

QString Pass::Prepare()
{
    if (const QString problem = m_d.Problem(); !problem.isEmpty()) return problem;
    if (m_d.Type != Destination::Kind::Folder) {
        QString error;
        m_secret = Credential::Read(m_d.CredentialFile, m_d.CredentialEnv, m_options.StartFolder, &error);
        if (m_secret.isEmpty()) return error;
        if (m_d.Type == Destination::Kind::ErpNext && !m_secret.contains(':'))
            return QStringLiteral("La credencial de %1 debe ser api_key:api_secret").arg(m_d.Name);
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

QList<OutgoingReading> Pass::outgoing(const QList<QueuedReading>& queued)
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
            Outbox::MarkReading(m_db, q.Id, Outbox::Parked, punch.Reason());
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

Attempt Pass::fromReply(const HttpReply& reply)
{
    Attempt a;
    if (reply.Status >= 200 && reply.Status < 300) return a;
    a.RetryAfter = reply.RetryAfter;
    if (reply.Status == 0) {
        a.Result = Outcome::Retry;
        a.Reason = reply.Error;
    } else if (reply.Status >= 500 || reply.Status == 429 || reply.Status == 408) {
        a.Result = Outcome::Retry;
        a.Reason = QStringLiteral("el destino respondió %1%2").arg(reply.Status).arg(shortBody(reply.Body));
    } else if (reply.Status == 401 || reply.Status == 403) {
        a.Result = Outcome::Stop;
        a.Reason = QStringLiteral("el destino no acepta la credencial (%1%2)").arg(reply.Status).arg(shortBody(reply.Body));
    } else {
        a.Result = Outcome::Refused;
        a.Reason = QStringLiteral("el destino rechazó el lote (%1%2)").arg(reply.Status).arg(shortBody(reply.Body));
    }
    return a;
}

Attempt Pass::webhook(const QueuedBatch& batch, const QList<OutgoingReading>& readings)
{
    // Written once into one buffer, signed and posted from it without another copy.
    WebhookBody writer(batch.Key, readings.size());
    for (const OutgoingReading& r : readings) {
        const QByteArray& m = r.Moment;
        if (m.size() < 12) {
            writer.Add(r.StableId, r.Tag, r.Legajo, r.Description, (r.Date() + QLatin1Char('T') + r.Time() + ":00").toLatin1(),
                       r.Reloj, r.Valid);
            continue;
        }
        const char moment[] = {m[0], m[1], m[2], m[3], '-', m[4], m[5], '-', m[6], m[7], 'T',
                               m[8], m[9], ':',  m[10], m[11], ':', '0', '0'};
        writer.Add(r.StableId, r.Tag, r.Legajo, r.Description, QByteArrayView(moment, sizeof moment), r.Reloj, r.Valid);
    }
    const QByteArray body = writer.Take();
    const QByteArray signature = Delivery::Signature(m_secret, Clock::Now().toSecsSinceEpoch(), body);
    step("firmado");
    Attempt a = fromReply(m_http->Post(QUrl(m_d.Url),
                                       {{"Content-Type", "application/json"},
                                        {"Idempotency-Key", batch.Key},
                                        {"X-Quento-Firma", signature}},
                                       body, m_options.TimeoutMs));
    if (a.Result == Outcome::Delivered) a.Delivered = readings.size();
    return a;
}

Attempt Pass::erpNext(QList<OutgoingReading>& readings)
{
    const QString method = m_d.Method.isEmpty() ? QString::fromLatin1(Destination::kErpNextMethod) : m_d.Method;
    QString base = m_d.Url;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    const QUrl url(base + QStringLiteral("/api/method/") + method);
    const QByteArray auth = "token " + m_secret;
    Attempt total;
    for (OutgoingReading& r : readings) {
        if (r.State != Outbox::Pending) continue;
        QJsonObject o;
        const QString employee = m_d.Field == QLatin1String("tag") || r.Legajo.isEmpty() ? r.Tag : r.Legajo;
        o.insert(QStringLiteral("employee_field_value"), employee);
        o.insert(QStringLiteral("timestamp"), r.Date() + QLatin1Char(' ') + r.Time() + QStringLiteral(":00"));
        o.insert(QStringLiteral("device_id"), r.Reloj);
        o.insert(QStringLiteral("employee_fieldname"), m_d.EmployeeField.isEmpty()
                                                           ? QString::fromLatin1(Destination::kErpNextEmployeeField)
                                                           : m_d.EmployeeField);
        const HttpReply reply =
            m_http->Post(url, {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Authorization", auth}},
                         QJsonDocument(o).toJson(QJsonDocument::Compact), m_options.TimeoutMs);
        Attempt a = fromReply(reply);
        // The HR suite refuses a second log of an employee at the same moment: it has it already.
        if (a.Result == Outcome::Refused && reply.Body.contains("already has a log with the same timestamp"))
            a.Result = Outcome::Delivered;
        if (a.Result == Outcome::Refused && reply.Body.contains("No Employee found")) {
            Outbox::MarkReading(m_db, r.Id, Outbox::Parked,
                                QStringLiteral("el sistema de personal no conoce al empleado %1").arg(employee));
            r.State = Outbox::Parked;
            continue;
        }
        if (a.Result != Outcome::Delivered) {
            a.Delivered = total.Delivered;
            return a;
        }
        step("enviado");
        Outbox::MarkReading(m_db, r.Id, Outbox::Delivered, {});
        r.State = Outbox::Delivered;
        ++total.Delivered;
    }
    return total;
}

Attempt Pass::folder(const QueuedBatch& batch, const QList<OutgoingReading>& readings)
{
    const char sep = CsvCells::kDefaultSeparator;
    const QString s{QLatin1Char(sep)};
    QString text = QStringLiteral("id;lote;tag;legajo;descripcion;fecha;hora;adquisidor;valida\r\n").replace(
        QLatin1Char(';'), s);
    for (const OutgoingReading& r : readings) {
        text += CsvCells::Text(QString::fromLatin1(r.StableId), sep) + s + QString::fromLatin1(batch.Key) + s +
                CsvCells::Text(r.Tag, sep) + s + CsvCells::Text(r.Legajo, sep) + s + CsvCells::Text(r.Description, sep) +
                s + r.Date() + s + r.Time() + s +
                CsvCells::Text(r.Reloj, sep) + s + (r.Valid ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("\r\n");
    }
    // Named after the batch: written again after a crash, it replaces itself instead of doubling.
    const QString path = QDir(m_d.Folder).filePath(QStringLiteral("quento-%1.csv").arg(QString::fromLatin1(batch.Key)));
    Attempt a;
    QString error;
    if (!QFileInfo(m_d.Folder).isDir()) {
        a.Result = Outcome::Retry;
        a.Reason = QStringLiteral("la carpeta %1 no existe").arg(QDir::toNativeSeparators(m_d.Folder));
    } else if (!IoError::WriteDurably(path, Ansi::FromUnicode(text), &error)) {
        a.Result = Outcome::Retry;
        a.Reason = error;
    } else {
        a.Delivered = readings.size();
    }
    return a;
}

Attempt Pass::send(const QueuedBatch& batch, QList<OutgoingReading>& readings)
{
    switch (m_d.Type) {
    case Destination::Kind::Webhook: return webhook(batch, readings);
    case Destination::Kind::ErpNext: return erpNext(readings);
    case Destination::Kind::Folder: return folder(batch, readings);
    }
    return {};
}

DeliverySummary Pass::Run()
{
    DeliverySummary s;
    s.Name = m_d.Name;
    s.Error = Prepare();
    int failuresInPass = 0;
    bool waited = false; // the pause of the last failure is over: its batch goes now
    for (bool go = s.Error.isEmpty(); go && !cancelled();) {
        std::optional<QueuedBatch> batch = Outbox::OpenBatch(m_db, m_d.Id);
        if (!batch) batch = Outbox::NewBatch(m_db, m_d.Id, m_options.BatchSize);
        if (!batch) break;
        const qint64 now = Clock::Now().toSecsSinceEpoch();
        if (!m_options.RetryParked && !waited && batch->NextTry > now) {
            s.Error = QStringLiteral("%1; próximo intento en %2 s").arg(Outbox::LastReason(m_db, m_d.Id)).arg(batch->NextTry - now);
            s.Waiting = true;
            break;
        }
        waited = false;
        step("lote");
        QList<OutgoingReading> readings = outgoing(Outbox::Readings(m_db, m_d.Id, *batch));
        const Attempt a = send(*batch, readings);
        s.Delivered += a.Delivered;
        // Given up half way: not confirmed, so the batch stays queued as it was.
        if (a.Result != Outcome::Delivered && cancelled()) break;
        if (a.Result == Outcome::Delivered) {
            if (m_d.Type != Destination::Kind::ErpNext) step("enviado");
            Outbox::MarkDelivered(m_db, m_d.Id, *batch);
            step("marcado");
            continue;
        }
        if (a.Result == Outcome::Stop) {
            s.Error = a.Reason;
            break;
        }
        ++batch->Attempts;
        if (a.Result == Outcome::Refused || batch->Attempts >= m_options.RetryBudget) {
            const QString why = a.Result == Outcome::Refused
                                    ? a.Reason
                                    : QStringLiteral("%1 (tras %2 intentos)").arg(a.Reason).arg(batch->Attempts);
            Outbox::Park(m_db, m_d.Id, *batch, why);
            s.Error = why;
            if (a.Result == Outcome::Refused) continue; // the batches behind it go on
            break;
        }
        const qint64 pause = Delivery::BackOffMs(batch->Attempts, a.RetryAfter, m_options);
        Outbox::ScheduleRetry(m_db, *batch, now + (pause + 999) / 1000, a.Reason);
        if (++failuresInPass >= 3 || pause > m_options.WaitInPassMs) {
            s.Error = a.Reason;
            break;
        }
        wait(pause, m_options.Cancelled);
        waited = true;
    }
    s.Pending = Outbox::Count(m_db, m_d.Id, Outbox::Pending);
    s.Parked = Outbox::Count(m_db, m_d.Id, Outbox::Parked);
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
    QueuedBatch empty;
    empty.Key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    switch (m_d.Type) {
    case Destination::Kind::Webhook: return webhook(empty, {});
    case Destination::Kind::Folder: {
        QFile probe(QDir(m_d.Folder).filePath(QStringLiteral(".quento-prueba-") + QString::fromLatin1(empty.Key)));
        if (!probe.open(QIODevice::WriteOnly)) {
            a.Result = Outcome::Refused;
            a.Reason = QStringLiteral("no se puede escribir en %1: %2").arg(QDir::toNativeSeparators(m_d.Folder), probe.errorString());
        }
        probe.remove();
        return a;
    }
    case Destination::Kind::ErpNext: {
        // Who the key belongs to: the credentials are checked without adding a log.
        QString base = m_d.Url;
        while (base.endsWith(QLatin1Char('/'))) base.chop(1);
        return fromReply(m_http->Post(QUrl(base + QStringLiteral("/api/method/frappe.auth.get_logged_user")),
                                      {{"Authorization", "token " + m_secret}, {"Accept", "application/json"}}, {},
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
    for (const Destination& d : Outbox::List(db)) {
        if (options.Cancelled && options.Cancelled()) break;
        if (!options.Only.isEmpty() ? d.Name != options.Only : !d.Enabled) continue;
        if (options.RetryParked) Outbox::Requeue(db, d.Id);
        DeliverySummary s;
        try {
            s = Pass(db, options, d).Run();
        } catch (const DatabaseError& e) {
            s.Name = d.Name;
            s.Error = QStringLiteral("Error en la base de datos: %1").arg(e.Message());
            s.Pending = -1;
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
    const QByteArray t = QByteArray::number(unixTime);
    // The body itself, not a copy with the time in front.
    return "t=" + t + ",v1=" + HmacSha256(secret, {t, ".", body}).toHex();
}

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

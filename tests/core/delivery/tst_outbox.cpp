#include "StoredReading.h"
#include "TestEngine.h"
#include "TestReceiver.h"
#include "TestSupport.h"

#include "app/Clock.h"
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "delivery/Delivery.h"
#include "delivery/Outbox.h"
#include "hours/DeliveryDirections.h"
#include "readings/ClsReader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The queue and the passes over it, in this process, on both engines: a punch's place in the
// queue, what a refusal parks, one sender per batch, batches that keep their bytes, counts
// from the batches, pruning, and pauses across a clock step. The receiver is on loopback.
class TestOutbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data() { TestEngine::AddRows(); }
    void init();
    void cleanup();

    void newPunchesAfterDeletingTheNewestDaysArrive();
    void refusals_data();
    void refusals();
    void hrRefusalParksOnlyThatPunch();
    void hrContractIsKept();
    void leases_data();
    void leases();
    void batchKeepsItsBytesAndKey();
    void rotationSendsBothSignatures();
    void countsComeFromTheBatches();
    void deliveredRowsArePruned();
    void clockStepsNeitherStallNorRush();
    void storedPauseLongerThanSetIsShortened();
    void unreadableQueueIsToldAsSuch();
    void olderQueueLayoutIsUpgraded();

private:
    // Stores readings as a save does (download moment `dow`), queued in the same transaction.
    void store(const QList<QByteArray>& moments, const QByteArray& dow, const QByteArray& tag = "0001");
    Destination addWebhook(const QString& name = QStringLiteral("nomina"));
    DeliveryOptions options() const;
    qint64 rows(const QString& where);

    TestEngine m_engine;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseConnection> m_db;
    std::unique_ptr<TestReceiver> m_receiver;
    QString m_folder;
};

namespace {
constexpr char kSecret[] = "clave-de-firma-7Q";

QList<QByteArray> minutes(const QByteArray& day, int count, int from = 0)
{
    QList<QByteArray> out;
    for (int i = from; i < from + count; ++i)
        out << day + QByteArray::number(8 + i / 60).rightJustified(2, '0') + QByteArray::number(i % 60).rightJustified(2, '0');
    return out;
}

QByteArray keyOf(const TestReceiver::Request& r)
{
    QByteArray k = r.Headers.value("idempotency-key");
    return k;
}
} // namespace

void TestOutbox::init()
{
    QUENTO_TEST_ENGINE(m_engine);
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = m_dir->path() + QLatin1Char('/');
    m_db = std::make_unique<DatabaseConnection>();
    m_engine.Open(*m_db, m_dir->filePath("quento.qdf"));
    DatabaseSchema::Create(*m_db);
    m_receiver = std::make_unique<TestReceiver>();
    QVERIFY(m_receiver->Listen());
    TestSupport::WriteFile(m_dir->filePath("firma"), QByteArray(kSecret) + "\n");
    QFile::setPermissions(m_dir->filePath("firma"), QFile::ReadOwner | QFile::WriteOwner);
    Delivery::ForgetPausesForTests();
}

void TestOutbox::cleanup()
{
    Clock::SetNowForTests({});
    m_receiver.reset();
    m_db.reset();
    m_engine.Reset();
    m_dir.reset();
}

void TestOutbox::store(const QList<QByteArray>& moments, const QByteArray& dow, const QByteArray& tag)
{
    m_db->BeginImmediate();
    for (const QByteArray& m : moments)
        m_db->Execute(StoredReading(m, tag).Sql().replace(QStringLiteral("'202401010000'"),
                                                           QStringLiteral("'%1'").arg(QString::fromLatin1(dow))));
    Outbox::QueueSaved(*m_db, dow);
    m_db->Commit();
}

Destination TestOutbox::addWebhook(const QString& name)
{
    Destination d;
    d.Name = name;
    d.Url = m_receiver->Url();
    d.CredentialFile = QStringLiteral("firma");
    Outbox::Add(*m_db, d);
    return d;
}

DeliveryOptions TestOutbox::options() const
{
    DeliveryOptions o;
    o.StartFolder = m_folder;
    o.BatchSize = 10;
    o.TimeoutMs = 5000;
    o.FirstPauseMs = 20;
    return o;
}

qint64 TestOutbox::rows(const QString& where)
{
    auto st = m_db->Query(QStringLiteral("SELECT count(*) AS n FROM env WHERE ") + where);
    const qint64 n = st->Step() == 0 ? st->ColumnInt(QStringLiteral("n")) : -1;
    st->Close();
    return n;
}

void TestOutbox::newPunchesAfterDeletingTheNewestDaysArrive()
{
    addWebhook();
    store(minutes("20261215", 12), "202612150900");
    store(minutes("20261216", 12), "202612160900");
    QCOMPARE(Delivery::RunOnce(*m_db, options()).value(0).Delivered, 24);
    // The newest day deleted: on the file, the next readings get the deleted rows' ids.
    ClsCfgFile cfg;
    ClsReader reader(*m_db, cfg, m_folder);
    QCOMPARE(reader.Borrar(QDate(2026, 12, 16), QDate(2026, 12, 16)), 12);
    store(minutes("20261217", 12), "202612170900");
    const DeliverySummary s = Delivery::RunOnce(*m_db, options()).value(0);
    QCOMPARE(s.Delivered, 12);
    QCOMPARE(s.Pending, 0);
    QCOMPARE(m_receiver->Distinct().size(), 36);
    // A punch deleted before it went still goes: its queue row carries it.
    store(minutes("20261218", 5), "202612180900");
    QCOMPARE(reader.Borrar(QDate(2026, 12, 18), QDate(2026, 12, 18)), 5);
    store(minutes("20261219", 5), "202612190900");
    QCOMPARE(Delivery::RunOnce(*m_db, options()).value(0).Delivered, 10);
    QCOMPARE(m_receiver->Distinct().size(), 46);
}

void TestOutbox::refusals_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("parked"); // the batch is set aside; otherwise retried later
    QTest::newRow("422") << 422 << true;
    QTest::newRow("400") << 400 << true;
    QTest::newRow("404") << 404 << true;
    QTest::newRow("302") << 302 << true;
    QTest::newRow("409 en curso") << 409 << false;
    QTest::newRow("425 demasiado pronto") << 425 << false;
    QTest::newRow("429") << 429 << false;
    QTest::newRow("503") << 503 << false;
}

void TestOutbox::refusals()
{
    QFETCH(int, status);
    QFETCH(bool, parked);
    addWebhook();
    store(minutes("20261217", 30), "202612170900");
    TestReceiver::Behaviour answer;
    answer.How = TestReceiver::Mode::Status;
    answer.Status = status;
    answer.Body = "{\"error\":\"no\"}";
    m_receiver->Script({answer});
    DeliveryOptions o = options();
    o.WaitInPassMs = 0; // a retry waits for a later pass
    const DeliverySummary s = Delivery::RunOnce(*m_db, o).value(0);
    QVERIFY2(s.Error.contains(QString::number(status)), qPrintable(s.Error));
    if (parked) {
        QCOMPARE(s.Parked, 10);
        QCOMPARE(s.Delivered, 20); // the batches behind it go on
        QCOMPARE(s.Pending, 0);
    } else {
        QCOMPARE(s.Parked, 0);
        QCOMPARE(s.Delivered, 0);
        QCOMPARE(s.Pending, 30);
        QTest::qWait(60);
        const DeliverySummary later = Delivery::RunOnce(*m_db, o).value(0);
        QCOMPARE(later.Delivered, 30);
        QCOMPARE(later.Pending, 0);
    }
    // --reintentar sends the parked batch again under its first key.
    const DeliverySummary again = [&]() {
        DeliveryOptions r = options();
        r.RetryParked = true;
        return Delivery::RunOnce(*m_db, r).value(0);
    }();
    QCOMPARE(again.Parked, 0);
    QCOMPARE(again.Pending, 0);
    QCOMPARE(m_receiver->Distinct().size(), 30);
    QSet<QByteArray> keys;
    for (const auto& r : m_receiver->Requests()) keys.insert(keyOf(r));
    QCOMPARE(keys.size(), 3);
}

void TestOutbox::hrRefusalParksOnlyThatPunch()
{
    TestSupport::WriteFile(m_dir->filePath("rrhh"), "clave123:secreto456\n");
    QFile::setPermissions(m_dir->filePath("rrhh"), QFile::ReadOwner | QFile::WriteOwner);
    Destination d;
    d.Name = QStringLiteral("rrhh");
    d.Type = Destination::Kind::ErpNext;
    d.Url = m_receiver->Url(QStringLiteral("/"));
    d.CredentialFile = QStringLiteral("rrhh");
    d.Field = QStringLiteral("tag");
    Outbox::Add(*m_db, d);
    store(minutes("20261217", 4), "202612170900", "0001");
    store(minutes("20261217", 4, 10), "202612170901", "0002"); // the inactive employee
    store(minutes("20261217", 4, 20), "202612170902", "0003");
    // A Spanish-language server: the texts are translated, the status and type are not.
    int calls = 0;
    m_receiver->SetDecide([&](const TestReceiver::Request& r) {
        ++calls;
        TestReceiver::Behaviour b;
        const QJsonObject o = QJsonDocument::fromJson(r.Body).object();
        const QString who = o.value("employee_field_value").toString();
        if (who == "0002") {
            b.How = TestReceiver::Mode::Status;
            b.Status = 417;
            b.Body = R"({"exc_type":"InactiveEmployeeStatusError","_server_messages":"[\"{\\\"message\\\": \\\"No se pueden crear transacciones para un empleado inactivo\\\"}\"]"})";
        } else if (who == "0003" && o.value("timestamp").toString().endsWith("08:21:00")) {
            b.How = TestReceiver::Mode::Status;
            b.Status = 417;
            b.Body = R"({"exc_type":"ValidationError","_server_messages":"[\"{\\\"message\\\": \\\"Este empleado ya tiene un registro con la misma marca de tiempo.<Br><a href=\\\\\\\"/app/employee-checkin/EMP-CKIN-12-2026-00007\\\\\\\">Registro 7</a>\\\"}\"]"})";
        }
        return b;
    });
    const DeliverySummary s = Delivery::RunOnce(*m_db, options()).value(0);
    QCOMPARE(calls, 12); // one call per punch, none left out after the refusal
    QCOMPARE(s.Delivered, 8);
    QCOMPARE(s.Parked, 4);
    QCOMPARE(s.Pending, 0);
    QVERIFY2(s.Error.contains("417") && s.Error.contains("InactiveEmployeeStatusError"), qPrintable(s.Error));
    const auto parked = Outbox::ParkedReadings(*m_db, Outbox::Find(*m_db, "rrhh")->Id, 100);
    QCOMPARE(parked.size(), 4);
    for (const auto& [r, why] : parked) QCOMPARE(r.Tag, QByteArray("0002"));
    // --reintentar: only the parked punches go again.
    m_receiver->SetDecide({});
    DeliveryOptions r = options();
    r.RetryParked = true;
    const DeliverySummary again = Delivery::RunOnce(*m_db, r).value(0);
    QCOMPARE(calls, 12);
    QCOMPARE(m_receiver->Requests().size(), 16);
    QCOMPARE(again.Delivered, 4);
    QCOMPARE(again.Parked, 0);
}

void TestOutbox::hrContractIsKept()
{
    TestSupport::WriteFile(m_dir->filePath("rrhh"), "clave123:secreto456\n");
    QFile::setPermissions(m_dir->filePath("rrhh"), QFile::ReadOwner | QFile::WriteOwner);
    Destination d;
    d.Name = QStringLiteral("rrhh");
    d.Type = Destination::Kind::ErpNext;
    d.Url = m_receiver->Url(QStringLiteral("/"));
    d.CredentialFile = QStringLiteral("rrhh");
    d.Field = QStringLiteral("tag");
    d.SendDirection = true;
    d.Latitude = QStringLiteral("-34.6037");
    d.Longitude = QStringLiteral("-58.3816");
    d.SkipAutoAttendance = true;
    d.ShiftTypes = {QStringLiteral("Turno A"), QStringLiteral("Turno B")};
    Outbox::Add(*m_db, d);
    store({"202612170800", "202612171200", "202612171300", "202612171700"}, "202612171800", "0001");
    store({"202612170900"}, "202612171801", "0002"); // an entry without its exit yet

    // A fake of the HR suite that checks each field as add_log_based_on_employee_field takes it
    // (its settings ask for the geolocation, its shifts use the log type), and the shift types'
    // update as frappe.client.set_value takes it.
    QStringList problems;
    QHash<QString, QString> lastSync;
    QHash<QString, QString> logTypes;
    const QRegularExpression moment("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
    m_receiver->SetDecide([&](const TestReceiver::Request& r) {
        TestReceiver::Behaviour b;
        const QJsonObject o = QJsonDocument::fromJson(r.Body).object();
        auto refuse = [&](const QString& why) {
            problems << why;
            b.How = TestReceiver::Mode::Status;
            b.Status = 417;
            b.Body = QJsonDocument(QJsonObject{{"exc_type", "ValidationError"}, {"exception", why}}).toJson();
        };
        if (r.Method != "POST" || r.Headers.value("authorization") != "token clave123:secreto456") {
            refuse("metodo o autorizacion");
        } else if (r.Path == "/api/method/frappe.client.set_value") {
            if (o.value("doctype") != "Shift Type" || o.value("fieldname") != "last_sync_of_checkin" ||
                !moment.match(o.value("value").toString()).hasMatch())
                refuse("set_value: " + QString::fromUtf8(r.Body));
            else
                lastSync.insert(o.value("name").toString(), o.value("value").toString());
        } else if (r.Path != "/api/method/hrms.hr.doctype.employee_checkin.employee_checkin.add_log_based_on_employee_field") {
            refuse("ruta " + QString::fromLatin1(r.Path));
        } else if (o.value("employee_field_value").toString().isEmpty() || !moment.match(o.value("timestamp").toString()).hasMatch() ||
                   o.value("employee_fieldname") != "attendance_device_id" || !o.value("device_id").isString()) {
            refuse("campos: " + QString::fromUtf8(r.Body));
        } else if (o.value("log_type") != "IN" && o.value("log_type") != "OUT") {
            refuse("log_type: " + QString::fromUtf8(r.Body));
        } else if (!o.value("latitude").isDouble() || !o.value("longitude").isDouble() ||
                   qAbs(o.value("latitude").toDouble() + 34.6037) > 1e-9 || qAbs(o.value("longitude").toDouble() + 58.3816) > 1e-9) {
            refuse("geolocalizacion: " + QString::fromUtf8(r.Body));
        } else if (o.value("skip_auto_attendance").toInt(-1) != 1) {
            refuse("skip_auto_attendance: " + QString::fromUtf8(r.Body));
        } else {
            logTypes.insert(o.value("employee_field_value").toString() + ' ' + o.value("timestamp").toString(),
                            o.value("log_type").toString());
        }
        return b;
    });
    ClsCfgFile cfg;
    DeliveryDirections directions(*m_db, cfg, m_folder);
    DeliveryOptions o = options();
    o.Direction = directions.Function();
    const DeliverySummary s = Delivery::RunOnce(*m_db, o).value(0);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(s.Delivered, 5);
    QVERIFY2(s.Error.isEmpty(), qPrintable(s.Error));
    // IN and OUT as the worked hours pair the day.
    QCOMPARE(logTypes.value("0001 2026-12-17 08:00:00"), QString("IN"));
    QCOMPARE(logTypes.value("0001 2026-12-17 12:00:00"), QString("OUT"));
    QCOMPARE(logTypes.value("0001 2026-12-17 13:00:00"), QString("IN"));
    QCOMPARE(logTypes.value("0001 2026-12-17 17:00:00"), QString("OUT"));
    QCOMPARE(logTypes.value("0002 2026-12-17 09:00:00"), QString("IN"));
    // Both shift types moved to the newest punch handed over.
    QCOMPARE(lastSync.value("Turno A"), QString("2026-12-17 17:00:00"));
    QCOMPARE(lastSync.value("Turno B"), QString("2026-12-17 17:00:00"));
    // A pass that delivers nothing leaves them alone.
    lastSync.clear();
    Delivery::RunOnce(*m_db, o);
    QVERIFY(lastSync.isEmpty());
    // Without the direction (a program that did not give it), the destination stops, told why.
    store({"202612180800"}, "202612181800", "0001");
    const DeliverySummary without = Delivery::RunOnce(*m_db, options()).value(0);
    QVERIFY2(without.Error.contains("sentido"), qPrintable(without.Error));
    QCOMPARE(without.Pending, 1);
}

void TestOutbox::leases_data()
{
    QTest::addColumn<QByteArray>("holder");
    QTest::addColumn<int>("leaseLeft"); // seconds; negative: ran out
    QTest::addColumn<bool>("taken");
    QTest::newRow("otro equipo, vigente") << QByteArray("otro-equipo/4242/abcd1234") << 600 << false;
    QTest::newRow("otro equipo, vencido") << QByteArray("otro-equipo/4242/abcd1234") << -5 << true;
    QTest::newRow("proceso terminado de este equipo")
        << (QSysInfo::machineHostName().toUtf8() + "/999999999/abcd1234") << 600 << true;
}

void TestOutbox::leases()
{
    QFETCH(QByteArray, holder);
    QFETCH(int, leaseLeft);
    QFETCH(bool, taken);
    const Destination d = addWebhook();
    store(minutes("20261217", 10), "202612170900");
    const qint64 now = Clock::Now().toSecsSinceEpoch();
    const auto held = Outbox::NewBatch(*m_db, d.Id, 10, holder, now + leaseLeft);
    QVERIFY(held);
    // Another sender: a pass takes the batch only when its holder's lease is over.
    const DeliverySummary s = Delivery::RunOnce(*m_db, options()).value(0);
    QCOMPARE(s.Delivered, taken ? 10 : 0);
    QCOMPARE(m_receiver->Requests().size(), taken ? 1 : 0);
    QCOMPARE(s.Pending, taken ? 0 : 10);
}

void TestOutbox::batchKeepsItsBytesAndKey()
{
    addWebhook();
    store(minutes("20261217", 10), "202612170900");
    TestReceiver::Behaviour fail;
    fail.How = TestReceiver::Mode::Status;
    fail.Status = 500;
    m_receiver->Script({fail});
    DeliveryOptions o = options();
    o.WaitInPassMs = 0;
    QCOMPARE(Delivery::RunOnce(*m_db, o).value(0).Delivered, 0);
    // What the body came from changes before the retry (a description, as a tag base
    // import would change a legajo): the retry still sends the first bytes.
    m_db->Execute(QStringLiteral("UPDATE env SET envdes='%1'").arg(QString::fromLatin1(FGrales::ScrambleKeyed("OTRO", 7))));
    QTest::qWait(60);
    QCOMPARE(Delivery::RunOnce(*m_db, o).value(0).Delivered, 10);
    const auto& reqs = m_receiver->Requests();
    QCOMPARE(reqs.size(), 2);
    QCOMPARE(reqs[0].Body, reqs[1].Body);
    QCOMPARE(keyOf(reqs[0]), keyOf(reqs[1]));
    // The key as a quoted string; the batch's "lote" inside it.
    const QJsonObject body = QJsonDocument::fromJson(reqs[0].Body).object();
    QCOMPARE(keyOf(reqs[0]), '"' + body.value("lote").toString().toLatin1() + '"');
    // momento with its offset from UTC, the one of this machine's time zone then.
    const QString momento = body.value("lecturas").toArray().at(0).toObject().value("momento").toString();
    QVERIFY2(QRegularExpression("^2026-12-17T08:00:00[+-]\\d\\d:\\d\\d$").match(momento).hasMatch(), qPrintable(momento));
    const QDateTime local(QDate(2026, 12, 17), QTime(8, 0));
    QCOMPARE(QDateTime::fromString(momento, Qt::ISODate).toUTC(), local.toUTC());
    QVERIFY(TestReceiver::SignatureValid(reqs[1], kSecret));
}

void TestOutbox::rotationSendsBothSignatures()
{
    // The new secret first, the one it replaces on the second line.
    TestSupport::WriteFile(m_dir->filePath("firma"), "clave-nueva\nclave-vieja\n");
    addWebhook();
    store(minutes("20261217", 3), "202612170900");
    QCOMPARE(Delivery::RunOnce(*m_db, options()).value(0).Delivered, 3);
    const TestReceiver::Request& r = m_receiver->Requests().at(0);
    QCOMPARE(r.Headers.value("x-quento-firma").count(",v1="), 2);
    QVERIFY(TestReceiver::SignatureValid(r, "clave-nueva"));
    QVERIFY(TestReceiver::SignatureValid(r, "clave-vieja"));
    QVERIFY(!TestReceiver::SignatureValid(r, "otra"));
}

void TestOutbox::countsComeFromTheBatches()
{
    const Destination d = addWebhook();
    store(minutes("20261217", 47), "202612170900");
    TestReceiver::Behaviour refuse;
    refuse.How = TestReceiver::Mode::Status;
    refuse.Status = 422;
    m_receiver->Script({TestReceiver::Behaviour(), refuse});
    DeliveryOptions o = options();
    o.WaitInPassMs = 0;
    auto check = [&]() {
        QCOMPARE(Outbox::Count(*m_db, d.Id, Outbox::Pending), rows(QStringLiteral("envest=0")));
        QCOMPARE(Outbox::Count(*m_db, d.Id, Outbox::Parked), rows(QStringLiteral("envest=2")));
        QCOMPARE(Outbox::Count(*m_db, d.Id, Outbox::Delivered), rows(QStringLiteral("envest=1")));
    };
    check();
    Outbox::NewBatch(*m_db, d.Id, 10, Outbox::ProcessOwner(), 0); // a batch cut, not sent
    check();
    Delivery::RunOnce(*m_db, o);
    check();
    QCOMPARE(Outbox::Count(*m_db, d.Id, Outbox::Parked), 10);
    Outbox::Requeue(*m_db, d.Id);
    check();
    store(minutes("20261218", 5), "202612180900");
    check();
    Delivery::RunOnce(*m_db, o);
    check();
    QCOMPARE(Outbox::CountAll(*m_db, Outbox::Pending), 0);
}

void TestOutbox::deliveredRowsArePruned()
{
    const Destination d = addWebhook();
    store(minutes("20261101", 30), "202611010900");
    Clock::SetNowForTests([]() { return QDateTime(QDate(2026, 11, 1), QTime(10, 0)); });
    QCOMPARE(Delivery::RunOnce(*m_db, options()).value(0).Delivered, 30);
    Clock::SetNowForTests([]() { return QDateTime(QDate(2026, 11, 20), QTime(10, 0)); });
    store(minutes("20261120", 10), "202611200900");
    QCOMPARE(Delivery::RunOnce(*m_db, options()).value(0).Delivered, 10);
    QCOMPARE(rows("1=1"), 40); // younger than CONSERVAR
    // 32 days on: the first pass's readings go, batch by batch; the newest stay.
    Clock::SetNowForTests([]() { return QDateTime(QDate(2026, 12, 3), QTime(10, 0)); });
    Delivery::RunOnce(*m_db, options());
    QCOMPARE(rows("1=1"), 10);
    QCOMPARE(Outbox::Count(*m_db, d.Id, Outbox::Delivered), 10);
    // New readings are still queued and go after the pruning.
    store(minutes("20261203", 10), "202612030900");
    QCOMPARE(Delivery::RunOnce(*m_db, options()).value(0).Delivered, 10);
    QCOMPARE(m_receiver->Distinct().size(), 50);
}

void TestOutbox::clockStepsNeitherStallNorRush()
{
    addWebhook();
    store(minutes("20261217", 5), "202612170900");
    TestReceiver::Behaviour fail;
    fail.How = TestReceiver::Mode::Status;
    fail.Status = 503;
    fail.RetryAfter = "2";
    m_receiver->Script({fail, fail});
    const QDateTime start = QDateTime::currentDateTime();
    Clock::SetNowForTests([start]() { return start; });
    DeliveryOptions o = options();
    o.WaitInPassMs = 0;
    QCOMPARE(Delivery::RunOnce(*m_db, o).value(0).Delivered, 0);
    // The clock set back an hour: the pause is still about 2 s, not an hour and 2 s.
    Clock::SetNowForTests([start]() { return start.addSecs(-3600); });
    DeliverySummary s = Delivery::RunOnce(*m_db, o).value(0);
    QVERIFY(s.Waiting);
    QVERIFY2(s.Error.contains("próximo intento en 2 s") || s.Error.contains("próximo intento en 1 s"), qPrintable(s.Error));
    // Passes as a service makes them, until one is not waiting any more (each pass has side
    // effects: no QTRY over it).
    auto untilTried = [&]() {
        QElapsedTimer waited;
        waited.start();
        DeliverySummary r;
        do {
            QTest::qWait(100);
            r = Delivery::RunOnce(*m_db, o).value(0);
        } while (r.Waiting && waited.elapsed() < 30000);
        return r;
    };
    QVERIFY(!untilTried().Waiting);
    QCOMPARE(m_receiver->Requests().size(), 2);
    // Set forward an hour after the second failure: the new pause is not skipped.
    Clock::SetNowForTests([start]() { return start.addSecs(3600); });
    s = Delivery::RunOnce(*m_db, o).value(0);
    QVERIFY2(s.Waiting, qPrintable(s.Error));
    QCOMPARE(m_receiver->Requests().size(), 2);
    QCOMPARE(untilTried().Delivered, 5);
}

void TestOutbox::storedPauseLongerThanSetIsShortened()
{
    addWebhook();
    store(minutes("20261217", 5), "202612170900");
    TestReceiver::Behaviour fail;
    fail.How = TestReceiver::Mode::Status;
    fail.Status = 503;
    fail.RetryAfter = "3";
    m_receiver->Script({fail});
    const QDateTime start = QDateTime::currentDateTime();
    Clock::SetNowForTests([start]() { return start; });
    DeliveryOptions o = options();
    o.WaitInPassMs = 0;
    Delivery::RunOnce(*m_db, o);
    // Another process, after the clock went back an hour: the stored moment is an hour and 3 s
    // away, more than the 3 s it was set for.
    Delivery::ForgetPausesForTests();
    Clock::SetNowForTests([start]() { return start.addSecs(-3600); });
    QCOMPARE(*Delivery::MsUntilDue(*m_db), qint64(3000));
    const DeliverySummary s = Delivery::RunOnce(*m_db, o).value(0);
    QVERIFY2(s.Error.contains("próximo intento en 3 s"), qPrintable(s.Error));
}

void TestOutbox::unreadableQueueIsToldAsSuch()
{
    addWebhook();
    store(minutes("20261217", 5), "202612170900");
    m_db->Execute(QStringLiteral("DROP TABLE lot"));
    const DeliverySummary s = Delivery::RunOnce(*m_db, options()).value(0);
    QVERIFY(s.Unknown);
    QVERIFY2(s.Error.startsWith("no se pudo leer la cola: "), qPrintable(s.Error));
}

void TestOutbox::olderQueueLayoutIsUpgraded()
{
    // The queue as the first version made it: one batch delivered, one parked, one open,
    // and readings not in a batch yet.
    for (const char* sql :
         {"CREATE TABLE dst(dstnom VARCHAR(40) NOT NULL UNIQUE,dsttip VARCHAR(10) NOT NULL,dstcfg VARCHAR(2000) NOT NULL,"
          "dstact INT NOT NULL)",
          "CREATE TABLE lot(lotid VARCHAR(36) NOT NULL UNIQUE,lotdst INT NOT NULL,lotest INT NOT NULL,lotint INT NOT NULL,"
          "lotprx INT NOT NULL,lotmot VARCHAR(300) NOT NULL,lotfyh VARCHAR(14) NOT NULL,lotent VARCHAR(14) NOT NULL,"
          "lotpri INT NOT NULL,lotult INT NOT NULL)",
          "CREATE TABLE env(envdst INT NOT NULL,envreg INT NOT NULL,envfyh VARCHAR(12) NOT NULL,envnun VARCHAR(16) NOT NULL,"
          "envnre VARCHAR(2) NOT NULL,envdes VARCHAR(80) NOT NULL,envfl1 INT,envfl2 INT,envlot VARCHAR(36) NOT NULL,"
          "envest INT NOT NULL,envmot VARCHAR(300) NOT NULL)",
          "CREATE UNIQUE INDEX envIkey ON env(envdst,envreg)"})
        m_db->Execute(QString::fromLatin1(sql));
    if (m_db->IsServer()) m_db->Execute(QStringLiteral("CREATE INDEX envIlot ON env(envdst,envlot,rowid)"));
    Destination d;
    d.Name = QStringLiteral("nomina");
    d.Url = m_receiver->Url();
    d.CredentialFile = QStringLiteral("firma");
    m_db->Execute(QStringLiteral("INSERT INTO dst(dstnom,dsttip,dstcfg,dstact) VALUES('nomina','webhook','%1',1)")
                      .arg(QString::fromUtf8(d.SettingsText())));
    store(minutes("20261217", 40), "202612170900");
    auto batch = [&](const char* key, int state, int first, int last) {
        m_db->Execute(QStringLiteral("INSERT INTO lot(lotid,lotdst,lotest,lotint,lotprx,lotmot,lotfyh,lotent,lotpri,lotult) "
                                     "VALUES('%1',1,%2,0,0,'','20261217090000','20261217090100',%3,%4)")
                          .arg(QLatin1String(key))
                          .arg(state)
                          .arg(first)
                          .arg(last));
        m_db->Execute(QStringLiteral("UPDATE env SET envlot='%1',envest=%2 WHERE rowid>=%3 AND rowid<=%4")
                          .arg(QLatin1String(key))
                          .arg(state)
                          .arg(first)
                          .arg(last));
    };
    batch("entregado", 1, 1, 10);
    batch("apartado", 2, 11, 20);
    batch("abierto", 0, 21, 30);
    Outbox::Upgrade(*m_db);
    Outbox::Upgrade(*m_db); // once only
    QCOMPARE(Outbox::Count(*m_db, 1, Outbox::Pending), 20);
    QCOMPARE(Outbox::Count(*m_db, 1, Outbox::Parked), 10);
    QCOMPARE(Outbox::Count(*m_db, 1, Outbox::Delivered), 10);
    const DeliverySummary s = Delivery::RunOnce(*m_db, options()).value(0);
    QCOMPARE(s.Delivered, 20);
    QCOMPARE(s.Pending, 0);
    QCOMPARE(s.Parked, 10);
}

QTEST_GUILESS_MAIN(TestOutbox)
#include "tst_outbox.moc"

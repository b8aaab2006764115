/*
 * Runs the built command-line program against a simulated collector and a local HTTP receiver, and
 * checks what is delivered, what stays queued and which exit code tells it. A Site holds these
 * parts: a test makes one, checks ready, and then usually adds a destination, downloads punches,
 * which queues them, and sends. The receiver can be told to misbehave for the next requests or
 * until further notice, and records what arrives. Expected numbers come from the count of stored
 * punches and the batch size of 250 in the Site's settings. The tests that kill the program run it
 * again on the same Site and look for lost or doubled punches.
 */
#include "CliRunner.h"
#include "ScratchServerDatabase.h"
#include "Simulador.h"
#include "TestReceiver.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

// Punches handed on to a receiver on this machine through the built quento-cli: every stored
// punch arrives, a repeat carries the same keys, failures and kills at any step end with the
// receiver holding exactly the stored punches, and the secret shows nowhere.
class TestCliDelivery : public QObject
{
    Q_OBJECT

private slots:
    void downloadAndSendDeliversEveryPunch_data();
    void downloadAndSendDeliversEveryPunch();
    void failuresAreRetriedUnderTheSameKey_data();
    void failuresAreRetriedUnderTheSameKey();
    void refusedBatchIsParkedAndTheRestGoOn();
    void killedAtEachStep_data();
    void killedAtEachStep();
    void killedDownloadQueuesNothing();
    void secretsStayOutOfSight();
    void destinationsAreRefusedWhenUnsafe_data();
    void destinationsAreRefusedWhenUnsafe();
    void hrSystemTakesOnePunchPerCall();
    void folderGetsOneCsvPerBatch();
    void laterDestinationIsBackFilled();
    void exitCodesTell_data();
    void exitCodesTell();
    void downloadOfAllSendsWhenACollectorFails();
    void twoSendersPostEachBatchOnce_data();
    void twoSendersPostEachBatchOnce();
    void namesAreShownAsWritten();
    void unreadableQueueIsToldAsSuch();
    void damagedPunchIsParked_data();
    void damagedPunchIsParked();
};

namespace {

// Written to firma.cred with a line end after it, while signatures are checked against the bare
// text: the program must drop the line end before signing.
constexpr char kSecret[] = "clave-de-firma-7Q";

// A folder with a simulated collector of `count` punches, and the receiver.
struct Site
{
    // The steps depend on each other: the simulator must listen before the collector is
    // registered, because its port goes into that command. An early return leaves ready false, so
    // a test has to check it before anything else. The text in extra lands after the [ENVIOS] keys
    // and so belongs to that section unless it opens one of its own. The number stored may be
    // below count, which is why the tests ask StoredReadings for it.
    explicit Site(int count = 1200, const ScratchServerDatabase* server = nullptr, const QByteArray& extra = {})
        : sim(options()),
          cli("ELIMINARDUPLICADOS=1\r\n[ENVIOS]\r\nLOTE=250\r\nESPERA_MS=1500\r\nPAUSA_MS=20\r\n" + extra, server)
    {
        sim.Generar(count);
        // Port 0 lets the system pick a free one; sim.Puerto() gives the real number afterwards.
        if (!sim.EscucharTcp(0) || !cli.Ready() || !receiver.Listen()) return;
        ready = cli.Admin({"adquisidor", "agregar", "--id", "7", "--modelo", "0", "--archivo", "reloj.txt", "--enlace",
                           "tcp", "--ip", "127.0.0.1", "--puerto-remoto", QString::number(sim.Puerto()),
                           "--puerto-local", "0"})
                    .Code == 0;
        // AddWebhook passes the bare name "firma.cred", so the file has to lie in the folder that
        // cli.Path points into.
        QFile secret(cli.Path("firma.cred"));
        ready = ready && secret.open(QIODevice::WriteOnly) && secret.write(QByteArray(kSecret) + "\n") > 0;
        secret.close();
        // Owner-only access is required: a credential that others can read is refused, as a row of
        // destinationsAreRefusedWhenUnsafe_data shows. The file is closed first, so its content is
        // written out before any command reads it.
        ready = ready && QFile::setPermissions(secret.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    }
    static OpcionesSim options()
    {
        OpcionesSim o;
        o.id = "7";
        return o;
    }
    CliResult AddWebhook(const QStringList& extra = {}) const
    {
        return cli.Admin(QStringList{"destinos", "agregar", "--nombre", "nomina", "--tipo", "webhook", "--url",
                                     receiver.Url(), "--credencial", "firma.cred"} +
                         extra);
    }
    // The 2 selects the collector in the command; the punches it yields carry the 7 given with
    // --id, and that is what receivers see.
    CliResult Download(const QStringList& extra = {}) const
    {
        return cli.Admin(QStringList{"descargar", "--adquisidor", "2"} + extra);
    }
    // Goes through Run and not Admin because of the started hook, which hands the running process
    // to the caller so that a test can kill it midway.
    CliResult Send(const QStringList& extra = {}, const std::function<void(QProcess&)>& started = {}) const
    {
        return cli.Run(QStringList{"--usuario", "quento", "enviar"} + extra, {}, CliRunner::kPassword, started);
    }

    Simulador sim;
    CliRunner cli;
    TestReceiver receiver;
    bool ready = false;
};

// The one summary of "enviar --json".
QJsonObject summary(const CliResult& r)
{
    // Output that is not the expected JSON ends as an empty object, whose toInt() gives 0. A count
    // of 0 therefore proves something only together with the exit code.
    return QJsonDocument::fromJson(r.Out).object().value("destinos").toArray().at(0).toObject();
}

QSet<QByteArray> keysSent(const TestReceiver& receiver)
{
    // Requests that were refused or never answered count as well. A request without the header
    // would add an empty key and so upset the comparisons with the number of batches.
    QSet<QByteArray> keys;
    for (const TestReceiver::Request& r : receiver.Requests()) keys.insert(r.Headers.value("idempotency-key"));
    return keys;
}

} // namespace

void TestCliDelivery::downloadAndSendDeliversEveryPunch_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("quento.qdf") << false;
    QTest::newRow("postgresql") << true;
}

void TestCliDelivery::downloadAndSendDeliversEveryPunch()
{
    QFETCH(bool, server);
    // Declared before the Site so that it is destroyed after it: the database outlives the runner
    // that uses it. Left null, the Site works on quento.qdf.
    std::unique_ptr<ScratchServerDatabase> scratch;
    if (server) QUENTO_SCRATCH_SERVER_OR_SKIP(scratch);
    Site site(1200, scratch.get());
    QVERIFY(site.ready);
    QCOMPARE(site.AddWebhook().Code, 0);

    const CliResult r = site.Download({"--enviar"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    const int stored = site.cli.StoredReadings();
    // Guards the numbers below: from 1001 to 1200 punches there are five batches, so the test
    // really goes through several requests.
    QVERIFY(stored > 1000);
    QVERIFY2(r.Out.contains(QByteArray("nomina: entregadas ") + QByteArray::number(stored) + ", pendientes 0, apartadas 0"),
             r.Out.constData());
    // Taken counts repeats and Distinct does not. Only when both equal the stored number has each
    // punch arrived exactly once.
    QCOMPARE(site.receiver.Taken().size(), stored);
    QCOMPARE(site.receiver.Distinct().size(), stored);
    // Division rounded up: 1200 stored punches give 1449 / 250 = 5 requests, the last one with
    // 200.
    QCOMPARE(site.receiver.Requests().size(), (stored + 249) / 250);
    for (const TestReceiver::Request& req : site.receiver.Requests()) {
        QVERIFY(TestReceiver::SignatureValid(req, kSecret));
        // A wrong secret has to fail, or the check before it would prove nothing.
        QVERIFY(!TestReceiver::SignatureValid(req, "otra clave"));
        const QJsonObject body = QJsonDocument::fromJson(req.Body).object();
        // The key as a quoted string, as the Idempotency-Key header is written.
        QCOMPARE(req.Headers.value("idempotency-key"), '"' + body.value("lote").toString().toLatin1() + '"');
        const QJsonObject first = body.value("lecturas").toArray().at(0).toObject();
        // QJsonObject::keys() returns the names sorted, so this list is alphabetical and an added
        // or dropped field fails the test.
        QCOMPARE(first.keys(), QStringList({"adquisidor", "descripcion", "id", "legajo", "momento", "tag", "valida"}));
        // With its offset from UTC: "2026-12-17T08:10:00-03:00".
        QVERIFY(QDateTime::fromString(first.value("momento").toString(), Qt::ISODate).isValid());
        // Qt::ISODate also accepts a time without an offset, so the check above is not enough.
        // This one demands a numeric offset at the end; a closing "Z" would not do.
        QVERIFY2(QRegularExpression("[+-]\\d\\d:\\d\\d$").match(first.value("momento").toString()).hasMatch(),
                 qPrintable(first.value("momento").toString()));
        QCOMPARE(first.value("adquisidor").toString(), QString("7"));
    }

    // Nothing left: another pass sends nothing and says so, in the exact JSON (written by a
    // JSON writer: its keys in order of name).
    const CliResult again = site.Send({"--json"});
    QCOMPARE(again.Code, 0);
    QCOMPARE(again.Out.trimmed(),
             QByteArray(R"({"destinos":[{"apartadas":0,"entregadas":0,"error":"","nombre":"nomina","pendientes":0}]})"));
    QCOMPARE(site.receiver.Taken().size(), stored);

    // Downloading the same punches again queues none of them twice.
    QCOMPARE(site.Download({"--enviar"}).Code, 0);
    // The collector still holds the same punches, so the second download reads them again. An
    // unchanged total shows that neither the store nor the queue took them as new.
    QCOMPARE(site.receiver.Taken().size(), stored);
}

void TestCliDelivery::failuresAreRetriedUnderTheSameKey_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("sameKeyTwice"); // the receiver took the batch, and takes it again
    using M = TestReceiver::Mode;
    QTest::newRow("500") << int(M::Status) << 500 << false;
    QTest::newRow("429 con Retry-After") << int(M::Status) << 429 << false;
    // The reply never comes, so the pass has to give up waiting by itself and send the batch
    // again. The receiver did not take it the first time, hence no repeat is expected.
    QTest::newRow("sin respuesta") << int(M::Hang) << 0 << false;
    QTest::newRow("corta la respuesta") << int(M::CloseMidReply) << 0 << true;
    QTest::newRow("respuesta perdida") << int(M::LoseReply) << 0 << true;
    // The only row without a failure: the reply is 300 ms late, well under the 1500 of ESPERA_MS,
    // and the batch must not be sent again.
    QTest::newRow("lenta") << int(M::Slow) << 0 << false;
}

void TestCliDelivery::failuresAreRetriedUnderTheSameKey()
{
    QFETCH(int, mode);
    QFETCH(int, status);
    QFETCH(bool, sameKeyTwice);
    Site site(600);
    QVERIFY(site.ready);
    QCOMPARE(site.AddWebhook().Code, 0);
    QCOMPARE(site.Download().Code, 0);
    const int stored = site.cli.StoredReadings();

    TestReceiver::Behaviour fault;
    fault.How = TestReceiver::Mode(mode);
    fault.Status = status;
    // A Retry-After of 0 permits the retry at once, so the 429 row does not have to sit out a
    // wait.
    fault.RetryAfter = status == 429 ? "0" : "";
    fault.DelayMs = 300;
    // One entry in the script spoils one request; those after it get the normal answer, so the
    // same pass can still deliver everything and end with 0.
    site.receiver.Script({fault});
    const CliResult r = site.Send({"--json"});
    QVERIFY2(r.Code == 0, r.Out.constData());
    QCOMPARE(summary(r).value("entregadas").toInt(), stored);
    QCOMPARE(site.receiver.Distinct().size(), stored);
    // A kept connection that closes without a word is tried once more at once, before the
    // pass's own retry: the batch may arrive two or three times, always under its key.
    if (sameKeyTwice)
        QVERIFY(site.receiver.Taken().size() >= stored + 250);
    else
        QCOMPARE(site.receiver.Taken().size(), stored);
    // The first batch went twice, under one key, with the same punches.
    const auto& reqs = site.receiver.Requests();
    // Checked before reqs[1] is read below.
    QVERIFY(reqs.size() >= 2);
    // With 600 stored punches this is 849 / 250 = 3. A retry under a fresh key would make it 4.
    QCOMPARE(keysSent(site.receiver).size(), (stored + 249) / 250);
    // In the slow case nothing is repeated, so the first two requests are different batches with
    // different keys.
    if (mode != int(TestReceiver::Mode::Slow)) {
        QCOMPARE(reqs[0].Headers.value("idempotency-key"), reqs[1].Headers.value("idempotency-key"));
        QCOMPARE(QJsonDocument::fromJson(reqs[0].Body)["lecturas"], QJsonDocument::fromJson(reqs[1].Body)["lecturas"]);
    }
}

void TestCliDelivery::refusedBatchIsParkedAndTheRestGoOn()
{
    Site site(600);
    QVERIFY(site.ready);
    QCOMPARE(site.AddWebhook().Code, 0);
    QCOMPARE(site.Download().Code, 0);
    const int stored = site.cli.StoredReadings();
    TestReceiver::Behaviour refuse;
    refuse.How = TestReceiver::Mode::Status;
    refuse.Status = 422;
    refuse.Body = "{\"error\":\"legajo desconocido\"}";
    // Only the first request is refused. Its batch is a full one of 250, and the later batches
    // must go out in the same pass in spite of it.
    site.receiver.Script({refuse});

    CliResult r = site.Send({"--json"});
    // Nothing pending, but a refused batch waits aside: its own exit code, so the unit fails.
    QVERIFY2(r.Code == 7, r.Out.constData());
    QJsonObject s = summary(r);
    QCOMPARE(s.value("apartadas").toInt(), 250);
    QCOMPARE(s.value("entregadas").toInt(), stored - 250);
    // The reason has to reach the user with both the status and the receiver's own words.
    QVERIFY2(s.value("error").toString().contains("422") && s.value("error").toString().contains("legajo desconocido"),
             r.Out.constData());
    // The line ends with the pending and then the parked count, separated by tabs.
    QVERIFY(site.cli.Admin({"destinos", "listar"}).Out.endsWith("\t0\t250\n"));

    // A plain pass leaves parked batches alone; --reintentar takes them up again. The script is
    // used up by now, so the 250 are accepted.
    r = site.Send({"--reintentar", "--json"});
    QCOMPARE(r.Code, 0);
    s = summary(r);
    QCOMPARE(s.value("entregadas").toInt(), 250);
    QCOMPARE(s.value("apartadas").toInt(), 0);
    QCOMPARE(site.receiver.Distinct().size(), stored);
}

void TestCliDelivery::killedAtEachStep_data()
{
    QTest::addColumn<QByteArray>("cut");
    QTest::addColumn<bool>("server");
    for (const bool server : {false, true}) {
        // The first four are handed to the program as the step at which to stop itself. "externo"
        // is not known to it: there the test kills the process from outside.
        for (const char* cut : {"lote:1", "enviado:1", "marcado:1", "enviado:3", "externo"}) {
            // This step is tried on quento.qdf only, which leaves nine rows in all.
            if (server && QByteArray(cut) == "enviado:3") continue;
            QTest::newRow((QByteArray(cut) + (server ? ", postgresql" : "")).constData()) << QByteArray(cut) << server;
        }
    }
}

void TestCliDelivery::killedAtEachStep()
{
    QFETCH(QByteArray, cut);
    QFETCH(bool, server);
    std::unique_ptr<ScratchServerDatabase> scratch;
    if (server) QUENTO_SCRATCH_SERVER_OR_SKIP(scratch);
    Site site(1000, scratch.get());
    QVERIFY(site.ready);
    QCOMPARE(site.AddWebhook().Code, 0);
    QCOMPARE(site.Download().Code, 0);
    const int stored = site.cli.StoredReadings();

    CliResult killed;
    if (cut == "externo") {
        // kill -9 from outside as the second batch arrives, whatever the program is doing.
        TestReceiver::Behaviour slow;
        slow.How = TestReceiver::Mode::Slow;
        slow.DelayMs = 200;
        site.receiver.SetDefault(slow);
        // Lives outside the hook on purpose: as a local of the lambda it would be gone before its
        // first tick.
        QTimer watch;
        killed = site.Send({}, [&](QProcess& p) {
            // With the process as context object the connection ends when the process is
            // destroyed, so the lambda cannot touch a dead p.
            QObject::connect(&watch, &QTimer::timeout, &p, [&]() {
                if (site.receiver.Requests().size() >= 2) {
                    p.kill();
                    watch.stop();
                }
            });
            watch.start(1);
        });
        // Back to prompt, normal replies before the pass that has to finish the work.
        site.receiver.SetDefault({});
    } else {
        // Only the test build's program obeys the variable.
        if (CliRunner::TestProgram().isEmpty()) QSKIP("this build has no quento-cli-pruebas");
        // Program and variable are both put back after the cut, so the next pass runs the ordinary
        // program and is not stopped again. The variable has to be set before Send, since a child
        // process gets its environment when it starts.
        site.cli.Program = CliRunner::TestProgram();
        qputenv("QUENTO_PRUEBA_ENVIO_CORTE", cut);
        killed = site.Send();
        qunsetenv("QUENTO_PRUEBA_ENVIO_CORTE");
        site.cli.Program = QStringLiteral(QUENTO_CLI_PATH);
    }
    // An outside kill reports -3, as killedDownloadQueuesNothing expects too; the other values are
    // accepted for the cuts the program makes by itself.
    QVERIFY2(killed.Code == -3 || killed.Code == 9 || killed.Code == -1, QByteArray::number(killed.Code));
    // Proves that the kill came before the end. Had everything arrived already, the next pass
    // would have nothing to show.
    QVERIFY(site.receiver.Distinct().size() < stored);

    const CliResult next = site.Send({"--json"});
    QVERIFY2(next.Code == 0, next.Out.constData());
    QCOMPARE(summary(next).value("pendientes").toInt(), 0);
    QCOMPARE(site.receiver.Distinct().size(), stored);
    // A batch sent again after the kill goes under its first key.
    QCOMPARE(keysSent(site.receiver).size(), (stored + 249) / 250);
}

void TestCliDelivery::killedDownloadQueuesNothing()
{
    // The many punches make the download long enough for the timer to catch it halfway.
    Site site(4000);
    QVERIFY(site.ready);
    QCOMPARE(site.AddWebhook().Code, 0);
    QTimer watch;
    const CliResult first = site.cli.Run({"--usuario", "quento", "descargar", "--adquisidor", "2", "--enviar"}, {},
                                         CliRunner::kPassword, [&](QProcess& p) {
                                             QObject::connect(&watch, &QTimer::timeout, &p, [&]() {
                                                 // The file the collector is downloaded to grows
                                                 // during the run, so its size tells how far the
                                                 // download is. Past 30000 bytes some punches are
                                                 // there and, with 4000 to fetch, the run is not
                                                 // over. Should the kill come too late, the exit code
                                                 // below is not -3 and the test fails.
                                                 if (QFileInfo(site.cli.Path("reloj.txt")).size() > 30000) {
                                                     p.kill();
                                                     watch.stop();
                                                 }
                                             });
                                             watch.start(1);
                                         });
    QCOMPARE(first.Code, -3);
    QCOMPARE(site.cli.Admin({"adquisidores"}).Code, 0); // the next start settles the dead run
    // A download is all or nothing: the punches already read from the collector were not stored,
    // and so none were queued for sending.
    QCOMPARE(site.cli.StoredReadings(), 0);
    const CliResult send = site.Send({"--json"});
    QCOMPARE(send.Code, 0);
    QCOMPARE(summary(send).value("entregadas").toInt(), 0);
    QVERIFY(site.receiver.Requests().isEmpty());

    QCOMPARE(site.Download({"--enviar"}).Code, 0);
    QCOMPARE(site.receiver.Distinct().size(), site.cli.StoredReadings());
    // Equal to the distinct count above, so the punches read by the killed run did not arrive a
    // second time.
    QCOMPARE(site.receiver.Taken().size(), site.cli.StoredReadings());
}

void TestCliDelivery::secretsStayOutOfSight()
{
    Site site(300);
    QVERIFY(site.ready);
    // Set in the test's own environment, which the commands inherit. It has to stay until the
    // download and the trial of "rrhh" are done, as both need the secret to sign.
    qputenv("QUENTO_PRUEBA_FIRMA", "secreto-de-entorno-9Z");
    QList<CliResult> runs;
    runs << site.AddWebhook();
    runs << site.cli.Admin({"destinos", "agregar", "--nombre", "rrhh", "--tipo", "webhook", "--url",
                            site.receiver.Url("/rrhh"), "--credencial-env", "QUENTO_PRUEBA_FIRMA"});
    runs << site.Download({"--enviar"});
    runs << site.cli.Admin({"destinos", "listar"});
    runs << site.cli.Admin({"destinos", "probar", "rrhh"});
    runs << site.cli.Admin({"auditoria", "--desde", "2000-01-01", "--hasta", "2100-01-01"});
    qunsetenv("QUENTO_PRUEBA_FIRMA");
    // Covers standard output and error of each command, and first that it succeeded: a command
    // that failed early could hide a leak by printing little.
    for (const CliResult& r : runs) {
        QVERIFY2(r.Code == 0, r.Err.constData());
        for (const QByteArray& secret : {QByteArray(kSecret), QByteArray("secreto-de-entorno-9Z")}) {
            QVERIFY(!r.Out.contains(secret) && !r.Err.contains(secret));
        }
    }
    // The indices follow the order in which the runs were added: 3 is the list of destinations, 5
    // the audit. The list shows the variable's name, not its value.
    QVERIFY(runs[3].Out.contains("env:QUENTO_PRUEBA_FIRMA"));
    QVERIFY(runs[5].Out.contains("Destinos: agregar nomina (webhook)"));
    // The variable is unset by now. The pass must still end with 0, as the download's --enviar
    // left nothing to deliver.
    QVERIFY(site.Send().Code == 0 && site.cli.AuditToday().contains("Envíos"));
    // Nothing of the database holds it, whichever table.
    QDir folder(site.cli.Folder());
    // The pattern also takes in files beside the database whose names begin with its own, where
    // recently written data may lie.
    for (const QString& name : folder.entryList({"quento.qdf*", "*.ini"}, QDir::Files)) {
        const QByteArray bytes = TestSupport::ReadFile(folder.filePath(name));
        QVERIFY2(!bytes.contains(kSecret) && !bytes.contains("secreto-de-entorno-9Z"), qPrintable(name));
    }
    // The receiver checks each batch with the secret it knows.
    for (const TestReceiver::Request& req : site.receiver.Requests())
        QVERIFY(TestReceiver::SignatureValid(req, req.Path == "/rrhh" ? "secreto-de-entorno-9Z" : kSecret));
}

void TestCliDelivery::destinationsAreRefusedWhenUnsafe_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("why");
    // The rows follow one rule for the exit code: 2 when the arguments alone show the mistake, 1
    // when it appears only on looking at the credential.
    const QStringList base{"destinos", "agregar", "--nombre", "x", "--tipo", "webhook"};
    QTest::newRow("http fuera de este equipo")
        << base + QStringList{"--url", "http://192.0.2.7/x", "--credencial", "firma.cred"} << 2 << QByteArray("https://");
    QTest::newRow("sin credencial") << base + QStringList{"--url", "https://example.invalid/x"} << 2
                                    << QByteArray("--credencial");
    QTest::newRow("credencial legible por otros")
        << base + QStringList{"--url", "https://example.invalid/x", "--credencial", "abierta.cred"} << 1
        << QByteArray("chmod 600");
    QTest::newRow("clave en la dirección")
        << base + QStringList{"--url", "https://u:p@example.invalid/x", "--credencial", "firma.cred"} << 2
        << QByteArray("usuario ni clave");
    QTest::newRow("tipo desconocido") << QStringList{"destinos", "agregar", "--nombre", "x", "--tipo", "ftp"} << 2
                                      << QByteArray("--tipo");
    QTest::newRow("credencial tubería")
        << base + QStringList{"--url", "https://example.invalid/x", "--credencial", "tuberia.cred"} << 1
        << QByteArray("no es un archivo común");
    QTest::newRow("credencial carpeta")
        << base + QStringList{"--url", "https://example.invalid/x", "--credencial", "carpeta.cred"} << 1
        << QByteArray("no es un archivo común");
    // Reading this device to its end would never finish, so the kind of file must be checked
    // before its content is read.
    QTest::newRow("credencial dispositivo")
        << base + QStringList{"--url", "https://example.invalid/x", "--credencial", "/dev/zero"} << 1
        << QByteArray("no es un archivo común");
    // firma.cred holds a single word here, while this kind of destination needs two parts joined
    // by a colon, such as the "clave123:secreto456" of hrSystemTakesOnePunchPerCall.
    QTest::newRow("erpnext sin dos puntos")
        << QStringList{"destinos", "agregar", "--nombre", "x", "--tipo", "erpnext", "--url", "https://example.invalid",
                       "--credencial", "firma.cred"}
        << 1 << QByteArray("api_key:api_secret");
    // "destinos listar" writes one line per destination with tabs between fields. A line end or a
    // tab in a name would break that layout.
    QTest::newRow("nombre con salto de línea")
        << QStringList{"destinos", "agregar", "--nombre", "a\nb", "--tipo", "webhook", "--url", "https://example.invalid/x",
                       "--credencial", "firma.cred"}
        << 2 << QByteArray("caracteres de control");
    QTest::newRow("nombre con tabulación")
        << QStringList{"destinos", "agregar", "--nombre", "a\tb", "--tipo", "webhook", "--url", "https://example.invalid/x",
                       "--credencial", "firma.cred"}
        << 2 << QByteArray("caracteres de control");
    // Latitude ends at 90, so 91 is just outside. The longitude of 0 is valid, which leaves one
    // thing to complain about.
    QTest::newRow("latitud fuera de rango")
        << QStringList{"destinos", "agregar", "--nombre", "x", "--tipo", "erpnext", "--url", "https://example.invalid",
                       "--credencial", "firma.cred", "--latitud", "91", "--longitud", "0"}
        << 2 << QByteArray("--latitud");
}

void TestCliDelivery::destinationsAreRefusedWhenUnsafe()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, why);
    Site site(10);
    QVERIFY(site.ready);
    TestSupport::WriteFile(site.cli.Path("abierta.cred"), "clave\n");
    // Only the read right for others is added, so the mode is the sole reason to refuse this file.
    QFile::setPermissions(site.cli.Path("abierta.cred"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // A pipe nobody writes to: read, it would hang the command for ever.
    QVERIFY(::mkfifo(QFile::encodeName(site.cli.Path("tuberia.cred")).constData(), 0600) == 0);
    QVERIFY(QDir(site.cli.Folder()).mkdir("carpeta.cred"));
    // Closed to others, like the pipe with its 0600, so that the refusal must come from the kind
    // of file and not from its mode.
    QFile::setPermissions(site.cli.Path("carpeta.cred"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const CliResult r = site.cli.Admin(args);
    QCOMPARE(r.Code, code);
    QVERIFY2(r.Err.contains(why), r.Err.constData());
    // A refused command leaves no trace: the list stays empty and not even a half-made destination
    // is stored.
    QCOMPARE(site.cli.Admin({"destinos", "listar"}).Out, QByteArray());
}

void TestCliDelivery::hrSystemTakesOnePunchPerCall()
{
    Site site(40);
    QVERIFY(site.ready);
    // Key and secret in one line, joined by a colon. The authorization header checked below
    // carries the pair unchanged after the word "token".
    TestSupport::WriteFile(site.cli.Path("rrhh.cred"), "clave123:secreto456\n");
    QFile::setPermissions(site.cli.Path("rrhh.cred"), QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(site.cli.Admin({"destinos", "agregar", "--nombre", "rrhh", "--tipo", "erpnext", "--url",
                             site.receiver.Url("/"), "--credencial", "rrhh.cred", "--campo", "tag"})
                 .Code,
             0);
    QCOMPARE(site.Download().Code, 0);
    const int stored = site.cli.StoredReadings();
    // Both replies have status 417 and the same exc_type, so only the message tells them apart. An
    // unknown employee parks the punch; a log that exists already means the punch is there, and it
    // counts as delivered.
    TestReceiver::Behaviour unknown, already;
    unknown.How = already.How = TestReceiver::Mode::Status;
    unknown.Status = already.Status = 417;
    unknown.Body = R"({"exc_type":"ValidationError","_server_messages":"No Employee found for the given employee field value"})";
    already.Body = R"({"exc_type":"ValidationError","_server_messages":"This employee already has a log with the same timestamp."})";
    site.receiver.Script({unknown, already});

    const CliResult r = site.Send({"--json"});
    QVERIFY2(r.Code == 7, r.Out.constData());
    // With 40 stored punches this is 39 delivered and 1 parked: the "already has a log" reply is
    // among the 39.
    QCOMPARE(summary(r).value("entregadas").toInt(), stored - 1);
    QCOMPARE(summary(r).value("apartadas").toInt(), 1);
    // One request per punch and none repeated, not even the two that were answered with 417.
    QCOMPARE(site.receiver.Requests().size(), stored);
    const TestReceiver::Request& first = site.receiver.Requests().first();
    // The address was given with a closing slash, and the path must still begin with a single one.
    QCOMPARE(first.Path, QByteArray("/api/method/hrms.hr.doctype.employee_checkin.employee_checkin."
                                    "add_log_based_on_employee_field"));
    QCOMPARE(first.Headers.value("authorization"), QByteArray("token clave123:secreto456"));
    const QJsonObject fields = QJsonDocument::fromJson(first.Body).object();
    QCOMPARE(fields.value("employee_fieldname").toString(), QString("attendance_device_id"));
    QCOMPARE(fields.value("device_id").toString(), QString("7"));
    // Unlike the webhook's "momento", this time has a blank in the middle and no offset from UTC.
    QVERIFY(QDateTime::fromString(fields.value("timestamp").toString(), "yyyy-MM-dd HH:mm:ss").isValid());
    QVERIFY(!fields.value("employee_field_value").toString().isEmpty());
}

void TestCliDelivery::folderGetsOneCsvPerBatch()
{
    Site site(600);
    QVERIFY(site.ready);
    QVERIFY(QDir(site.cli.Folder()).mkdir("nomina"));
    QCOMPARE(site.cli.Admin({"destinos", "agregar", "--nombre", "archivo", "--tipo", "carpeta", "--carpeta",
                             site.cli.Path("nomina")})
                 .Code,
             0);
    // The trial run must clean up after itself: a file left in the folder would upset the count
    // below.
    QCOMPARE(site.cli.Admin({"destinos", "probar", "archivo"}).Code, 0);
    QCOMPARE(site.Download({"--enviar"}).Code, 0);
    const int stored = site.cli.StoredReadings();
    // Hidden files are listed too, so a temporary file left behind is noticed.
    const QStringList files = QDir(site.cli.Path("nomina")).entryList({"*"}, QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), (stored + 249) / 250);
    QSet<QByteArray> ids;
    for (const QString& f : files) {
        QVERIFY(f.startsWith("quento-") && f.endsWith(".csv"));
        const QList<QByteArray> lines = TestSupport::ReadFile(site.cli.Path("nomina/" + f)).split('\n');
        // The rows end in CR LF and the text was split at LF, hence the "\r" at the end of the
        // header.
        QCOMPARE(lines.first(), QByteArray("id;lote;tag;legajo;descripcion;fecha;hora;adquisidor;valida\r"));
        // Skips the header and the empty piece after the last line end; the first field of each
        // row is the punch's id.
        for (const QByteArray& line : lines.mid(1))
            if (!line.isEmpty()) ids.insert(line.split(';').first());
    }
    QCOMPARE(ids.size(), stored);
}

void TestCliDelivery::laterDestinationIsBackFilled()
{
    Site site(300);
    QVERIFY(site.ready);
    // No destination exists yet, so these punches are stored without being queued for anyone.
    QCOMPARE(site.Download().Code, 0);
    const int stored = site.cli.StoredReadings();
    const CliResult added = site.AddWebhook({"--desde", "2000-01-01"});
    QCOMPARE(added.Code, 0);
    // --desde queues what was stored earlier, from that date on, and the command prints how many
    // punches that made.
    QCOMPARE(added.Out, QByteArray("En cola: ") + QByteArray::number(stored) + "\n");
    // The same date again adds 0: punches queued for this destination are not queued twice, even
    // though none has been sent yet.
    QCOMPARE(site.cli.Admin({"destinos", "modificar", "nomina", "--desde", "2000-01-01"}).Out, QByteArray("En cola: 0\n"));
    QCOMPARE(site.Send().Code, 0);
    QCOMPARE(site.receiver.Distinct().size(), stored);
}

void TestCliDelivery::exitCodesTell_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("extra"); // quento.ini
    QTest::newRow("todo entregado") << 200 << 0 << "";
    QTest::newRow("rechazado 422: apartadas") << 422 << 7 << "";
    // The redirect is not followed. It counts as a refusal, like the 422.
    QTest::newRow("redirección 302: apartadas") << 302 << 7 << "";
    // A server error may pass, so the batches stay pending for a later run and are not parked.
    QTest::newRow("500: pendientes") << 500 << 1 << "";
}

void TestCliDelivery::exitCodesTell()
{
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QString, extra);
    Site site(300, nullptr, extra.toLatin1());
    QVERIFY(site.ready);
    QCOMPARE(site.AddWebhook().Code, 0);
    TestReceiver::Behaviour b;
    b.How = TestReceiver::Mode::Status;
    b.Status = status;
    // Set as the default and not as a script, so that each attempt of all three commands gets the
    // same answer.
    site.receiver.SetDefault(b);
    // The same code from "enviar", its --json and a download's --enviar.
    const CliResult download = site.Download({"--enviar"});
    QVERIFY2(download.Code == code, download.Out.constData());
    // After a 422 the download has parked both batches and this pass has nothing to send, yet it
    // must still end with 7: the code tells the state of the queue, not just what this run did.
    QCOMPARE(site.Send().Code, code);
    QCOMPARE(site.Send({"--json"}).Code, code);
}

void TestCliDelivery::downloadOfAllSendsWhenACollectorFails()
{
    Site site(300);
    QVERIFY(site.ready);
    QCOMPARE(site.AddWebhook().Code, 0);
    // A second collector that never answers.
    QCOMPARE(site.cli.Admin({"adquisidor", "agregar", "--id", "8", "--modelo", "0", "--archivo", "muerto.txt", "--enlace",
                             "tcp", "--ip", "127.0.0.1", "--puerto-remoto", "9", "--puerto-local", "0"})
                 .Code,
             0);
    // Does not use the Download helper, which is tied to collector 2. The failure of the second
    // collector must not keep the punches of the first from being sent.
    const CliResult r = site.cli.Admin({"descargar", "--todos", "--enviar"});
    QVERIFY2(r.Code != 0, r.Out.constData()); // the download failed, and says so
    const int stored = site.cli.StoredReadings();
    QVERIFY(stored > 200);
    QVERIFY2(r.Out.contains("nomina: entregadas " + QByteArray::number(stored)), r.Out.constData());
    QCOMPARE(site.receiver.Distinct().size(), stored);
}

void TestCliDelivery::twoSendersPostEachBatchOnce_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("quento.qdf") << false;
    QTest::newRow("postgresql") << true;
}

void TestCliDelivery::twoSendersPostEachBatchOnce()
{
    QFETCH(bool, server);
    std::unique_ptr<ScratchServerDatabase> scratch;
    if (server) QUENTO_SCRATCH_SERVER_OR_SKIP(scratch);
    Site site(1200, scratch.get());
    QVERIFY(site.ready);
    QCOMPARE(site.AddWebhook().Code, 0);
    QCOMPARE(site.Download().Code, 0);
    const int stored = site.cli.StoredReadings();
    // Each batch is answered late: the senders meet while requests are open.
    TestReceiver::Behaviour slow;
    slow.How = TestReceiver::Mode::Slow;
    slow.DelayMs = 150;
    site.receiver.SetDefault(slow);
    // Plain data and not a call to Send, which returns only when its process has ended;
    // RunTogether needs the three to overlap.
    const CliCall send{{"--usuario", "quento", "enviar", "--json"}, {}, CliRunner::kPassword};
    const QList<CliResult> results = site.cli.RunTogether({send, send, send});
    // A sender that ends while another still holds a batch sees it pending (exit 1).
    for (const CliResult& r : results) QVERIFY2(r.Code == 0 || r.Code == 1, r.Err.constData());
    // Run once the others have ended, so no batch is held by anyone: 0 delivered shows that the
    // three left nothing over.
    const CliResult after = site.Send({"--json"});
    QCOMPARE(after.Code, 0);
    QCOMPARE(summary(after).value("entregadas").toInt(), 0);
    QHash<QByteArray, int> perKey;
    for (const TestReceiver::Request& req : site.receiver.Requests()) ++perKey[req.Headers.value("idempotency-key")];
    // Counted by request and not by punch, so a batch posted twice is noticed even if the receiver
    // would drop the repeat.
    for (auto it = perKey.cbegin(); it != perKey.cend(); ++it) QVERIFY2(it.value() == 1, it.key().constData());
    QCOMPARE(perKey.size(), (stored + 249) / 250);
    QCOMPARE(site.receiver.Taken().size(), stored);
    int delivered = 0;
    // The tallies must add up as well: a batch that two senders both reported as theirs would push
    // the sum above the stored number.
    for (const CliResult& r : results) delivered += summary(r).value("entregadas").toInt();
    QCOMPARE(delivered, stored);
}

void TestCliDelivery::namesAreShownAsWritten()
{
    Site site(20);
    QVERIFY(site.ready);
    // Each part of the name tests something: "%3" would be replaced if the name passed through a
    // chain of QString::arg calls, the quotes need escaping in JSON, and the accent depends on the
    // encoding.
    QCOMPARE(site.cli.Admin({"destinos", "agregar", "--nombre", "nómina %3 \"central\"", "--tipo", "webhook", "--url",
                             site.receiver.Url(), "--credencial", "firma.cred"})
                 .Code,
             0);
    const CliResult r = site.Send({"--json"});
    QCOMPARE(r.Code, 0);
    QCOMPARE(summary(r).value("nombre").toString(), QString("nómina %3 \"central\""));
}

void TestCliDelivery::unreadableQueueIsToldAsSuch()
{
    Site site(20);
    QVERIFY(site.ready);
    QCOMPARE(site.AddWebhook().Code, 0);
    QCOMPARE(site.Download().Code, 0);
    // The batches' table gone from under it: the counts cannot be read.
    QVERIFY(site.cli.ExecuteOutside("DROP TABLE lot"));
    const CliResult text = site.Send();
    QCOMPARE(text.Code, 1);
    QVERIFY2(text.Out.contains("nomina: entregadas 0, no se pudo leer la cola: "), text.Out.constData());
    // A failed count must not come out as a number, neither as -1 here nor as 0, which would read
    // as an empty queue.
    QVERIFY2(!text.Out.contains("-1"), text.Out.constData());
    const CliResult json = site.Send({"--json"});
    QCOMPARE(json.Code, 1);
    const QJsonObject s = summary(json);
    // isNull() is true for a JSON null only, not for an absent key, so both fields have to be
    // there and say that the number is unknown.
    QVERIFY(s.value("pendientes").isNull());
    QVERIFY(s.value("apartadas").isNull());
    QVERIFY2(s.value("error").toString().startsWith("no se pudo leer la cola: "), json.Out.constData());
}

void TestCliDelivery::damagedPunchIsParked_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("quento.qdf") << false;
    QTest::newRow("postgresql") << true;
}

void TestCliDelivery::damagedPunchIsParked()
{
    QFETCH(bool, server);
    std::unique_ptr<ScratchServerDatabase> scratch;
    if (server) QUENTO_SCRATCH_SERVER_OR_SKIP(scratch);
    Site site(300, scratch.get());
    QVERIFY(site.ready);
    QCOMPARE(site.AddWebhook().Code, 0);
    QCOMPARE(site.Download().Code, 0);
    const int stored = site.cli.StoredReadings();
    QVERIFY(stored > 10);
    // Done after the download, when the punch is already in the queue: the damaged date is met
    // only while its batch is being prepared. min(rowid) limits it to a single row.
    QVERIFY(site.cli.ExecuteOutside("UPDATE reg SET regfec='ZZ' WHERE rowid=(SELECT min(rowid) FROM reg)"));
    const CliResult sent = site.Send({"--json"});
    QVERIFY2(sent.Code == 7, sent.Out.constData()); // nothing pending, one parked
    QCOMPARE(summary(sent).value("pendientes").toInt(), 0);
    // One punch and not its batch of up to 250 is set aside; the sound ones beside it are
    // delivered, as the last check shows.
    QCOMPARE(summary(sent).value("apartadas").toInt(), 1);
    QCOMPARE(site.receiver.Distinct().size(), stored - 1);
}

// The timers and local sockets need an event loop but no display, so the variant without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestCliDelivery)
#include "tst_clidelivery.moc"

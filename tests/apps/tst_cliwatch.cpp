/*
 * Runs "quento-cli vigilar" as a separate process while this one plays everything around it: the
 * collectors, the webhook receiver, systemd's socket and, in one test, a second service. A test
 * opens its simulators with carrier(), makes a CliRunner with the resulting settings, registers
 * the collectors and hands a scenario to watch(). The scenario follows the service through the
 * health file it writes at each cycle, read with health() and collector(), and returns a text when
 * something is wrong. Once the service has stopped, the test checks its log, exit code and stored
 * readings. The simulators answer from this thread's event loop, so scenarios wait with
 * waitUntil() and pause().
 */
#include "CliRunner.h"
#include "ScratchServerDatabase.h"
#include "Simulador.h"
#include "TestReceiver.h"
#include "TestSupport.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseStatement.h"
#include "session/CaptureHealth.h"
#include "session/CaptureService.h"
#include "session/FleetDownload.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

// The capture service as systemd runs it: the built "quento-cli vigilar" at a short interval
// against simulated collectors over TCP, UDP and a pseudo-terminal, signalled while it runs;
// what it stores, the health it writes and the lines it logs are checked.
class TestCliWatch : public QObject
{
    Q_OBJECT

private slots:
    void punchesAreStoredWithinACycle_data();
    void punchesAreStoredWithinACycle();
    void silentCollectorGoesToAlarmAndBack();
    void stopStoresAllOrNothing_data();
    void stopStoresAllOrNothing();
    void hangUpPicksUpANewCollector();
    void erasesOnlyFromTheThreshold();
    void setsADriftingClockOnceADay();
    void collectorHeldByAnotherServiceIsLeftToIt();
    void tellsSystemdItIsReadyAndAlive();
    void deliversWhatItStoresAndCatchesUp_data();
    void deliversWhatItStoresAndCatchesUp();
    void stopEndsADeliveryUnderWay();
    void refusedCommandLines_data();
    void refusedCommandLines();
};

namespace {

// Starts the simulator on the carrier and returns the options that register it; `ini`
// receives the serial port mapping of a pseudo-terminal.
QStringList carrier(Simulador& sim, const QString& enlace, QByteArray* ini)
{
    // The collector is registered on COM3, and the settings map that name to the pseudo-terminal's
    // path. That is why this runs before the CliRunner is made: its constructor takes the
    // settings.
    if (enlace == QLatin1String("pty")) {
        const QString path = sim.AbrirPty();
        // An empty list means that the simulator could not be opened; UltimoError() then tells
        // why.
        if (path.isEmpty()) return {};
        *ini = "[PUERTOS]\r\nCOM3=" + path.toLocal8Bit() + "\r\n";
        return {QStringLiteral("--enlace"), QStringLiteral("serie"), QStringLiteral("--puerto"),
                QStringLiteral("COM3")};
    }
    const bool udp = enlace == QLatin1String("udp");
    // Port 0 lets the system pick a free one, so Puerto() is read only after the listening has
    // begun. On TCP and UDP `ini` is left untouched.
    if (!(udp ? sim.EscucharUdp(0) : sim.EscucharTcp(0))) return {};
    return {QStringLiteral("--enlace"),
            enlace,
            QStringLiteral("--ip"),
            QStringLiteral("127.0.0.1"),
            QStringLiteral("--puerto-remoto"),
            QString::number(sim.Puerto()),
            QStringLiteral("--puerto-local"),
            QStringLiteral("0")};
}

// The id has to be the one given to registerAt() for the same simulator; the tests use "7" and
// "8".
OpcionesSim withId(const char* id)
{
    OpcionesSim o;
    o.id = id;
    return o;
}

// A punch taken now.
LecturaSim punchNow(const QByteArray& tag)
{
    // The time goes down to the minute: 5 March at 14:07 gives "03051407". Punches made within one
    // minute differ by their tag alone, so each needs its own, or it would count as a repeated
    // reading.
    return {QDateTime::currentDateTime().toString(QStringLiteral("MMddHHmm")).toLatin1(), "01", tag};
}

// Points the collector at `position` (added when `add`) at a simulator.
bool registerAt(const CliRunner& cli, int position, const QByteArray& id, const QStringList& link,
                bool add = false)
{
    // When adding, `position` is not sent to the program; it just names the text file. It must
    // therefore be the position the new collector will get, which in these tests is 2.
    QStringList args = add ? QStringList{"adquisidor", "agregar"}
                           : QStringList{"adquisidor", "modificar", QString::number(position)};
    args << "--id" << QString::fromLatin1(id) << "--modelo"
         << "0"
         << "--archivo" << QStringLiteral("reloj%1.txt").arg(position) << link;
    return cli.Admin(args).Code == 0;
}

// The service's health as its file holds it now.
std::optional<CaptureHealth> health(const CliRunner& cli)
{
    // Read from disk at every call, so two calls in one expression may see different cycles. Empty
    // while there is no file that can be read.
    return CaptureHealth::ReadFile(cli.Path(CaptureHealth::FileName()), nullptr);
}

std::optional<CollectorHealth> collector(const CliRunner& cli, int position)
{
    // Empty both when there is no health yet and when the service does not list that position;
    // hangUpPicksUpANewCollector() relies on the second case.
    const auto h = health(cli);
    if (!h) return std::nullopt;
    for (const CollectorHealth& c : h->Adquisidores)
        if (c.Posicion == position) return c;
    return std::nullopt;
}

// Runs the service with `options` until `scenario` returns, then stops it with SIGTERM. The
// scenario tells what went wrong, or nothing.
CliResult watch(const CliRunner& cli, const QStringList& options,
                const std::function<QString(QProcess&)>& scenario, QString* failure)
{
    // The signal goes whatever the scenario returned, so a failed scenario still ends the service.
    // `failure` is overwritten on each call, and callers check it before the exit code, because
    // its text says more.
    return cli.Run(QStringList{"--usuario", "quento", "vigilar"} + options, {}, CliRunner::kPassword,
                   [&](QProcess& p) {
                       *failure = scenario(p);
                       ::kill(pid_t(p.processId()), SIGTERM);
                   });
}

// The limit of each wait, not a fixed delay: waitUntil() returns soon after its condition holds.
constexpr int kWaitMs = 20000;

// The delivery settings of the service tests: small pauses, and a receiver that is down a
// while never makes a batch be set aside.
const QByteArray kDeliveryIni = "[ENVIOS]\r\nLOTE=250\r\nPAUSA_MS=50\r\nREINTENTOS=1000\r\n";

// A webhook destination "nomina" to the receiver, with its secret in a file.
bool addWebhook(const CliRunner& cli, const TestReceiver& receiver)
{
    QFile secret(cli.Path("firma.cred"));
    if (!secret.open(QIODevice::WriteOnly) || secret.write("clave-de-firma\n") <= 0) return false;
    // Closed before the program runs, so that the secret is on disk when it is read. The command
    // gets the bare name, which stands for the file in the runner's folder.
    secret.close();
    return QFile::setPermissions(secret.fileName(), QFile::ReadOwner | QFile::WriteOwner) &&
           cli.Admin({"destinos", "agregar", "--nombre", "nomina", "--tipo", "webhook", "--url", receiver.Url(),
                      "--credencial", "firma.cred"})
                   .Code == 0;
}

// Waits until `done` holds, at most `ms`, with this thread's event loop running all the
// time (the simulated collectors answer from it: a wait that sleeps between passes would
// slow every exchange down).
bool waitUntil(const std::function<bool()>& done, int ms)
{
    // The condition is asked many times, here, every 20 ms and once more at the end, so it must
    // bear being repeated.
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (done()) loop.quit();
    });
    // The loop is the timer's context: when the condition holds sooner and the loop is gone, the
    // late shot reaches nothing.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start(20);
    loop.exec();
    // The loop ends in the same way for success and for the time limit, so the condition itself
    // decides.
    return done();
}

// The same as a pause.
void pause(int ms)
{
    // Runs an event loop instead of sleeping, so the simulators go on answering meanwhile.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

void TestCliWatch::punchesAreStoredWithinACycle_data()
{
    QTest::addColumn<QString>("enlace");
    for (const char* enlace : {"tcp", "udp", "pty"})
        QTest::newRow(enlace) << QString::fromLatin1(enlace);
}

void TestCliWatch::punchesAreStoredWithinACycle()
{
    QFETCH(QString, enlace);
    Simulador sim(withId("7"));
    QByteArray ini;
    const QStringList link = carrier(sim, enlace, &ini);
    QVERIFY2(!link.isEmpty(), qPrintable(sim.UltimoError()));
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QVERIFY(registerAt(cli, 1, "7", link));

    QString failure;
    const CliResult r = watch(
        cli, {"--cada", "0.3"},
        [&](QProcess&) -> QString {
            // The file does not exist until a cycle has written it, hence the first half of the
            // condition.
            if (!waitUntil([&] { return health(cli) && health(cli)->Ciclos >= 2; }, kWaitMs))
                return "no cycle wrote its health";
            const auto quiet = collector(cli, 1);
            if (!quiet || quiet->Estado != CaptureHealth::kOk || quiet->EnAdquisidor != 0)
                return "the quiet collector is not ok with no readings";
            for (int punch = 1; punch <= 2; ++punch) {
                // Taken before the punch exists, so the count of cycles below starts from a moment
                // when it cannot have been read.
                const qint64 cycle = health(cli)->Ciclos;
                sim.AgregarLectura(punchNow("000471" + QByteArray::number(punch)));
                if (!waitUntil(
                        [&] {
                            // The count runs over the whole day: 1 after the first punch, 2 after
                            // the second.
                            const auto c = collector(cli, 1);
                            return c && c->GrabadasHoy == punch;
                        },
                        kWaitMs))
                    return QStringLiteral("punch %1 was not stored").arg(punch);
                // The cycle under way may have read the status before the punch; the next one takes it.
                const qint64 storedBy = health(cli)->Ciclos;
                // With 5 cycles finished at the punch, cycle 6 may already be past its status
                // query, and cycle 7 has to store it: 7 is 5 + 2, the last value accepted.
                if (storedBy > cycle + 2)
                    return QStringLiteral("punch %1 took cycles %2 to %3")
                        .arg(punch)
                        .arg(cycle)
                        .arg(storedBy);
            }
            return {};
        },
        &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + QString::fromUtf8(r.Err)));
    QCOMPARE(r.Code, 0);
    QCOMPARE(cli.StoredReadings(), 2);
    // One line an event: two downloads between the start and the stop, nothing for the quiet cycles.
    const QList<QByteArray> lines = r.Err.trimmed().split('\n');
    // Start, two downloads and stop. The text was trimmed because its final line end would add a
    // fifth, empty element. The "<6>" in front is the syslog priority that systemd reads from a
    // service's output: 6 is information, 5 notice, 4 warning and 3 error.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.first().startsWith("<6>Servicio de captura iniciado"));
    QVERIFY2(lines.at(1).startsWith("<6>Adquisidor 1 (7)") && lines.at(1).contains(": 1 lectura grabada"),
             lines.at(1));
    QVERIFY2(lines.at(2).contains(": 1 lectura grabada"), lines.at(2));
    QCOMPARE(lines.last(), QByteArray("<6>Servicio de captura detenido"));

    // What the service left, printed without talking to the collector.
    const CliResult shown = cli.Admin({"estado", "--servicio"});
    QCOMPARE(shown.Code, 0);
    // Position 1 and id 7 open the line; the health file outlives the service, so this works after
    // the stop.
    QVERIFY2(shown.Out.contains("\n1\t7\t") && shown.Out.contains("\tok\t"), shown.Out.constData());
    const CliResult json = cli.Admin({"estado", "--servicio", "--json"});
    QCOMPARE(json.Code, 0);
    QVERIFY2(json.Out.contains("\"grabadas_hoy\":2"), json.Out.constData());
}

void TestCliWatch::silentCollectorGoesToAlarmAndBack()
{
    Simulador sim(withId("7"));
    QByteArray ini;
    const QStringList link = carrier(sim, "tcp", &ini);
    QVERIFY(!link.isEmpty());
    // Kept because the collector is registered with this port: the simulator has to come back on
    // the same one to be found again.
    const quint16 port = sim.Puerto();
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QVERIFY(registerAt(cli, 1, "7", link));

    QString failure;
    // With "--alarma-tras 2" the first failed cycle gives "sin respuesta" and the second the
    // alarm.
    const CliResult r = watch(
        cli, {"--cada", "0.2", "--alarma-tras", "2"},
        [&](QProcess&) -> QString {
            if (!waitUntil(
                    [&] {
                        const auto c = collector(cli, 1);
                        return c && c->Estado == CaptureHealth::kOk;
                    },
                    kWaitMs))
                return "the collector never answered";
            sim.Cerrar();
            // This state lasts just until the next failed cycle, about 0.2 s later; polling every
            // 20 ms is what lets the scenario see it.
            if (!waitUntil(
                    [&] {
                        const auto c = collector(cli, 1);
                        return c && c->Estado == CaptureHealth::kSinRespuesta;
                    },
                    kWaitMs))
                return "a collector that failed once is not \"sin respuesta\"";
            if (!waitUntil(
                    [&] {
                        const auto c = collector(cli, 1);
                        return c && c->Estado == CaptureHealth::kAlarma;
                    },
                    kWaitMs))
                return "the silent collector never went to alarm";
            // At least 2 and not exactly 2, since more cycles may have failed before this reading
            // of the file.
            if (collector(cli, 1)->Fallos < 2 || collector(cli, 1)->Motivo.isEmpty())
                return "the alarm tells no failures";
            // Added before the simulator listens again, so the punch is already waiting at the
            // first cycle that gets an answer.
            sim.AgregarLectura(punchNow("0004711"));
            if (!sim.EscucharTcp(port)) return sim.UltimoError();
            if (!waitUntil(
                    [&] {
                        const auto c = collector(cli, 1);
                        return c && c->Estado == CaptureHealth::kOk;
                    },
                    kWaitMs))
                return "the collector answering again did not leave the alarm";
            if (!waitUntil([&] { return collector(cli, 1)->GrabadasHoy == 1; }, kWaitMs))
                return "the punch taken while it was silent was not stored";
            return {};
        },
        &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + QString::fromUtf8(r.Err)));
    QCOMPARE(r.Code, 0);
    // Said once each: the first failure, the alarm, the way back; not every failed cycle.
    QCOMPARE(r.Err.count("<4>Adquisidor 1 (7): sin respuesta ("), 1);
    // The number in the text is always the threshold, as the alarm is told at the cycle that
    // reaches it; later failures add no line.
    QCOMPARE(r.Err.count("<3>Adquisidor 1 (7): en alarma, 2 fallos seguidos"), 1);
    QCOMPARE(r.Err.count("<5>Adquisidor 1 (7): responde de nuevo; sale de la alarma"), 1);
    QCOMPARE(cli.StoredReadings(), 1);
}

void TestCliWatch::stopStoresAllOrNothing_data()
{
    QTest::addColumn<bool>("duringTheSave");
    QTest::newRow("detenido durante la descarga") << false;
    QTest::newRow("detenido durante la grabación") << true;
}

// A stop during the pull must leave nothing stored, and one during the save must let it finish.
// Either way the database and the text file have to agree, and a second run must complete the set
// without repeating readings.
void TestCliWatch::stopStoresAllOrNothing()
{
    QFETCH(bool, duringTheSave);
    // Enough for the pull to be still going when the signal arrives, 50 ms after it was seen to
    // begin.
    constexpr int kReadings = 4000;
    Simulador sim(withId("7"));
    sim.Generar(kReadings);
    QByteArray ini;
    const QStringList link = carrier(sim, "tcp", &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QVERIFY(registerAt(cli, 1, "7", link));
    const QString file = cli.Path("reloj1.txt");

    bool pulling = false;
    // The first command beginning with '0' is taken as the start of the pull. Connected before the
    // service runs, so that none is missed.
    connect(&sim, &Simulador::comandoRecibido, this, [&](const QByteArray& c) {
        if (c.startsWith('0')) pulling = true;
    });
    QString failure;
    const CliResult r = watch(
        cli, {"--cada", "0.3"},
        [&](QProcess&) -> QString {
            if (duringTheSave) {
                // 30 * 4000 / 3 is 40,000 bytes: once the file is past that size the save is well
                // under way, and the signal falls within it or after it.
                if (!waitUntil([&] { return QFileInfo(file).size() > 30 * kReadings / 3; }, kWaitMs))
                    return "the save never began";
            } else {
                if (!waitUntil([&] { return pulling; }, kWaitMs)) return "the pull never began";
                pause(50);
                // The text file appears with the save, so finding it here means that the pull was
                // over and this row would not be testing what it says.
                if (QFileInfo::exists(file)) return "the pull ended before the stop";
            }
            return {};
        },
        &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + QString::fromUtf8(r.Err)));
    QCOMPARE(r.Code, 0);
    const int stored = duringTheSave ? kReadings : 0;
    QCOMPARE(cli.StoredReadings(), stored);
    // The text file has one line for each reading, so it is held to the same all or nothing as the
    // database.
    QCOMPARE(int(TestSupport::ReadFile(file).count("\r\n")), stored);

    // The next run takes what is left, once.
    QFile::remove(cli.Path(CaptureHealth::FileName()));
    const CliResult again = watch(
        cli, {"--cada", "0.3"},
        [&](QProcess&) -> QString {
            if (!waitUntil(
                    [&] {
                        // The health file of the first run was removed above, so a valid date can
                        // come only from a download of this run.
                        const auto c = collector(cli, 1);
                        return c && c->UltimaDescarga.isValid();
                    },
                    kWaitMs))
                return "no download ran";
            return {};
        },
        &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + QString::fromUtf8(again.Err)));
    // In the first row all 4000 arrive now. In the second they were stored before and the
    // collector still holds them, so the same total shows that they were not stored twice.
    QCOMPARE(cli.StoredReadings(), kReadings);
}

void TestCliWatch::hangUpPicksUpANewCollector()
{
    Simulador first(withId("7"));
    Simulador second(withId("8"));
    second.Generar(5);
    QByteArray ini;
    const QStringList firstLink = carrier(first, "tcp", &ini);
    // The two calls can share `ini` because neither carrier is a pseudo-terminal, the one kind
    // that writes to it.
    const QStringList secondLink = carrier(second, "udp", &ini);
    QVERIFY(!firstLink.isEmpty() && !secondLink.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QVERIFY(registerAt(cli, 1, "7", firstLink));

    QString failure;
    const CliResult r = watch(
        cli, {"--cada", "0.3"},
        [&](QProcess& p) -> QString {
            if (!waitUntil([&] { return health(cli) && health(cli)->Ciclos >= 1; }, kWaitMs))
                return "no cycle ran";
            // Registered by a separate run while the service is working, as an administrator would
            // do it.
            if (!registerAt(cli, 2, "8", secondLink, true)) return "could not add the second collector";
            // Longer than two intervals of 0.3 s, giving the service time to show the new
            // collector if it took it without being told.
            pause(700);
            if (collector(cli, 2)) return "the new collector was watched before the reload";
            ::kill(pid_t(p.processId()), SIGHUP);
            if (!waitUntil(
                    [&] {
                        const auto c = collector(cli, 2);
                        return c && c->GrabadasHoy == 5;
                    },
                    kWaitMs))
                return "the new collector's readings were not stored after the reload";
            // The reload must keep what is known of the collectors that stay.
            if (collector(cli, 1)->Estado != CaptureHealth::kOk) return "the first collector lost its state";
            return {};
        },
        &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + QString::fromUtf8(r.Err)));
    QCOMPARE(r.Code, 0);
    QVERIFY2(r.Err.contains("<6>Configuración y registro leídos de nuevo: adquisidores en uso 2"),
             r.Err.constData());
    QCOMPARE(cli.StoredReadings(), 5);
}

void TestCliWatch::erasesOnlyFromTheThreshold()
{
    // Two collectors at once, one holding more than the threshold and one fewer.
    Simulador many(withId("7"));
    Simulador few(withId("8"));
    many.Generar(6);
    few.Generar(2);
    QByteArray ini;
    const QStringList manyLink = carrier(many, "tcp", &ini);
    const QStringList fewLink = carrier(few, "tcp", &ini);
    QVERIFY(!manyLink.isEmpty() && !fewLink.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QVERIFY(registerAt(cli, 1, "7", manyLink));
    QVERIFY(registerAt(cli, 2, "8", fewLink, true));

    QString failure;
    // The threshold of 4 falls between the two: 6 readings are erased after the download, 2 are
    // kept.
    const CliResult r = watch(
        cli, {"--cada", "0.3", "--borrar-desde", "4"},
        [&](QProcess&) -> QString {
            if (!waitUntil(
                    [&] {
                        const auto a = collector(cli, 1), b = collector(cli, 2);
                        return a && b && a->GrabadasHoy == 6 && b->GrabadasHoy == 2;
                    },
                    kWaitMs))
                return "the readings of both were not stored";
            // One more cycle: the erased one holds nothing, the other keeps its two.
            const qint64 cycle = health(cli)->Ciclos;
            if (!waitUntil([&] { return health(cli)->Ciclos > cycle; }, kWaitMs))
                return "no cycle after the download";
            if (collector(cli, 1)->EnAdquisidor != 0)
                return "the collector over the threshold was not erased";
            // The readings stay in the collector and are read again at each cycle, which is what
            // the total at the end puts to the test.
            if (collector(cli, 2)->EnAdquisidor != 2)
                return "the collector under the threshold lost its readings";
            return {};
        },
        &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + QString::fromUtf8(r.Err)));
    QVERIFY2(r.Err.contains("<6>Adquisidor 1 (7) Adquisidor 1: 6 lecturas grabadas, adquisidor borrado"),
             r.Err.constData());
    QVERIFY2(!r.Err.contains("no se borró"), r.Err.constData());
    // 6 and 2, each counted once.
    QCOMPARE(cli.StoredReadings(), 8);
    // The readings already stored come back on the later cycles and are not stored twice
    // (the folder's default skips repeated readings), and the erase has its audit line.
    QVERIFY(cli.AuditToday().contains("Borrar Lecturas"));
}

void TestCliWatch::setsADriftingClockOnceADay()
{
    Simulador ahead(withId("7"));
    Simulador onTime(withId("8"));
    QByteArray ini;
    const QStringList aheadLink = carrier(ahead, "udp", &ini);
    const QStringList onTimeLink = carrier(onTime, "udp", &ini);
    QVERIFY(!aheadLink.isEmpty() && !onTimeLink.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QVERIFY(registerAt(cli, 1, "7", aheadLink));
    QVERIFY(registerAt(cli, 2, "8", onTimeLink, true));
    // 600 s ahead against a limit of 120 s. The other simulator's clock is left alone, so it shows
    // that a collector on time is not touched.
    ahead.Colector().FijarReloj(QDateTime::currentDateTime().addSecs(600));

    QString failure;
    const CliResult r = watch(
        cli, {"--cada", "0.3", "--ajustar-reloj", "120"},
        [&](QProcess&) -> QString {
            if (!waitUntil([&] { return qAbs(ahead.Colector().DesfaseSegundos()) < 60; }, kWaitMs))
                return "the clock ten minutes ahead was not set";
            // The clock changes during the cycle and the health is written later, so the file
            // needs a wait of its own.
            if (!waitUntil(
                    [&] {
                        const auto c = collector(cli, 1);
                        return c && c->Desvio && qAbs(*c->Desvio) <= 60;
                    },
                    kWaitMs))
                return "the health does not show the clock set";
            // Off again the same day: left as it is until tomorrow.
            ahead.Colector().FijarReloj(QDateTime::currentDateTime().addSecs(600));
            // The cycle under way may have read the clock before it was moved; waiting for three
            // leaves later ones that surely see the new offset.
            const qint64 cycle = health(cli)->Ciclos;
            if (!waitUntil([&] { return health(cli)->Ciclos >= cycle + 3; }, kWaitMs))
                return "the cycles stopped";
            // 540 is the 600 s just set less a minute's margin. A second setting would have
            // brought it near zero.
            if (ahead.Colector().DesfaseSegundos() < 540) return "the clock was set twice in one day";
            if (collector(cli, 1)->Desvio.value_or(0) < 540) return "the health does not show the new offset";
            return {};
        },
        &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + QString::fromUtf8(r.Err)));
    // The clock was found wrong twice and set once, so there is one line.
    QCOMPARE(r.Err.count("reloj puesto en hora"), 1);
    QVERIFY2(r.Err.contains("<6>Adquisidor 1 (7) Adquisidor 1: reloj puesto en hora (desvío +600 s)"),
             r.Err.constData());
    QCOMPARE(onTime.Colector().DiaSemana(), -1); // never set
    QVERIFY(cli.AuditToday().contains("Fecha y Hora"));
}

void TestCliWatch::collectorHeldByAnotherServiceIsLeftToIt()
{
    // Several workstations' services on one server: while one polls a collector, the
    // others leave it alone. Here the other service is this test, holding its lock.
    std::unique_ptr<ScratchServerDatabase> scratch;
    QUENTO_SCRATCH_SERVER_OR_SKIP(scratch);
    Simulador sim(withId("7"));
    sim.Generar(3);
    QByteArray ini;
    const QStringList link = carrier(sim, "tcp", &ini);
    QVERIFY(!link.isEmpty());
    // The scratch server makes the program keep its data there, where both services can see the
    // same lock.
    CliRunner cli(ini, scratch.get());
    QVERIFY(cli.Ready());
    QVERIFY(registerAt(cli, 1, "7", link));
    int commands = 0;
    // Connected after the registration, so what it counts is the traffic while the service runs.
    connect(&sim, &Simulador::comandoRecibido, this, [&](const QByteArray&) { ++commands; });

    // The lock's name is made from this job, so it has to describe the collector as registered:
    // the same id, link kind, address and port. A difference would give another name, and the
    // service would not be held off.
    FleetJob job;
    job.Identificacion = "7";
    job.Link.Kind = LinkKind::Tcp;
    job.Link.Address = "127.0.0.1";
    job.Link.RemotePort = sim.Puerto();
    DatabaseConnection other;
    other.Open(scratch->Server());
    // The server hashes the name to the 64-bit key that advisory locks take. These locks belong to
    // the session, so `other` has to stay open, and the unlock must go through the same connection
    // that took the lock.
    const auto lock = [&](const char* function) {
        auto st =
            other.Query(QStringLiteral("SELECT %1(hashtextextended(?, 0))").arg(QLatin1String(function)));
        st->Bind(1, CaptureService::CollectorLockName(job), DatabaseStatement::Text);
        st->Step();
        st->Close();
    };
    // Taken before the service starts, so that not even its first cycle finds the collector free.
    lock("pg_advisory_lock");

    QString failure;
    const CliResult r = watch(
        cli, {"--cada", "0.3"},
        [&](QProcess&) -> QString {
            if (!waitUntil([&] { return health(cli) && health(cli)->Ciclos >= 3; }, kWaitMs))
                return "no cycle ran";
            // Three cycles have passed by now, and not one command may have reached the simulator.
            if (commands != 0) return "the service talked to a collector another service holds";
            if (collector(cli, 1)->Motivo != QStringLiteral("lo atiende otro servicio"))
                return "the health does not say the collector is left to another service";
            // Nothing tells the service of this; it has to try the lock again at a later cycle.
            lock("pg_advisory_unlock");
            if (!waitUntil(
                    [&] {
                        const auto c = collector(cli, 1);
                        return c && c->GrabadasHoy == 3;
                    },
                    kWaitMs))
                return "the collector let go was not downloaded";
            return {};
        },
        &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + QString::fromUtf8(r.Err)));
    QCOMPARE(cli.StoredReadings(), 3);
    // On a server the health is also in the server's table, for every workstation.
    const CliResult shown = cli.Admin({"estado", "--servicio", "--json"});
    QCOMPARE(shown.Code, 0);
    QVERIFY2(shown.Out.startsWith("[{") && shown.Out.contains("\"grabadas_hoy\":3"), shown.Out.constData());
}

void TestCliWatch::tellsSystemdItIsReadyAndAlive()
{
#ifndef QUENTO_CLI_SYSTEMD
    QSKIP("quento-cli was built without libsystemd");
#else
    // systemd's side: a datagram socket named in NOTIFY_SOCKET, and a watchdog period.
    QTemporaryDir socketDir;
    const QByteArray path = QFile::encodeName(socketDir.filePath(QStringLiteral("notify")));
    // Non-blocking, so that receive() can empty the socket and return. Closed on exec, so that the
    // service does not inherit it.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, which leaves room for the ending zero that the cleared structure already
    // holds.
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QStringList told;
    // Adds one string for each datagram and stops when none is left. The checks compare whole
    // strings, so "READY=1" counts only when it is sent as a message of its own.
    const auto receive = [&]() {
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            told << QString::fromLatin1(buffer, int(n));
    };

    Simulador sim(withId("7"));
    QByteArray ini;
    const QStringList link = carrier(sim, "udp", &ini);
    QVERIFY(!link.isEmpty());
    CliRunner cli(ini);
    QVERIFY(cli.Ready());
    QVERIFY(registerAt(cli, 1, "7", link));
    // Set after the registration runs, so that the service is the one process to inherit them.
    qputenv("NOTIFY_SOCKET", path);
    // In microseconds: 0.4 s, so pings are due every 0.2 s. With "--cada 5" the first four come
    // long before a second cycle, which shows that they do not depend on the cycles.
    qputenv("WATCHDOG_USEC", "400000");
    QString failure;
    const CliResult r = watch(
        cli, {"--cada", "5"},
        [&](QProcess& p) -> QString {
            if (!waitUntil(
                    [&] {
                        receive();
                        return told.contains("READY=1");
                    },
                    kWaitMs))
                return "no READY=1";
            // Pinged at half the period, between cycles too.
            if (!waitUntil(
                    [&] {
                        receive();
                        return told.count("WATCHDOG=1") >= 4;
                    },
                    kWaitMs))
                return "no watchdog pings";
            ::kill(pid_t(p.processId()), SIGHUP);
            if (!waitUntil(
                    [&] {
                        receive();
                        // One "READY=1" from the start and a second when the reload is over.
                        return told.contains("RELOADING=1") && told.count("READY=1") == 2;
                    },
                    kWaitMs))
                return "a reload was not told";
            return {};
        },
        &failure);
    // Removed before the first check that can leave the function, or later tests would pass them
    // on to their own runs.
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    // Takes what the service sent while stopping; it has ended by now, so nothing more can come.
    receive();
    ::close(fd);
    QVERIFY2(failure.isEmpty(),
             qPrintable(failure + "\n" + told.join(' ') + "\n" + QString::fromUtf8(r.Err)));
    QCOMPARE(r.Code, 0);
    QCOMPARE(told.last(), QStringLiteral("STOPPING=1"));
#endif
}

void TestCliWatch::deliversWhatItStoresAndCatchesUp_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("quento.qdf") << false;
    QTest::newRow("postgresql") << true;
}

void TestCliWatch::deliversWhatItStoresAndCatchesUp()
{
    QFETCH(bool, server);
    std::unique_ptr<ScratchServerDatabase> scratch;
    if (server) QUENTO_SCRATCH_SERVER_OR_SKIP(scratch);
    Simulador sim(withId("7"));
    QByteArray ini;
    const QStringList link = carrier(sim, QStringLiteral("tcp"), &ini);
    QVERIFY2(!link.isEmpty(), qPrintable(sim.UltimoError()));
    // In the row for quento.qdf `scratch` is empty, and the null pointer leaves the data in the
    // runner's folder.
    CliRunner cli(ini + kDeliveryIni, scratch.get());
    QVERIFY(cli.Ready());
    QVERIFY(registerAt(cli, 1, "7", link));
    TestReceiver receiver;
    QVERIFY(receiver.Listen());
    QVERIFY(addWebhook(cli, receiver));
    TestReceiver::Behaviour down;
    down.How = TestReceiver::Mode::Status;
    down.Status = 500;
    down.Body = "mantenimiento";

    QString failure;
    const CliResult r = watch(
        cli, {"--cada", "0.3", "--enviar"},
        [&](QProcess&) -> QString {
            if (!waitUntil([&] { return health(cli) && health(cli)->Ciclos >= 2; }, kWaitMs))
                return "no cycle wrote its health";
            if (health(cli)->EnCola != 0) return "an empty queue is not told as empty";
            // A punch goes on to the receiver in the cycle that stores it.
            qint64 cycle = health(cli)->Ciclos;
            sim.AgregarLectura(punchNow("0004711"));
            if (!waitUntil([&] { return receiver.Distinct().size() == 1; }, kWaitMs))
                return "the punch did not reach the receiver";
            // The same bound as for storing, since the delivery belongs to the cycle that stores
            // the punch: with 5 cycles finished when it is made, it may show 7 at most.
            if (health(cli)->Ciclos > cycle + 2)
                return QStringLiteral("the punch took cycles %1 to %2").arg(cycle).arg(health(cli)->Ciclos);

            // The receiver fails: the punches are still stored, and wait in the queue.
            receiver.SetDefault(down);
            // Made once the receiver is already failing, so neither can slip through before the
            // fault.
            sim.AgregarLectura(punchNow("0004712"));
            sim.AgregarLectura(punchNow("0004713"));
            if (!waitUntil(
                    [&] {
                        const auto c = collector(cli, 1);
                        return c && c->GrabadasHoy == 3 && health(cli)->EnCola == 2;
                    },
                    kWaitMs))
                return "the punches were not stored and queued while the receiver failed";
            cycle = health(cli)->Ciclos;
            // Two more cycles with the receiver still down show that a failed delivery does not
            // hold up the capture.
            if (!waitUntil([&] { return health(cli)->Ciclos >= cycle + 2; }, kWaitMs))
                return "the capture stopped while the receiver failed";
            if (collector(cli, 1)->Estado != CaptureHealth::kOk || health(cli)->EnCola != 2 ||
                health(cli)->Apartadas != 0)
                return "the backlog is not shown as pending";

            // Back up: the backlog goes at the next try, and the depth falls to nothing.
            receiver.SetDefault({});
            // The receiver has the punches before the health is written, so both are awaited
            // together.
            if (!waitUntil([&] { return receiver.Distinct().size() == 3 && health(cli)->EnCola == 0; }, kWaitMs))
                return "the backlog was not delivered once the receiver answered again";
            return {};
        },
        &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + QString::fromUtf8(r.Err)));
    QCOMPARE(r.Code, 0);
    QCOMPARE(cli.StoredReadings(), 3);
    QCOMPARE(receiver.Taken().size(), 3); // each punch once: a failed batch was not taken

    // A line for each delivery and one for the failure, however many cycles it lasted.
    const QByteArray err = r.Err;
    QVERIFY2(err.contains("<6>Destino nomina: 1 lectura entregada\n"), err.constData());
    QCOMPARE(err.count("<4>Destino nomina: no se pudo entregar (el destino respondió 500: mantenimiento"), 1);
    // The two waiting punches go in one batch, hence a single line with a count of 2.
    QVERIFY2(err.contains("<6>Destino nomina: 2 lecturas entregadas\n"), err.constData());

    const CliResult shown = cli.Admin({"estado", "--servicio"});
    QCOMPARE(shown.Code, 0);
    QVERIFY2(shown.Out.contains("Cola de envíos: 0 pendientes, 0 apartadas\n"), shown.Out.constData());
    const CliResult json = cli.Admin({"estado", "--servicio", "--json"});
    QVERIFY2(json.Out.contains("\"en_cola\":0") && json.Out.contains("\"apartadas\":0"), json.Out.constData());
}

void TestCliWatch::stopEndsADeliveryUnderWay()
{
    // A receiver that takes the batch and never answers: without the stop the request would
    // wait its whole time-out.
    Simulador sim(withId("7"));
    QByteArray ini;
    const QStringList link = carrier(sim, QStringLiteral("tcp"), &ini);
    QVERIFY2(!link.isEmpty(), qPrintable(sim.UltimoError()));
    // The settings end inside [ENVIOS] with a line end, so the line added here falls into that
    // section.
    CliRunner cli(ini + kDeliveryIni + "ESPERA_MS=60000\r\n");
    QVERIFY(cli.Ready());
    QVERIFY(registerAt(cli, 1, "7", link));
    TestReceiver receiver;
    QVERIFY(receiver.Listen());
    QVERIFY(addWebhook(cli, receiver));
    TestReceiver::Behaviour hang;
    hang.How = TestReceiver::Mode::Hang;
    receiver.SetDefault(hang);
    // Waiting before the service starts, so the first cycle stores it and sends it to the receiver
    // that hangs.
    sim.AgregarLectura(punchNow("0004711"));

    QElapsedTimer sinceStop;
    QString failure;
    const CliResult r = watch(
        cli, {"--cada", "0.3", "--enviar"},
        [&](QProcess&) -> QString {
            if (!waitUntil([&] { return !receiver.Requests().isEmpty(); }, kWaitMs))
                return "no batch was sent";
            sinceStop.start(); // SIGTERM goes now
            return {};
        },
        &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + QString::fromUtf8(r.Err)));
    // Ended by the stop itself, not by the request's minute of time-out.
    QCOMPARE(r.Code, 0);
    // Half of the 60,000 ms time-out: the run cannot have sat through the request and still pass.
    QVERIFY2(sinceStop.elapsed() < 30000, qPrintable(QString::number(sinceStop.elapsed())));
    QVERIFY2(r.Err.endsWith("<6>Servicio de captura detenido\n"), r.Err.constData());
    // The reading was stored before the delivery began, so cutting the delivery short does not
    // lose it.
    QCOMPARE(cli.StoredReadings(), 1);

    // Not confirmed, so still queued, and not counted as a failed attempt: the next pass takes it.
    receiver.SetDefault({});
    const CliResult sent = cli.Admin({"enviar", "--json"});
    QCOMPARE(sent.Code, 0);
    // One text for the whole run of fields, so it depends on their alphabetical order, the order
    // in which Qt writes the keys of a JSON object.
    QVERIFY2(sent.Out.contains("\"apartadas\":0,\"entregadas\":1,\"error\":\"\",\"nombre\":\"nomina\",\"pendientes\":0"), sent.Out.constData());
    QCOMPARE(receiver.Distinct().size(), 1);
}

// Code 2 is for a command line refused for its form, and code 4 for a well-formed question that
// has no service to answer it. `message` is a part of the error text that names the option or the
// cause.
void TestCliWatch::refusedCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("intervalo cero") << QStringList{"vigilar", "--cada", "0"} << 2
                                    << QByteArray("--cada: \"0\"");
    QTest::newRow("intervalo no numérico")
        << QStringList{"vigilar", "--cada", "x"} << 2 << QByteArray("--cada");
    QTest::newRow("umbral de borrado")
        << QStringList{"vigilar", "--borrar-desde", "0"} << 2 << QByteArray("--borrar-desde");
    QTest::newRow("desvío negativo") << QStringList{"vigilar", "--ajustar-reloj", "-5"} << 2
                                     << QByteArray("--ajustar-reloj");
    QTest::newRow("alarma") << QStringList{"vigilar", "--alarma-tras", "0"} << 2
                            << QByteArray("--alarma-tras");
    // The folder is new and no service has run in it, so there is no health to show.
    QTest::newRow("sin servicio") << QStringList{"estado", "--servicio"} << 4
                                  << QByteArray("No hay un servicio de captura");
    QTest::newRow("json sin servicio")
        << QStringList{"estado", "--json"} << 2 << QByteArray("--json va con --servicio");
}

void TestCliWatch::refusedCommandLines()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, message);
    CliRunner cli;
    QVERIFY(cli.Ready());
    // Run without a signal to end it: the command has to refuse and return by itself.
    const CliResult r = cli.Admin(args);
    QCOMPARE(r.Code, code);
    QVERIFY2(r.Err.contains(message), r.Err.constData());
}

QTEST_GUILESS_MAIN(TestCliWatch)
#include "tst_cliwatch.moc"

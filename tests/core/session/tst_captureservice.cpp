/*
 * Drives the capture service by calling RunCycle() directly and checks, after each call, the rows
 * stored, the events told, the commands audited and the health kept. For each test row init()
 * builds a new folder, settings file and process state; the test then starts simulated collectors
 * on loopback ports, enters them with registerTcp() and makes a service over that state with
 * service(). Collectors must be listening before they are registered, because the registry takes
 * their port. Events gather in one list over all the cycles of a test, so a count of one means
 * once in the whole test.
 */
#include "Simulador.h"
#include "TestReceiver.h"
#include "TestEngine.h"
#include "TestSupport.h"

#include "app/Clock.h"
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseStatement.h"
#include "delivery/Destination.h"
#include "delivery/Outbox.h"
#include "readings/DownloadJournal.h"
#include "registry/ClsListaRelojes.h"
#include "session/CaptureHealth.h"
#include "session/CaptureService.h"
#include "session/FleetDownload.h"
#include "session/ProcessState.h"
#include "transport/ResultCode.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The capture cycle in this process (status, decision, download, erase, health) against
// simulated collectors, on both database engines: what a cycle stores and skips after another
// program worked on a collector, what a database outage changes (nothing about the
// collectors), and what the health says when the service stops.
class TestCaptureService : public QObject
{
    Q_OBJECT

private slots:
    // Rows added here are global: Qt Test runs each test of the class once for each of them,
    // combined with the test's own rows.
    void initTestCase_data() { TestEngine::AddRows(); }
    void init();
    void cleanup();

    void decision_data();
    void decision();
    void punchesAfterAnEraseElsewhereAreStored_data();
    void punchesAfterAnEraseElsewhereAreStored();
    void aSecondDownloadStoresNothingTwiceWhereCollectorsAreShared_data();
    void aSecondDownloadStoresNothingTwiceWhereCollectorsAreShared();
    void aDatabaseOutageBlamesNoCollector_data();
    void aDatabaseOutageBlamesNoCollector();
    void tcpCollectorsSharingALocalPortTalkAtOnce();
    void aCleanStopIsToldAtOnce();
    void erasesOnlyFromTheThreshold();
    void setsADriftingClockOnceADay();
    void deliveryLinesReadWhole();

private:
    // Points the registry's position `position` (added after the first) at `sim` over TCP
    // (or UDP).
    void registerTcp(int position, const Simulador& sim, qint32 localPort = 0, LinkKind kind = LinkKind::Tcp);
    int storedRows();
    std::unique_ptr<CaptureService> service(const CaptureOptions& options = {});

    TestEngine m_engine;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The services that service() hands out are built over this state. They are locals of the
    // tests, so they are gone before cleanup() resets it.
    std::unique_ptr<ProcessState> m_state;
    QStringList m_events; // "<priority>text", as the service said them
};

namespace {

// A reading taken `minute` minutes ago. Its time is month, day, hour and minute, so 1 March 12:00
// becomes 03011200; with no seconds in it, punches made in the same minute differ by their tag
// alone.
LecturaSim punch(const QByteArray& tag, int minute = 0)
{
    const QDateTime at = QDateTime::currentDateTime().addSecs(-60 * minute);
    return {at.toString(QStringLiteral("MMddHHmm")).toLatin1(), "01", tag};
}

OpcionesSim withId(const char* id)
{
    OpcionesSim o;
    o.id = id;
    return o;
}

// Looks a collector up by its registry position, not by its index in the list. Callers use the
// pointer unchecked, so the position must be registered and a cycle must have run; they ask again
// after further cycles instead of keeping it.
const CollectorHealth* collector(const CaptureService& s, int position)
{
    for (const CollectorHealth& c : s.Health().Adquisidores)
        if (c.Posicion == position) return &c;
    return nullptr;
}

} // namespace

void TestCaptureService::init()
{
    // The engine comes first, because the settings file written below takes the server's
    // connection settings from it.
    QUENTO_TEST_ENGINE(m_engine);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString folder = QDir::toNativeSeparators(m_dir->path()) + QDir::separator();
    // A reply time-out a busy machine never reaches: a collector here answers or is silenced.
    TestSupport::WriteFile(m_dir->filePath(QStringLiteral("quento.ini")),
                           "[COMMON]\r\nVERSION=2\r\nTIMEOUT=5\r\nLONGTOUCH=4\r\nDELIMITER=,\r\n" +
                               (m_engine.OnServer() ? "\r\n" + m_engine.Scratch()->BaseSettings() : QByteArray()));
    // The settings file has to be in the folder by now: on a server run it says which database
    // OpenDatabase() is to open.
    m_state = std::make_unique<ProcessState>(folder);
    QString error;
    const ProcessState::DatabaseResult opened = m_state->OpenDatabase(true, &error);
    QVERIFY2(opened == ProcessState::DatabaseResult::Created || opened == ProcessState::DatabaseResult::Opened,
             qPrintable(error));
    m_state->LoadStores();
    // The "neither" row of the second-download test counts on this default to reach 6 rows; with
    // another default it would fail there with no hint of the cause.
    QCOMPARE(m_state->Cfg.EliminarDuplicados, qint16(0)); // the folder's own rule stores repeats
    m_events.clear();
}

void TestCaptureService::cleanup()
{
    // The state goes before the folder and the engine, so the database is no longer in use when
    // the folder is deleted and the scratch database given up.
    m_state.reset();
    m_dir.reset();
    m_engine.Reset();
}

void TestCaptureService::registerTcp(int position, const Simulador& sim, qint32 localPort, LinkKind kind)
{
    ClsListaRelojes& r = m_state->Registry;
    // Position 1 is there from the start and others are appended, so a test has to register its
    // collectors in the order 1, 2, 3 and so on.
    if (position > 1) r.Nuevo();
    // The registry is edited through one current record: GetCurData() loads the position into the
    // fields, SetCurData() puts them back in the list and GrabarRelojes() saves it. Leaving out
    // either of the last two would lose the change.
    r.GetCurData(position);
    r.M_Numero = sim.Colector().Id();
    r.m_Modelo = 0;
    r.m_Link.Kind = kind;
    r.m_Link.Address = "127.0.0.1";
    r.m_Link.RemotePort = sim.Puerto();
    r.m_Link.LocalPort = localPort;
    // Each position gets a file of its own, since collectors are downloaded at the same time and
    // should not write to the same one.
    r.M_Archivo = "adq" + QByteArray::number(position) + ".txt";
    r.m_Path.clear();
    r.SetCurData(position);
    QCOMPARE(r.GrabarRelojes(), qint16(1));
}

// Counts the readings of all collectors together. The database has to be open, so the outage test
// reopens it before asking.
int TestCaptureService::storedRows()
{
    auto st = m_state->Db.Query(QStringLiteral("SELECT count(*) AS n FROM reg"));
    st->Step();
    const int n = int(st->ColumnInt(QStringLiteral("n")));
    st->Close();
    return n;
}

std::unique_ptr<CaptureService> TestCaptureService::service(const CaptureOptions& options)
{
    auto s = std::make_unique<CaptureService>(*m_state, options);
    // The priority goes in front of the text, so an event of priority 3 is kept as "<3>Base de
    // datos..." and tests can filter by level. The text is filled in last, so a percent sign
    // followed by a number inside it is not taken for a place to fill.
    connect(s.get(), &CaptureService::Event, this,
            [this](int priority, const QString& text) { m_events << QStringLiteral("<%1>%2").arg(priority).arg(text); });
    return s;
}

// ---------------------------------------------------------------------------------------

void TestCaptureService::decision_data()
{
    // The first pair is what the collector reports now, its count and the moment of its last
    // erase; the second pair is what was known after the last download, with -1 for no download
    // yet. `recorded` says whether an erase in that same minute is on record.
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("erased");
    QTest::addColumn<int>("held");
    QTest::addColumn<QByteArray>("erasedThen");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("download");

    // An empty collector has nothing to give, so the answer is no even with 5 held before and an
    // erase on record.
    QTest::newRow("empty") << 0 << QByteArray("03011200") << 5 << QByteArray("03011200") << true << false;
    QTest::newRow("never downloaded") << 3 << QByteArray("03011200") << -1 << QByteArray() << false << true;
    QTest::newRow("nothing new") << 5 << QByteArray("03011200") << 5 << QByteArray("03011200") << false << false;
    QTest::newRow("new punches") << 6 << QByteArray("03011200") << 5 << QByteArray("03011200") << false << true;
    // Both counts are 5, and only the erase moment, 13:05 against 12:00, shows that these are
    // other punches.
    QTest::newRow("erased by hand and punched up to the same count")
        << 5 << QByteArray("03011305") << 5 << QByteArray("03011200") << false << true;
    // Differs from "nothing new" in the recorded erase alone. Moments are kept to the minute, so
    // two erases within 12:00 look like one, and the record is what tips the decision towards a
    // download.
    QTest::newRow("erased twice in one minute, recorded")
        << 5 << QByteArray("03011200") << 5 << QByteArray("03011200") << true << true;
    QTest::newRow("fewer than before") << 2 << QByteArray("03011200") << 5 << QByteArray("03011200") << false << true;
}

void TestCaptureService::decision()
{
    QFETCH(int, count);
    QFETCH(QByteArray, erased);
    QFETCH(int, held);
    QFETCH(QByteArray, erasedThen);
    QFETCH(bool, recorded);
    QFETCH(bool, download);
    // The record is passed as a function and not as a value, so the decision can be taken without
    // looking it up when the other four arguments settle it.
    QCOMPARE(CaptureService::MayHaveChanged(count, erased, held, erasedThen, [&] { return recorded; }), download);
}

void TestCaptureService::punchesAfterAnEraseElsewhereAreStored_data()
{
    QTest::addColumn<bool>("sameMinute");
    QTest::newRow("the erase moment moved") << false;
    QTest::newRow("erased in the minute of the last erase, recorded") << true;
}

void TestCaptureService::punchesAfterAnEraseElsewhereAreStored()
{
    QFETCH(bool, sameMinute);
    Simulador sim(withId("7"));
    sim.CargarLecturas({punch("0001", 3), punch("0002", 3), punch("0003", 3)});
    // An hour back, so that the erase set to the present further down is sure to fall in another
    // minute.
    sim.Colector().FijarUltimoBorrado(QDateTime::currentDateTime().addSecs(-3600));
    QVERIFY(sim.EscucharTcp(0));
    registerTcp(1, sim);
    auto s = service(); // no erase threshold: the collector keeps what it holds
    s->RunCycle();
    QCOMPARE(storedRows(), 3);
    s->RunCycle();
    // The simulator's count of sent readings runs on over the whole test: still 3 after two cycles
    // means that the second one sent no reading.
    QCOMPARE(sim.Colector().LecturasEnviadas(), 3); // the second cycle saw nothing new and pulled nothing

    // Another program erases it, and three new punches bring it back to the same count.
    sim.CargarLecturas({punch("0004"), punch("0005"), punch("0006")});
    // The count is 3 again in both rows, so it cannot give the change away. In this row the
    // collector's erase moment stays as it was and the journal entry is the only sign; in the
    // other the moment itself moves.
    if (sameMinute)
        QVERIFY(DownloadJournal::RecordErase(m_state->Db, "7"));
    else
        sim.Colector().FijarUltimoBorrado(QDateTime::currentDateTime());
    s->RunCycle();
    QCOMPARE(storedRows(), 6);
    // Today's figure adds up over the cycles, 3 from the first and 3 from this one.
    QCOMPARE(collector(*s, 1)->GrabadasHoy, 6);
    // And then nothing new again.
    const int sent = sim.Colector().LecturasEnviadas();
    s->RunCycle();
    QCOMPARE(sim.Colector().LecturasEnviadas(), sent);
}

void TestCaptureService::aSecondDownloadStoresNothingTwiceWhereCollectorsAreShared_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("rows");
    // The collector holds 3 readings and is downloaded twice: 3 rows mean that the repeats were
    // dropped, 6 that they were stored again.
    QTest::newRow("a capture service runs in it") << "servicio" << 3;
    QTest::newRow("it has a delivery destination") << "destino" << 3;
    // Neither: the folder's own rule, which stores what the collector gives again.
    QTest::newRow("neither") << "ninguno" << 6;
}

void TestCaptureService::aSecondDownloadStoresNothingTwiceWhereCollectorsAreShared()
{
    QFETCH(QString, folder);
    QFETCH(int, rows);
    Simulador sim(withId("7"));
    sim.CargarLecturas({punch("0001"), punch("0002"), punch("0003")});
    QVERIFY(sim.EscucharTcp(0));
    registerTcp(1, sim);
    const FleetJob job = FleetJob::FromRegistry(m_state->Registry, 1, QDateTime::currentDateTime(), m_state->StartFolder());
    QVERIFY2(job.Refusal.isEmpty(), qPrintable(job.Refusal));
    FleetOptions o;
    o.Timeout = 5;
    // Another program's download ("descargar --todos", the desktop's), with the folder's settings.
    const auto download = [&]() {
        FleetDownload fleet(m_state->Db, m_state->Cfg, m_state->StartFolder());
        const QList<FleetResult> r = fleet.Run({job}, o);
        QCOMPARE(r.size(), 1);
        QVERIFY2(r[0].Result == ResultCode::Success, qPrintable(r[0].Motivo));
    };

    if (folder == QLatin1String("servicio")) {
        // The service is destroyed at the end of this block, before the second download. What
        // drops the repeats is therefore something it left behind, not its being alive.
        auto s = service();
        s->RunCycle();
        QCOMPARE(storedRows(), 3);
    } else {
        if (folder == QLatin1String("destino")) {
            // The tables must exist before a destination can be added. Nothing has to be delivered
            // to it here: having one is enough to change how repeats are treated.
            Outbox::EnsureTables(m_state->Db);
            Destination d;
            d.Name = QStringLiteral("nomina");
            d.Type = Destination::Kind::Folder;
            d.Folder = m_dir->filePath(QStringLiteral("salida"));
            Outbox::Add(m_state->Db, d);
        }
        download();
        QCOMPARE(storedRows(), 3);
    }
    download();
    QCOMPARE(storedRows(), rows);
}

void TestCaptureService::aDatabaseOutageBlamesNoCollector_data()
{
    QTest::addColumn<bool>("auditFails");
    QTest::newRow("the database does not answer") << false;
    QTest::newRow("the audit line cannot be written") << true;
}

void TestCaptureService::aDatabaseOutageBlamesNoCollector()
{
    QFETCH(bool, auditFails);
    Simulador sim(withId("7"));
    QVERIFY(sim.EscucharTcp(0));
    registerTcp(1, sim);
    auto s = service();
    bool auditWorks = true;
    // The callback reads auditWorks by reference, so flipping the variable later makes the audit
    // fail without touching the service again.
    s->SetAudit([&](Command) { return auditWorks; });
    s->RunCycle();
    QCOMPARE(collector(*s, 1)->Estado, CaptureHealth::kOk);

    // Gives the coming cycles something to download, and with it a reason to ask for the audit
    // line that fails in one of the rows.
    sim.AgregarLectura(punch("0001"));
    if (auditFails)
        auditWorks = false;
    else
        m_state->Db.Close();
    // Four cycles, so that a failure counted against the collector in each cycle, or an error told
    // each time, would show in the checks below.
    for (int cycle = 0; cycle < 4; ++cycle)
        s->RunCycle();
    // One error line for the whole outage; the collector is as it was.
    QCOMPARE(m_events.size(), 1);
    QVERIFY2(m_events.first().startsWith(QStringLiteral("<3>Base de datos no disponible")), qPrintable(m_events.first()));
    const CollectorHealth* c = collector(*s, 1);
    QCOMPARE(c->Fallos, 0);
    QCOMPARE(c->Estado, CaptureHealth::kOk);
    QVERIFY(s->Health().BaseNoDisponible.isValid());
    // The file is read as another program would read it: with the database down, it is where the
    // outage can still be learned from.
    const auto file = CaptureHealth::ReadFile(s->HealthPath(), nullptr);
    QVERIFY(file);
    QVERIFY(file->BaseNoDisponible.isValid());
    QVERIFY2(file->StateLine(QDateTime::currentDateTime()).contains(QStringLiteral("Base de datos no disponible desde")),
             qPrintable(file->StateLine(QDateTime::currentDateTime())));

    // The database answers again: the very next cycle stores the punch.
    if (auditFails) {
        auditWorks = true;
    } else {
        QString error;
        // Has to be Opened and not Created: the punch must land in the same database that went
        // away.
        QCOMPARE(m_state->OpenDatabase(false, &error), ProcessState::DatabaseResult::Opened);
    }
    s->RunCycle();
    QCOMPARE(storedRows(), 1);
    QCOMPARE(m_events.filter(QStringLiteral("<5>Base de datos disponible de nuevo")).size(), 1);
    QCOMPARE(m_events.filter(QStringLiteral("<3>")).size(), 1);
    QVERIFY(!s->Health().BaseNoDisponible.isValid());
    QCOMPARE(collector(*s, 1)->Fallos, 0);
}

void TestCaptureService::tcpCollectorsSharingALocalPortTalkAtOnce()
{
    // One local port for all, as the registry's default gives every TCP collector.
    quint16 local = 0;
    {
        // Lets the system pick a free port. Leaving the block closes the probe, so that the
        // collectors' connections can take the port as their local one.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        local = probe.serverPort();
    }
    constexpr int kCollectors = 4;
    std::vector<std::unique_ptr<Simulador>> sims;
    // -1 stands for a collector that has not heard a command yet; the check on the lowest value
    // catches one that never did.
    QList<qint64> firstCommand(kCollectors, -1);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kCollectors; ++i) {
        // Held by pointer, so a simulator stays where it is when the vector grows and the
        // connections made to the earlier ones remain good.
        sims.push_back(std::make_unique<Simulador>(withId("7")));
        Simulador& sim = *sims.back();
        sim.AgregarLectura(punch("000" + QByteArray::number(i + 1)));
        QVERIFY(sim.EscucharTcp(0));
        connect(&sim, &Simulador::comandoRecibido, this, [&firstCommand, &clock, i](const QByteArray&) {
            if (firstCommand[i] < 0) firstCommand[i] = clock.elapsed();
        });
        registerTcp(i + 1, sim, local);
    }
    auto s = service();
    s->RunCycle();
    // All four have the id 7, yet four rows are stored, because their tags run from 0001 to 0004.
    QCOMPARE(storedRows(), kCollectors);
    for (int i = 1; i <= kCollectors; ++i)
        QCOMPARE(collector(*s, i)->Estado, CaptureHealth::kOk);
    // Each connect waits a second first: one after another, the first commands would lie at
    // least a second apart each; at once, they come together.
    const auto [low, high] = std::minmax_element(firstCommand.begin(), firstCommand.end());
    QVERIFY(*low >= 0);
    // One after another, the first and last of four collectors would lie three waits apart, at
    // least 3000 ms. The limit of 2000 stays clear of that and still leaves a busy machine some
    // room.
    QVERIFY2(*high - *low < 2000, qPrintable(QStringLiteral("%1 ms apart").arg(*high - *low)));
}

void TestCaptureService::aCleanStopIsToldAtOnce()
{
    Simulador sim(withId("7"));
    QVERIFY(sim.EscucharTcp(0));
    registerTcp(1, sim);
    CaptureOptions o;
    // With an interval of an hour the record cannot turn stale during the test, so a state other
    // than running can only come from Stopped().
    o.IntervaloMs = 3600 * 1000;
    auto s = service(o);
    s->RunCycle();
    auto h = CaptureHealth::ReadFile(s->HealthPath(), nullptr);
    QVERIFY(h);
    QCOMPARE(h->State(QDateTime::currentDateTime()), CaptureHealth::kEnMarcha);
    QCOMPARE(h->ToJson().value(QStringLiteral("estado")).toString(), CaptureHealth::kEnMarcha);
    QCOMPARE(h->Sitio, m_state->Cfg.SiteName());
    QVERIFY(!h->Sitio.isEmpty());

    // No cycle follows: Stopped() itself has to write the file and, on a server, the table row.
    // Otherwise readers would see a running service until the record grew old.
    s->Stopped();
    h = CaptureHealth::ReadFile(s->HealthPath(), nullptr);
    QVERIFY(h);
    QVERIFY(h->Detenido);
    QVERIFY(h->DetenidoEn.isValid());
    QCOMPARE(h->State(QDateTime::currentDateTime()), CaptureHealth::kDetenido);
    QCOMPARE(h->ToJson().value(QStringLiteral("detenido")).toBool(), true);
    QCOMPARE(h->ToJson().value(QStringLiteral("estado")).toString(), CaptureHealth::kDetenido);
    if (m_engine.OnServer()) {
        const QList<CaptureHealth> rows = CaptureHealth::ReadTable(m_state->Db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().State(QDateTime::currentDateTime()), CaptureHealth::kDetenido);
    }
}

void TestCaptureService::erasesOnlyFromTheThreshold()
{
    // Two collectors at once, one holding more than the threshold and one fewer.
    Simulador many(withId("7"));
    Simulador few(withId("8"));
    many.Generar(6);
    few.Generar(2);
    QVERIFY(many.EscucharTcp(0));
    QVERIFY(few.EscucharTcp(0));
    registerTcp(1, many);
    registerTcp(2, few);
    CaptureOptions o;
    // The first collector holds 6, which is over 4, and is erased after its download; the second
    // holds 2 and keeps them.
    o.BorrarDesde = 4;
    auto s = service(o);
    QList<Command> audited;
    // Returning true lets the command go ahead; a false here counts as a database outage, as
    // aDatabaseOutageBlamesNoCollector() shows.
    s->SetAudit([&](Command c) {
        audited << c;
        return true;
    });
    s->RunCycle();
    QCOMPARE(storedRows(), 8);
    // One more cycle: the erased one holds nothing, the other keeps its two and is not pulled
    // again.
    s->RunCycle();
    QCOMPARE(collector(*s, 1)->EnAdquisidor, 0);
    QCOMPARE(collector(*s, 2)->EnAdquisidor, 2);
    QCOMPARE(many.Colector().Borrados(), 1);
    QCOMPARE(few.Colector().Borrados(), 0);
    QCOMPARE(storedRows(), 8);
    const QString events = m_events.join('\n');
    QVERIFY2(events.contains(QStringLiteral(": 6 lecturas grabadas, adquisidor borrado")), qPrintable(events));
    QVERIFY2(!events.contains(QStringLiteral("no se borró")), qPrintable(events));
    QCOMPARE(audited.count(Command::BorrarLecturas), 1);
    // Two downloads in two cycles, one for each collector: neither the emptied one nor the one
    // with its old two readings is pulled again.
    QCOMPARE(audited.count(Command::DescargaDeDatos), 2);
}

void TestCaptureService::setsADriftingClockOnceADay()
{
    Simulador ahead(withId("7"));
    Simulador onTime(withId("8"));
    QVERIFY(ahead.EscucharUdp(0));
    QVERIFY(onTime.EscucharUdp(0));
    registerTcp(1, ahead, 0, LinkKind::Udp);
    registerTcp(2, onTime, 0, LinkKind::Udp);
    const QDateTime start = QDateTime::currentDateTime();
    // 600 s ahead against a limit of 120 set below, so this clock is due for setting while the
    // other collector's is not.
    ahead.Colector().FijarReloj(start.addSecs(600));
    CaptureOptions o;
    o.AjustarReloj = 120;
    auto s = service(o);
    QList<Command> audited;
    s->SetAudit([&](Command c) {
        audited << c;
        return true;
    });
    s->RunCycle();
    QVERIFY(qAbs(ahead.Colector().DesfaseSegundos()) < 60);
    QCOMPARE(m_events.filter(QStringLiteral("reloj puesto en hora (desvío +600 s)")).size(), 1);
    QVERIFY2(m_events.first().startsWith(QStringLiteral("<6>Adquisidor 1 (7)")), qPrintable(m_events.first()));
    QCOMPARE(audited.count(Command::FechaYHora), 1);

    // Off again the same day: left as it is until tomorrow.
    ahead.Colector().FijarReloj(QDateTime::currentDateTime().addSecs(600));
    s->RunCycle();
    s->RunCycle();
    // Still about 600 s ahead, with a minute of slack, so the two cycles left the clock alone. The
    // health shows the offset all the same.
    QVERIFY(ahead.Colector().DesfaseSegundos() >= 540);
    QVERIFY(collector(*s, 1)->Desvio.value_or(0) >= 540);
    QCOMPARE(audited.count(Command::FechaYHora), 1);
    QCOMPARE(onTime.Colector().DiaSemana(), -1); // never set

    // The next day (the program's clock moved on): set again, once.
    const qint64 day = 24 * 3600;
    // No check stands between this call and the one that puts the real clock back: a failing check
    // returns at once and would leave the clock a day ahead for the tests that follow.
    Clock::SetNowForTests([day]() { return QDateTime::currentDateTime().addSecs(day); });
    s->RunCycle();
    s->RunCycle();
    Clock::SetNowForTests({});
    // Two settings over five cycles: one on the first day, one on the next.
    QCOMPARE(audited.count(Command::FechaYHora), 2);
    QVERIFY(qAbs(ahead.Colector().DesfaseSegundos()) < 60);
    QCOMPARE(onTime.Colector().DiaSemana(), -1);
}

void TestCaptureService::deliveryLinesReadWhole()
{
    // Every Qt warning is a fault here: the service's lines are built whole, never with an
    // argument missing.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    Simulador sim(withId("7"));
    QVERIFY(sim.EscucharTcp(0));
    registerTcp(1, sim);
    TestReceiver receiver;
    QVERIFY(receiver.Listen());
    TestSupport::WriteFile(m_dir->filePath(QStringLiteral("firma.cred")), "clave\n");
    QVERIFY(QFile::setPermissions(m_dir->filePath(QStringLiteral("firma.cred")), QFile::ReadOwner | QFile::WriteOwner));
    Outbox::EnsureTables(m_state->Db);
    Destination d;
    d.Name = QStringLiteral("nomina");
    d.Url = receiver.Url();
    d.CredentialFile = QStringLiteral("firma.cred");
    Outbox::Add(m_state->Db, d);
    CaptureOptions o;
    // Delivery takes part in the cycle only when asked for, so one RunCycle() here downloads the
    // punch and also sends it.
    o.Enviar = true;
    // A single reading is enough to erase, so the second cycle finds just its two new punches in
    // the collector.
    o.BorrarDesde = 1;
    auto s = service(o);

    // Refused for good: set aside, said once, in the singular.
    TestReceiver::Behaviour refuse;
    refuse.How = TestReceiver::Mode::Status;
    refuse.Status = 422;
    refuse.Body = "legajo desconocido";
    receiver.SetDefault(refuse);
    sim.AgregarLectura(punch("0001"));
    s->RunCycle();
    QCOMPARE(m_events.filter(QStringLiteral("<3>Destino nomina: 1 lectura apartada (")).size(), 1);

    receiver.SetDefault({});
    sim.AgregarLectura(punch("0002"));
    sim.AgregarLectura(punch("0003"));
    s->RunCycle();
    QCOMPARE(m_events.filter(QStringLiteral("<6>Destino nomina: 2 lecturas entregadas")).size(), 1);
    // Still 1: the refused reading stays aside although the receiver now accepts everything, which
    // is also why the line above speaks of 2 readings and not 3.
    QCOMPARE(s->Health().Apartadas, 1);
    const QString sent = QString::fromUtf8(receiver.Requests().last().Body);
    QVERIFY2(sent.contains(QStringLiteral("\"sitio\":\"%1\"").arg(m_state->Cfg.SiteName())), qPrintable(sent));
}

QTEST_GUILESS_MAIN(TestCaptureService)
#include "tst_captureservice.moc"

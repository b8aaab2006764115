/*
 * Runs FleetDownload against simulated collectors and checks how it groups jobs, stores readings,
 * erases devices, cancels and reports refusals. init() builds a scratch folder, a fixed clock, a
 * database and the object under test, and run() points the jobs at that folder before starting
 * them. Start and end signals are logged in arrival order, so a test can tell work done at once
 * from work done in turn. A simulator has to be listening before its job is built, because the job
 * copies its port number.
 */
#include "session/FleetDownload.h"

#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "transport/ResultCode.h"

#include "Simulador.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::ReadFile;

namespace {

// Port says COM1 even though the link is TCP. The overlap test runs two of these jobs beside a
// serial one on COM1 and expects the three to start together, so the port name must not tie a TCP
// job to a serial device.
FleetJob tcpJob(int position, const Simulador& sim, const QByteArray& file)
{
    FleetJob j;
    j.Posicion = position;
    j.Identificacion = sim.Colector().Id();
    j.Modelo = 0;
    j.Link.Port = "COM1";
    j.Link.Speed = "9600";
    j.Link.Address = "127.0.0.1";
    j.Link.Kind = LinkKind::Tcp;
    j.Link.RemotePort = sim.Puerto();
    j.Archivo = file;
    return j;
}

FleetJob serialJob(int position, const QByteArray& id, const QByteArray& port, const QByteArray& file)
{
    FleetJob j;
    j.Posicion = position;
    j.Identificacion = id;
    j.Modelo = 0;
    j.Link.Port = port;
    j.Link.Speed = "9600";
    j.Link.Kind = LinkKind::Serial;
    j.Archivo = file;
    return j;
}

// Takes the link kind as a raw number: the grouping rows use 1 for UDP and 2 for TCP. No collector
// id or file is filled in, since these jobs go to LinkGroups() and are not run.
FleetJob netJob(int position, qint16 kind, const QByteArray& ip, qint32 remote, qint32 local = 0)
{
    FleetJob j;
    j.Posicion = position;
    j.Link.Kind = LinkKind(kind);
    j.Link.Address = ip;
    j.Link.RemotePort = remote;
    j.Link.LocalPort = local;
    return j;
}

} // namespace

// Several simulated collectors downloaded at once into one scratch folder.
class TestFleetDownload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void linkGroups_data();
    void linkGroups();
    void independentLinksOverlapAndASharedDeviceTakesTurns();
    void eraseOnlyWhereNoPunchArrivedMeanwhile();
    void cancelStoresNothing();
    void refusedJobIsReportedWithoutTalking();

private:
    std::unique_ptr<Simulador> sim(const QByteArray& id, int readings, int baud = 0);
    QList<FleetResult> run(QList<FleetJob> jobs, const FleetOptions& options = {});
    int rowCount();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    std::unique_ptr<TestSupport::FixedNow> m_now;
    std::unique_ptr<DatabaseConnection> m_db;
    std::unique_ptr<ClsCfgFile> m_cfg;
    std::unique_ptr<FleetDownload> m_fleet;
    // Start and end signals in the order they arrive, as "empieza N" and "termina N", where N is
    // the job's position.
    QStringList m_events;
};

void TestFleetDownload::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // File names are appended by plain concatenation, so the folder must end in a separator.
    m_folder = QDir::toNativeSeparators(m_dir->path()) + QDir::separator();
    m_now = std::make_unique<TestSupport::FixedNow>(QDateTime(QDate(2024, 3, 20), QTime(10, 0)));
    m_db = std::make_unique<DatabaseConnection>();
    m_db->Open(m_folder + "quento.qdf");
    // The tables must exist before a download stores readings and before rowCount() queries reg.
    DatabaseSchema::Create(*m_db);
    m_cfg = std::make_unique<ClsCfgFile>();
    m_cfg->Delimitador = ",";
    m_fleet = std::make_unique<FleetDownload>(*m_db, *m_cfg, m_folder);
    m_events.clear();
    // These connections end with m_fleet, as do those a test adds itself, so they are made again
    // for each new object.
    connect(m_fleet.get(), &FleetDownload::Empezado, this, [this](int p) { m_events << QStringLiteral("empieza %1").arg(p); });
    connect(m_fleet.get(), &FleetDownload::Terminado, this,
            [this](const FleetResult& r) { m_events << QStringLiteral("termina %1").arg(r.Posicion); });
}

// The download object was built on the database, so it goes first, and the database is released
// before the folder holding its file is deleted. m_cfg stays until the next init() replaces it.
void TestFleetDownload::cleanup()
{
    m_fleet.reset();
    m_db.reset();
    m_now.reset();
    m_dir.reset();
}

// Readings are generated before the simulator is handed out, so they are waiting when a download
// connects. Model 0 matches the Modelo set by the job helpers.
std::unique_ptr<Simulador> TestFleetDownload::sim(const QByteArray& id, int readings, int baud)
{
    OpcionesSim o;
    o.modelo = 0;
    o.id = id;
    o.baudios = baud;
    auto s = std::make_unique<Simulador>(o);
    s->Generar(readings);
    return s;
}

// The list is a copy, so filling in Carpeta leaves the caller's jobs alone. Timeout becomes 2
// whatever the options held.
QList<FleetResult> TestFleetDownload::run(QList<FleetJob> jobs, const FleetOptions& options)
{
    for (FleetJob& j : jobs) j.Carpeta = QDir::fromNativeSeparators(m_folder);
    FleetOptions o = options;
    o.Timeout = 2;
    return m_fleet->Run(jobs, o);
}

int TestFleetDownload::rowCount()
{
    auto st = m_db->Query("select count(*) as n from reg");
    st->Step();
    return int(st->ColumnInt("n"));
}

void TestFleetDownload::linkGroups_data()
{
    QTest::addColumn<QList<FleetJob>>("jobs");
    QTest::addColumn<QString>("groups"); // job indexes, a group each, separated by '|'

    QTest::newRow("different serial devices") << QList<FleetJob>{serialJob(1, "1", "COM1", ""), serialJob(2, "2", "COM2", "")}
                                              << "0|1";
    // COM1 and com1 are one port despite the case, so jobs 0 and 2 share a group. Groups come in
    // the order of their first job, hence "0,2" before "1".
    QTest::newRow("one serial device, two collectors")
        << QList<FleetJob>{serialJob(1, "1", "COM1", ""), serialJob(2, "2", "COM2", ""), serialJob(3, "3", "com1", "")}
        << "0,2|1";
    QTest::newRow("two names, one device") << QList<FleetJob>{serialJob(1, "1", "COM3", ""), serialJob(2, "2", "COM4", "")}
                                           << "0,1";
    // Address and remote port together identify a converter: port 3001 is shared by two jobs,
    // while 3002 on the same address stands alone.
    QTest::newRow("one converter, two collectors")
        << QList<FleetJob>{netJob(1, 2, "10.0.0.5", 3001), netJob(2, 2, "10.0.0.5", 3001), netJob(3, 2, "10.0.0.5", 3002)}
        << "0,1|2";
    // Jobs 0 and 1 reach different addresses but both need local UDP port 7001, so they take
    // turns. Local port 0 asks the system for a free port, so two jobs with 0 do not clash.
    QTest::newRow("UDP converters sharing a local port")
        << QList<FleetJob>{netJob(1, 1, "10.0.0.5", 3001, 7001), netJob(2, 1, "10.0.0.6", 3001, 7001),
                           netJob(3, 1, "10.0.0.7", 3001, 0), netJob(4, 1, "10.0.0.8", 3001, 0)}
        << "0,1|2|3";
    // The registry's default local port 7001 on every TCP collector: each connection is bound
    // with address reuse, so they still talk at once.
    QTest::newRow("TCP collectors sharing a local port")
        << QList<FleetJob>{netJob(1, 2, "10.0.0.5", 3001, 7001), netJob(2, 2, "10.0.0.6", 3001, 7001),
                           netJob(3, 2, "10.0.0.7", 3001, 7001)}
        << "0|1|2";
    // Jobs 0 and 1 share nothing directly. Job 2 has the address of job 0 and the local port 7002
    // of job 1, so it must merge two groups that already exist.
    QTest::newRow("a chain of shared resources")
        << QList<FleetJob>{netJob(1, 1, "10.0.0.5", 3001, 7001), netJob(2, 1, "10.0.0.6", 3001, 7002),
                           netJob(3, 1, "10.0.0.5", 3001, 7002)}
        << "0,1,2";
    // It names the same COM1 as job 1, yet it appears in no group, not even one of its own.
    FleetJob refused = serialJob(2, "2", "COM1", "");
    refused.Refusal = "no";
    QTest::newRow("a refused job holds nothing") << QList<FleetJob>{serialJob(1, "1", "COM1", ""), refused} << "0";
}

void TestFleetDownload::linkGroups()
{
    QFETCH(QList<FleetJob>, jobs);
    QFETCH(QString, groups);
    // COM3 and COM4 are two names of one device; the others are their own.
    const auto resolver = [](int n) { return n == 3 || n == 4 ? QStringLiteral("/dev/ttyUSB0") : QStringLiteral("/dev/ttyS%1").arg(n - 1); };
    // Flattening to text means the order of the groups, and of the jobs inside each, is checked as
    // well.
    QStringList got;
    for (const QList<int>& g : FleetDownload::LinkGroups(jobs, resolver)) {
        QStringList items;
        for (int i : g) items << QString::number(i);
        got << items.join(',');
    }
    QCOMPARE(got.join('|'), groups);
}

void TestFleetDownload::independentLinksOverlapAndASharedDeviceTakesTurns()
{
    // Paced like serial lines, so each pull lasts long enough for the others to start.
    auto a = sim("1", 60, 19200);
    auto b = sim("2", 40, 19200);
    auto c = sim("3", 30, 19200);
#ifdef Q_OS_WIN
    QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
    QVERIFY(a->EscucharTcp(0));
    QVERIFY(b->EscucharTcp(0));
    const QString pty = c->AbrirPty();
    QVERIFY2(!pty.isEmpty(), qPrintable(c->UltimoError()));
    // Two registry entries on the one pty: the second collector answers as the first would,
    // so both download the same readings, one after the other.
    FleetOptions o;
    // Both COM numbers resolve to the same pty, which is what puts jobs 3 and 4 in one group.
    o.PortResolver = [pty](int) { return pty; };
    const QList<FleetResult> r = run({tcpJob(1, *a, "a.txt"), tcpJob(2, *b, "b.txt"), serialJob(3, "3", "COM1", "c.txt"),
                                      serialJob(4, "3", "COM2", "d.txt")},
                                     o);
    QCOMPARE(r.size(), 4);
    const int expected[] = {60, 40, 30, 30};
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(r[i].Result == ResultCode::Success, qPrintable(r[i].Motivo));
        QCOMPARE(r[i].Posicion, i + 1);
        QCOMPARE(r[i].Anunciadas, expected[i]);
        QCOMPARE(r[i].Grabadas, expected[i]);
    }
    // 60 + 40 + 30 + 30: the readings pulled twice from the shared collector are stored twice.
    QCOMPARE(rowCount(), 160);
    QCOMPARE(ReadFile(m_folder + "a.txt").count('\n'), 60);
    QCOMPARE(ReadFile(m_folder + "d.txt").count('\n'), 30);
    // Independent links: every one started before the first ended.
    const qsizetype firstEnd = m_events.indexOf(QRegularExpression("termina .*"));
    QVERIFY2(m_events.indexOf("empieza 1") < firstEnd && m_events.indexOf("empieza 2") < firstEnd &&
                 m_events.indexOf("empieza 3") < firstEnd,
             qPrintable(m_events.join(", ")));
    // The shared device: one ended before the other began.
    QVERIFY2(m_events.indexOf("termina 3") < m_events.indexOf("empieza 4"), qPrintable(m_events.join(", ")));
}

void TestFleetDownload::eraseOnlyWhereNoPunchArrivedMeanwhile()
{
    auto a = sim("1", 20);
    auto b = sim("2", 25);
    QVERIFY(a->EscucharTcp(0));
    QVERIFY(b->EscucharTcp(0));
    // A punch at the first collector while its readings are being saved.
    bool punched = false;
    // The signal can come many times during a save, so the flag limits this to one extra reading,
    // added after the download but before the erase decision.
    connect(m_fleet.get(), &FleetDownload::Grabando, this, [&](int position, int, int) {
        if (position == 1 && !punched) {
            punched = true;
            a->AgregarLectura(LecturaSim{"03201001", "01", "12345", false});
        }
    });
    QStringList audited;
    // Returning an empty string lets the erase go ahead. The call log shows that the hook is
    // reached for job 2 and not for job 1, whose erase was already ruled out.
    m_fleet->SetBeforeErase([&](const FleetJob& j) {
        audited << QString::number(j.Posicion);
        return QString();
    });
    FleetOptions o;
    o.BorrarDespues = true;
    const QList<FleetResult> r = run({tcpJob(1, *a, "a.txt"), tcpJob(2, *b, "b.txt")}, o);
    QVERIFY(punched);
    // Skipping the erase is not a failed download: the result is still Success, and Motivo carries
    // the explanation.
    QCOMPARE(r[0].Result, ResultCode::Success);
    QVERIFY(!r[0].Borrado);
    QVERIFY2(r[0].Motivo.contains("entraron lecturas durante la descarga"), qPrintable(r[0].Motivo));
    QCOMPARE(a->Colector().Borrados(), 0);
    QCOMPARE(r[1].Result, ResultCode::Success);
    QVERIFY2(r[1].Borrado, qPrintable(r[1].Motivo));
    QCOMPARE(b->Colector().Borrados(), 1);
    QCOMPARE(audited, QStringList{"2"});
    // 20 + 25: the late punch is not among the stored rows, which is why the first collector had
    // to keep its memory.
    QCOMPARE(rowCount(), 45);
}

void TestFleetDownload::cancelStoresNothing()
{
    // 200 readings at a paced 9600 baud keep both transfers running when the cancel arrives.
    auto a = sim("1", 200, 9600);
    auto b = sim("2", 200, 9600);
    QVERIFY(a->EscucharTcp(0));
    QVERIFY(b->EscucharTcp(0));
    // Cancels from inside the run once either job reaches five readings. Progress may still be
    // reported after that, so Cancelled() guards against a second call.
    connect(m_fleet.get(), &FleetDownload::Progreso, this, [&](int, int reg, int, int) {
        if (reg >= 5 && !m_fleet->Cancelled()) m_fleet->Cancel();
    });
    FleetOptions o;
    o.BorrarDespues = true;
    const QList<FleetResult> r = run({tcpJob(1, *a, "a.txt"), tcpJob(2, *b, "b.txt")}, o);
    for (const FleetResult& x : r) {
        QVERIFY(x.Result != ResultCode::Success);
        QVERIFY(!x.Borrado);
        QVERIFY2(x.Motivo.contains("cancelada"), qPrintable(x.Motivo));
    }
    QCOMPARE(rowCount(), 0);
    QCOMPARE(a->Colector().Borrados() + b->Colector().Borrados(), 0);
    // The text file may have been created before the cancel, so either no file or an empty one is
    // accepted.
    QVERIFY(!QFileInfo::exists(m_folder + "a.txt") || ReadFile(m_folder + "a.txt").isEmpty());
}

void TestFleetDownload::refusedJobIsReportedWithoutTalking()
{
    auto a = sim("1", 3);
    QVERIFY(a->EscucharTcp(0));
    // The link itself is good and the simulator is listening, so Refusal alone must keep this job
    // from talking.
    FleetJob refused = tcpJob(2, *a, "b.txt");
    refused.Refusal = QStringLiteral("La carpeta de destino no existe: /nada");
    const QList<FleetResult> r = run({tcpJob(1, *a, "a.txt"), refused});
    // The job beside the refused one still runs in full, and the refused one gets its result slot
    // with the refusal text unchanged.
    QCOMPARE(r[0].Grabadas, 3);
    QCOMPARE(r[1].Result, ResultCode::Failure);
    QVERIFY(!r[1].Talked);
    QCOMPARE(r[1].Motivo, refused.Refusal);
    QCOMPARE(rowCount(), 3);
}

QTEST_GUILESS_MAIN(TestFleetDownload)
#include "tst_fleetdownload.moc"

/*
 * Runs the operations of a collector session against a simulated collector and compares three
 * things: the outcome returned, the audit lines written and the state the collector is left in. A
 * Rig joins a start-up folder with a simulator on a TCP port and points the folder's collector at
 * it; the test then opens a CollectorSession on that folder's state. One table-driven test covers
 * accepted and refused commands and another the reason given when the link itself fails. The
 * others follow a download through a refusal before talking, an empty collector and an erase
 * called off, and the change of id into the registry file.
 */
#include "CollectorFixture.h"

#include "protocol/ClsKairon.h"
#include "readings/ClsReader.h"
#include "readings/DownloadLock.h"
#include "session/CollectorSession.h"
#include "tags/SuspensionFile.h"
#include "transport/ResultCode.h"

#include <QFile>
#include <QTcpServer>
#include <QUdpSocket>
#include <QTest>

// Every operation of the collector session against the simulated collector over TCP, one
// that answers and one that refuses every command: the outcome, the audit lines that follow
// an accepted change, and what the collector holds afterwards.
class TestCollectorSession : public QObject
{
    Q_OBJECT

private slots:
    void operations_data();
    void operations();
    void downloadRefusedBeforeTalking_data();
    void downloadRefusedBeforeTalking();
    void downloadWithoutReadings();
    void eraseAfterDownloadKeepsNewPunches();
    void idChangeWritesTheRegistry();
    void reasonsNameTheLink_data();
    void reasonsNameTheLink();
};

namespace {

// A fixed Wednesday, so the weekday sent to the collector can be checked as a number: with Sunday
// as 1 it is 4, whereas Qt's own dayOfWeek() gives 3.
const QDateTime kMoment(QDate(2026, 3, 4), QTime(10, 20));

// A start-up folder whose selected collector is a simulated one over TCP, holding `readings`.
struct Rig
{
    // A constructor cannot end the test with QVERIFY, so a folder or port that failed is kept in
    // `ready`, and tests check that before using anything else. The simulator must listen before
    // PointAt(), which needs its port.
    explicit Rig(int readings, const OpcionesSim& options = {}) : sim(options)
    {
        sim.Generar(readings);
        ready = fx.Ready() && sim.EscucharTcp(0);
        if (ready) fx.PointAt(sim, 0, "1");
    }
    // A download to reloj.txt in the start-up folder.
    DownloadRequest Request(bool eraseAfter = false) const
    {
        DownloadRequest request;
        request.Folder = fx.Folder();
        request.Name = "reloj.txt";
        request.EraseAfter = eraseAfter;
        return request;
    }

    // Declared before the simulator, so the simulator is destroyed first and the folder after it.
    CollectorFixture fx;
    Simulador sim;
    bool ready = false;
};

} // namespace

void TestCollectorSession::operations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("refusing");
    // The expected lines are raw Latin-1 bytes, where \xf3 is the accented o, so they must not be
    // written as UTF-8 text.
    QTest::addColumn<QList<QByteArray>>("audit");

    // A refusing collector costs its retries: one row for each way an operation ends.
    const struct
    {
        const char* operation;
        QList<QByteArray> audit;
        bool alsoRefused;
    } rows[] = {
        {"status", {}, true},
        {"clock", {"Fecha y Hora:Aceptar"}, true},
        {"id", {"Cambiar identificaci\xf3n:B"}, true},
        {"erase", {}, true},
        {"enable", {"Suspensi\xf3n de Tags:Habilitar"}, false},
        {"suspend", {"Suspensi\xf3n de Tags:Inhabilitar"}, true},
        {"tag list", {"Suspensi\xf3n de Tags:Inhabilitar (2) lista.sus"}, true},
        {"enable all", {"Modo:Habilitaci\xf3n Total"}, false},
        {"download", {}, true},
        {"download and erase", {"Borrar Lecturas"}, false},
    };
    for (const auto& row : rows) {
        QTest::addRow("%s", row.operation) << QString::fromLatin1(row.operation) << false << row.audit;
        // A refused operation is expected to leave no audit line at all, whatever its accepted
        // form writes.
        if (row.alsoRefused)
            QTest::addRow("%s, refused", row.operation)
                << QString::fromLatin1(row.operation) << true << QList<QByteArray>{};
    }
}

void TestCollectorSession::operations()
{
    QFETCH(QString, operation);
    QFETCH(bool, refusing);
    QFETCH(QList<QByteArray>, audit);

    OpcionesSim options;
    // The simulator still answers, but turns each command down. That keeps these rows apart from
    // the link failures in reasonsNameTheLink().
    options.responderNak = refusing;
    Rig rig(3, options);
    QVERIFY(rig.ready);
    CollectorFixture& fx = rig.fx;
    CollectorSession session(fx.St());
    const ColectorSim& collector = rig.sim.Colector();
    const QList<QByteArray> tags{SuspensionFile::WireForm(0x1234), SuspensionFile::WireForm(0x99)};

    Outcome outcome = Outcome::Done();
    if (operation == QLatin1String("status")) {
        const OutcomeOf<CollectorStatus> read = session.Status();
        outcome = read.Status();
        if (read) {
            // The count is checked twice, as parsed out of the status text and as the session's
            // own field; both must give the 3 readings the rig was made with.
            QCOMPARE(ClsKairon::StatusCount(read->Text), 3);
            QCOMPARE(read->Count.toInt(), 3);
            QVERIFY(read->TellsErase);
            QVERIFY(read->Offset.has_value());
        }
    } else if (operation == QLatin1String("clock")) {
        // The name is passed with the ampersand that marks a button's shortcut key, and the audit
        // line is expected without it, as "Fecha y Hora:Aceptar".
        outcome = session.SetClock(kMoment, "&Aceptar");
        if (outcome) {
            QCOMPARE(collector.Reloj().date(), kMoment.date());
            QCOMPARE(collector.Reloj().time().hour(), 10);
            QCOMPARE(collector.DiaSemana(), 4); // a Wednesday
        }
    } else if (operation == QLatin1String("id")) {
        outcome = session.SetId("B");
        // The registry has to follow the collector: if the collector refused the new id and the
        // registry took it, the two would no longer agree on whom to call.
        QCOMPARE(fx.St().Registry.Slot(1).Numero.trimmed(), outcome ? QByteArray("B") : QByteArray("1"));
    } else if (operation == QLatin1String("erase")) {
        outcome = session.Erase();
        QCOMPARE(collector.Borrados(), outcome ? 1 : 0);
        QCOMPARE(collector.Lecturas().size(), outcome ? 0 : 3);
    } else if (operation == QLatin1String("enable") || operation == QLatin1String("suspend")) {
        outcome = operation == QLatin1String("enable") ? session.Enable(0x1234) : session.Suspend(0x1234);
        // The tag was not suspended beforehand, so enabling it leaves the list empty and
        // suspending it adds one entry.
        QCOMPARE(collector.Suspendidas().size(), outcome && operation == QLatin1String("suspend") ? 1 : 0);
    } else if (operation == QLatin1String("tag list")) {
        QList<int> before, sent;
        // The first callback gets the index of the tag about to go, the second the number sent so
        // far. Two accepted tags give 0, 1 and 1, 2. A refusal at the first tag stops the run: the
        // first callback saw 0, the second was not called, and FailedAt is 0, where -1 means that
        // none failed.
        const CollectorSession::ListResult run = session.SendTags(
            false, tags, "lista.sus",
            [&](int i) {
                before << i;
                return true;
            },
            [&](int n) { sent << n; });
        outcome = run.Result;
        QCOMPARE(run.Sent, refusing ? 0 : 2);
        QCOMPARE(run.FailedAt, refusing ? 0 : -1);
        QCOMPARE(before, refusing ? QList<int>{0} : (QList<int>{0, 1}));
        QCOMPARE(sent, refusing ? QList<int>{} : (QList<int>{1, 2}));
        QCOMPARE(collector.Suspendidas().size(), run.Sent);
    } else if (operation == QLatin1String("enable all")) {
        outcome = session.EnableAll();
        if (outcome) QCOMPARE(collector.ModoBloqueo(), 2);
    } else {
        DownloadRequest request = rig.Request(operation == QLatin1String("download and erase"));
        // The audit line is written from this callback, before the collector is erased. It gives
        // back a text, and an empty one lets the erase go on.
        request.BeforeErase = [&]() { return session.AuditFirst("Borrar Lecturas"); };
        const DownloadResult result = session.Download(request);
        outcome = result.Download;
        QVERIFY(result.Locked);
        // True in the refused rows too, because a refusal is still an answer.
        QVERIFY(result.Talked);
        QCOMPARE(fx.StoredReadings(), outcome ? 3 : 0);
        QCOMPARE(QFile::exists(fx.Path(QStringLiteral("reloj.txt"))), outcome.IsDone());
        // Erase stays without a value unless the download succeeded and an erase was asked for, so
        // a missing value means not tried and is not a failure.
        QCOMPARE(result.Erase.has_value(), outcome && request.EraseAfter);
        if (result.Erase) QVERIFY2(result.Erase->IsDone(), qPrintable(result.Erase->Reason()));
        QCOMPARE(collector.Borrados(), result.Erase ? 1 : 0);
    }

    QCOMPARE(outcome.IsDone(), !refusing);
    if (refusing) {
        // Negative codes come from the engine, unlike OutcomeCode::Refused, which the session
        // gives when it turns a request down before talking.
        QVERIFY(outcome.Code() < 0); // the engine's code
        QVERIFY(!outcome.Reason().isEmpty());
        // It answered, with refusals: that is not a collector that does not answer.
        QVERIFY2(!outcome.Reason().contains("no responde"), qPrintable(outcome.Reason()));
    } else {
        QCOMPARE(outcome.Code(), 0);
        QVERIFY(outcome.Reason().isEmpty());
    }
    QCOMPARE(fx.AuditLines(), audit);
}

void TestCollectorSession::reasonsNameTheLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("reason"); // a part of it
    // Four changing commands on two broken links make eight rows: the reason must be the same
    // whichever command met the failure.
    for (const char* operation : {"clock", "id", "erase", "tags"}) {
        QTest::addRow("serial port missing, %s", operation) << "serial" << operation << "no existe en esta computadora";
        QTest::addRow("tcp refused, %s", operation) << "tcp" << operation << "rechazó la conexión";
    }
    // A converter that is not there sends nothing back: it does not answer, it did not refuse.
    QTest::newRow("udp converter silent, clock") << "udp" << "clock" << "no responde: no llegó ninguna respuesta por 127.0.0.1:";
    QTest::newRow("udp address unknown, status") << "udp name" << "status" << "no se encuentra la dirección";
}

void TestCollectorSession::reasonsNameTheLink()
{
    QFETCH(QString, link);
    QFETCH(QString, operation);
    QFETCH(QString, reason);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    ProcessState& st = fx.St();
    // Keeping the socket bound matters: on a port nobody holds, the system could report the packet
    // as unreachable, and the case would no longer be one of silence.
    QUdpSocket silent; // bound, never answers
    QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
    QTcpServer closed; // a port nothing listens on once it is closed
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    // The number is noted before closing, as the socket forgets it afterwards. A connection to it
    // is then refused at once instead of running into the time-out.
    const quint16 closedPort = closed.serverPort();
    closed.close();
    ClsListaRelojes& r = st.Registry;
    r.GetCurData(1);
    r.M_Numero = "1";
    r.m_Modelo = 0;
    r.m_Link.LocalPort = 0;
    if (link == QLatin1String("serial")) {
        r.m_Link.Kind = LinkKind::Serial;
        r.m_Link.Port = "COM7";
        r.m_Link.Speed = "9600";
        // Turns COM7 into /nonexistent/ttyQ7, so the port is missing on whatever machine the test
        // runs.
        st.Engine.SetPortResolver([](int n) { return QStringLiteral("/nonexistent/ttyQ%1").arg(n); });
    } else if (link == QLatin1String("tcp")) {
        r.m_Link.Kind = LinkKind::Tcp;
        r.m_Link.Address = "127.0.0.1";
        r.m_Link.RemotePort = closedPort;
    } else {
        r.m_Link.Kind = LinkKind::Udp;
        // Names under .invalid are reserved and do not resolve, so the lookup fails without
        // depending on the network.
        r.m_Link.Address = link == QLatin1String("udp") ? "127.0.0.1" : "no-such-host.invalid";
        r.m_Link.RemotePort = silent.localPort();
    }
    fx.Select(1);
    CollectorSession session(st);
    Outcome outcome = Outcome::Done();
    if (operation == QLatin1String("clock")) outcome = session.SetClock(kMoment, "&Aceptar");
    else if (operation == QLatin1String("id")) outcome = session.SetId("B");
    else if (operation == QLatin1String("erase")) outcome = session.Erase();
    else if (operation == QLatin1String("tags")) outcome = session.SendTags(true, {SuspensionFile::WireForm(0x12)}, "l.sus").Result;
    else outcome = session.Status().Status();
    QVERIFY(!outcome);
    QVERIFY2(outcome.Reason().contains(reason), qPrintable(outcome.Reason()));
    // A change that did not reach the collector must leave no trace in the audit.
    QVERIFY(fx.AuditLines().isEmpty());
}

void TestCollectorSession::downloadRefusedBeforeTalking_data()
{
    QTest::addColumn<QString>("why");
    // Whether the download lock was obtained before the refusal. Only a download already running
    // refuses earlier than that.
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("reason");
    QTest::newRow("another download runs") << "busy" << false << DownloadLock::BusyText();
    QTest::newRow("the audit line is refused") << "audit" << true << "sin auditoría";
    QTest::newRow("no file name") << "name" << true << "El nombre del archivo no puede quedar vacio";
    QTest::newRow("no such folder") << "folder" << true << "La carpeta de destino no existe: ";
    QTest::newRow("the program's own file") << "own" << true << "No se puede escribir en ";
}

void TestCollectorSession::downloadRefusedBeforeTalking()
{
    QFETCH(QString, why);
    QFETCH(bool, locked);
    QFETCH(QString, reason);

    Rig rig(3);
    QVERIFY(rig.ready);
    CollectorFixture& fx = rig.fx;
    std::unique_ptr<FileLock> held;
    // The lock is kept until the end of the test, so Download() finds it taken.
    if (why == QLatin1String("busy")) held = DownloadLock::Take(fx.Folder());

    DownloadRequest request = rig.Request();
    request.Folder = why == QLatin1String("folder") ? fx.Path(QStringLiteral("falta/")) : fx.Folder();
    // Two spaces and not an empty name: a blank name has to be refused just like a missing one.
    request.Name = why == QLatin1String("name")  ? QByteArray("  ")
                   : why == QLatin1String("own") ? QByteArray("quento.qdf")
                                                 : QByteArray("reloj.txt");
    bool started = false;
    // A text returned here refuses the download and becomes its reason; an empty one lets it go
    // on.
    request.BeforeStart = [&]() {
        started = true;
        return why == QLatin1String("audit") ? QStringLiteral("sin auditoría") : QString();
    };
    const DownloadResult result = CollectorSession(fx.St()).Download(request);

    QVERIFY(!result.Download);
    QCOMPARE(result.Download.Code(), OutcomeCode::Refused);
    QVERIFY2(result.Download.Reason().startsWith(reason), qPrintable(result.Download.Reason()));
    QCOMPARE(result.Error, result.Download.Reason());
    QCOMPARE(result.Locked, locked);
    // The callback runs exactly when the lock was obtained. That includes the rows with a bad name
    // or folder, so it comes before those checks and must not take its call as a sign that the
    // download will happen.
    QCOMPARE(started, locked);
    QVERIFY(!result.Talked);
    QVERIFY(rig.sim.Colector().Comandos().isEmpty());
    QCOMPARE(fx.StoredReadings(), 0);
}

void TestCollectorSession::downloadWithoutReadings()
{
    Rig rig(0);
    QVERIFY(rig.ready);
    const DownloadResult result = CollectorSession(rig.fx.St()).Download(rig.Request(true));
    // Nothing to do is a code of its own, apart from success and from refusal, so a caller can
    // show the notice instead of an error.
    QCOMPARE(result.Download.Code(), OutcomeCode::NothingToDo);
    QVERIFY(result.Talked);
    QVERIFY(result.NoReadings);
    QCOMPARE(result.Notice, QStringLiteral("Adquisidor sin Lecturas"));
    QVERIFY(!result.Erase.has_value()); // nothing stored, nothing to erase
    QCOMPARE(rig.sim.Colector().Borrados(), 0);
}

void TestCollectorSession::eraseAfterDownloadKeepsNewPunches()
{
    // A punch that arrives once the last reading was sent: the status asked again before the
    // erase announces one more, so the collector keeps everything.
    Rig rig(2);
    QVERIFY(rig.ready);
    Simulador& sim = rig.sim;
    CollectorSession session(rig.fx.St());
    DownloadRequest request = rig.Request(true);
    bool asked = false;
    request.BeforeErase = [&]() {
        asked = true;
        return QString();
    };
    // The signal tells each reading as it is stored, so with two of them the extra punch enters at
    // 2 of 2. The size check keeps it to one: once the collector holds 3, a repeated signal adds
    // nothing.
    connect(&session.Reader(), &ClsReader::Grabando, this, [&](int curr, int total) {
        if (curr == total && sim.Colector().Lecturas().size() == 2)
            sim.AgregarLectura(sim.Colector().Lecturas().first());
    });
    const DownloadResult result = session.Download(request);
    QVERIFY(result.Download);
    QVERIFY(result.Erase.has_value());
    // The collector now announces 3 readings against 2 downloaded. The download still counts as
    // done; the erase alone is called off, since it would destroy a punch that was never stored.
    QCOMPARE(result.Erase->Code(), OutcomeCode::NotSafe);
    QVERIFY2(result.Erase->Reason().contains(QStringLiteral("entraron lecturas durante la descarga")),
             qPrintable(result.Erase->Reason()));
    QVERIFY(!asked); // the audit line is only written for an erase that goes ahead
    QCOMPARE(sim.Colector().Borrados(), 0);
    QCOMPARE(sim.Colector().Lecturas().size(), 3);
}

void TestCollectorSession::idChangeWritesTheRegistry()
{
    Rig rig(0);
    QVERIFY(rig.ready);
    CollectorFixture& fx = rig.fx;
    // An id is a single character: "12" is too long, and "ñ" is refused though it is one letter.
    QVERIFY(CollectorSession::IsValidId(QStringLiteral("z")));
    QVERIFY(!CollectorSession::IsValidId(QStringLiteral("ñ")));
    QVERIFY(!CollectorSession::IsValidId(QStringLiteral("12")));
    QVERIFY(CollectorSession(fx.St()).SetId("C"));
    // Read again from disk, so a change made only in memory by SetId() would not pass.
    fx.St().Registry.CargarRelojes(); // what the file holds now
    QCOMPARE(fx.St().Registry.Slot(1).Numero.trimmed(), QByteArray("C"));
}

QTEST_GUILESS_MAIN(TestCollectorSession)
#include "tst_collectorsession.moc"

#include "CliRunner.h"
#include "Simulador.h"
#include "TestEngine.h"
#include "TestPrompter.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "session/ProcessState.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "db/JournalGuard.h"
#include "ui/FLeer.h"
#include "ui/FVerArch.h"
#include "ui/FormP.h"
#include "ui/NameOnlyIconProvider.h"
#include "users/PasswordHash.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// The desktop program and quento-cli at work on one folder at once: downloads on both sides,
// the report with its save dialog opened on the folder and cancelled, the audit views, the
// collector registry changed from the tool. Afterwards the database is sound, every reading
// downloaded is stored once, and every audit line of both programs is there. QUENTO_SOAK_CYCLES
// sets the desktop's rounds (three or four operations each, the tool's commands meanwhile).
class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data() { TestEngine::AddRows(); }
    void init() { QUENTO_TEST_ENGINE(m_engine); }
    void cleanup() { m_engine.Reset(); }
    void desktopAndToolOnOneFolder();

private:
    TestEngine m_engine;
};

namespace {

constexpr int kPerDownload = 6;
// The tool's commands in a round: one download (a download takes a couple of seconds) and
// seven quick ones.
constexpr int kToolRound = 8;

// Readings no other download has: the tag numbers count on from `first`.
QList<LecturaSim> batch(int first)
{
    QList<LecturaSim> out;
    const QByteArray day = QDate::currentDate().toString(QStringLiteral("MMdd")).toLatin1();
    for (int i = 0; i < kPerDownload; ++i) {
        const int n = first + i;
        out << LecturaSim{day + QByteArray::number(800 + n % 50).rightJustified(4, '0'), "01",
                          QByteArray::number(n).rightJustified(5, '0')};
    }
    return out;
}

// Answers the messages, but shows the real save dialog (the one that lists the folder).
class SoakPrompter : public TestPrompter
{
public:
    QString SaveFileName(QWidget* parent, const QString& title, const QString& proposed,
                         const QString& filter, const QString& defaultSuffix, bool confirmOverwrite) override
    {
        ++saveDialogs;
        return Prompter::SaveFileName(parent, title, proposed, filter, defaultSuffix, confirmOverwrite);
    }
    // The readings file of the collector exists from the second download on: added to.
    QString Msg(QWidget*, const QString&, const QString&, const QString&, const QString&) override
    {
        return QStringLiteral("1");
    }
    int saveDialogs = 0;
};

QPushButton* button(QWidget* w, const char* name)
{
    return w->findChild<QPushButton*>(QString::fromLatin1(name));
}

// Runs `act` on the next modal dialog of type T from inside its own event loop.
template <typename T> void onModal(std::function<void(T*)> act)
{
    QTimer::singleShot(0, [act] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) act(d);
    });
}

// The tool's commands, one after the other, beside whatever this thread does meanwhile.
class ToolChain : public QObject
{
public:
    ToolChain(const CliRunner& cli, std::function<QStringList(int)> next)
        : m_cli(cli), m_next(std::move(next))
    {
    }
    void Start() { startNext(); }
    bool Done() const { return m_done; }
    QStringList failures;
    int ran = 0;
    int retries = 0;

private:
    void startNext()
    {
        const QStringList args = m_next(ran);
        if (args.isEmpty()) {
            m_done = true;
            return;
        }
        auto* p = new QProcess(this);
        p->setProgram(QStringLiteral(QUENTO_CLI_PATH));
        p->setArguments(QStringList{QStringLiteral("--usuario"), QStringLiteral("quento")} + args);
        p->setWorkingDirectory(m_cli.Folder());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUENTO_CLAVE"), QString::fromLatin1(CliRunner::kPassword));
        p->setProcessEnvironment(env);
        connect(p, &QProcess::finished, this, [this, p, args](int code, QProcess::ExitStatus status) {
            const QString err = QString::fromUtf8(p->readAllStandardError());
            p->deleteLater();
            // One download at a time in a folder: the tool waits its turn, as a script would.
            if (code == 1 && err.contains(QStringLiteral("Otra descarga está en curso")) && ++retries < 200) {
                QTimer::singleShot(50, this, [this] { startNext(); });
                return;
            }
            if (status != QProcess::NormalExit || code != 0)
                failures << args.join(QLatin1Char(' ')) + QStringLiteral(": ") + err;
            ++ran;
            startNext();
        });
        p->start();
    }

    const CliRunner& m_cli;
    std::function<QStringList(int)> m_next;
    bool m_done = false;
};

// The users of today's audit lines, as the tool lists them.
QList<QByteArray> auditUsers(const CliRunner& cli, QList<QByteArray>* lines = nullptr)
{
    QList<QByteArray> users;
    const QList<QByteArray> l = cli.AuditToday(&users);
    if (lines) *lines = l;
    for (QByteArray& u : users)
        u = u.trimmed();
    return users;
}

} // namespace

void TestSoak::desktopAndToolOnOneFolder()
{
    const int cycles = qEnvironmentVariableIsSet("QUENTO_SOAK_CYCLES")
                           ? qEnvironmentVariableIntValue("QUENTO_SOAK_CYCLES")
                           : 10;
    PasswordHash::UseMinimumCostForTests();
    NameOnlyIconProvider::GuardFileModels(*qApp);

    OpcionesSim desk;
    desk.id = "7";
    OpcionesSim tool;
    tool.id = "8";
    Simulador simDesk(desk);
    Simulador simTool(tool);
    QVERIFY(simDesk.EscucharTcp(0));
    QVERIFY(simTool.EscucharTcp(0));

    CliRunner cli({}, m_engine.Scratch());
    QVERIFY(cli.Ready());
    const QStringList tcp{QStringLiteral("--modelo"),       QStringLiteral("0"),
                          QStringLiteral("--enlace"),       QStringLiteral("tcp"),
                          QStringLiteral("--ip"),           QStringLiteral("127.0.0.1"),
                          QStringLiteral("--puerto-local"), QStringLiteral("0")};
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "modificar", "1", "--id", "7", "--puerto-remoto",
                                   QString::number(simDesk.Puerto()), "--archivo", "escritorio.txt"} +
                       tcp)
                 .Code,
             0);
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--posicion", "2", "--id", "8", "--puerto-remoto",
                                   QString::number(simTool.Puerto()), "--archivo", "herramienta.txt"} +
                       tcp)
                 .Code,
             0);
    QCOMPARE(cli.Admin(QStringList{"adquisidor", "agregar", "--posicion", "3", "--id", "9"}).Code, 0);

    // The desktop program, logged in, on the same folder.
    SoakPrompter prompter;
    ProcessState state(QDir(cli.Folder()).absolutePath() + QLatin1Char('/'));
    QString error;
    QCOMPARE(state.OpenDatabase(false, &error), ProcessState::DatabaseResult::Opened);
    state.LoadStores();
    state.Users.auName = "escritorio";
    state.Users.auLevel = 2;
    state.MostrarConfig(1);
    const QString file = cli.Path(QStringLiteral("quento.qdf"));
    const bool onFile = !m_engine.OnServer();

    // One round of the tool alone tells how many audit lines a round of it writes.
    int next = 0;
    auto toolRound = [&](int i) -> QStringList {
        const QString today = CliDates::Iso(QDate::currentDate());
        switch (i % kToolRound) {
        case 0:
            simTool.CargarLecturas(batch(50000 + (next++) * kPerDownload));
            return {QStringLiteral("descargar"), QStringLiteral("--adquisidor"), QStringLiteral("2")};
        case 1:
        case 5:
            return {QStringLiteral("adquisidores")};
        case 2:
        case 6:
            return {QStringLiteral("auditoria"), QStringLiteral("--desde"), today, QStringLiteral("--hasta"),
                    today};
        case 3:
            return {QStringLiteral("adquisidor"), QStringLiteral("modificar"), QStringLiteral("3"),
                    QStringLiteral("--descripcion"), QStringLiteral("vuelta %1").arg(i / kToolRound)};
        case 4:
            return {QStringLiteral("informe"), QStringLiteral("--desde"), today, QStringLiteral("--hasta"),
                    today};
        default:
            return {QStringLiteral("usuarios")};
        }
    };
    const int before = int(auditUsers(cli).count("quento"));
    {
        ToolChain warmUp(cli, [&](int i) { return i < kToolRound ? toolRound(i) : QStringList(); });
        warmUp.Start();
        QTRY_VERIFY_WITH_TIMEOUT(warmUp.Done(), 60000);
        QVERIFY2(warmUp.failures.isEmpty(), qPrintable(warmUp.failures.join(QLatin1Char('\n'))));
    }
    const int afterWarmUp = int(auditUsers(cli).count("quento"));
    const int listing = int(auditUsers(cli).count("quento")) - afterWarmUp; // the listing's own line
    const int perRound = afterWarmUp - before - listing;
    const int toolLinesBefore = afterWarmUp + listing;
    QVERIFY(perRound > 0);

    // Both at once: the tool's rounds run while the desktop works.
    FormP w(state);
    int desktopWaits = 0;
    int listedDialogs = 0;
    bool desktopDone = false;
    // The tool works as long as the desktop does, a whole round at a time.
    ToolChain chain(cli, [&](int i) {
        return desktopDone && i % kToolRound == 0 ? QStringList() : toolRound(i + kToolRound);
    });
    chain.Start();
    for (int round = 0; round < cycles; ++round) {
        simDesk.CargarLecturas(batch(round * kPerDownload + 1));
        // A download every other round; one download at a time in a folder: while the tool's
        // runs, the desktop's waits its turn.
        for (int attempt = 0; round % 2 == 0 && attempt < 100; ++attempt) {
            onModal<FLeer>([](FLeer* d) {
                button(d, "mnuAceptar")->click();
                button(d, "mnuCancelar")->click();
            });
            w.Button(Command::DescargaDeDatos)->click();
            if (prompter.shown.isEmpty() ||
                !prompter.LastText().contains(QStringLiteral("Otra descarga está en curso")))
                break;
            prompter.shown.removeLast();
            ++desktopWaits;
            QTest::qWait(50);
        }

        // The report, its save dialog showing the start folder, cancelled once listed.
        onModal<FVerArch>([&listedDialogs](FVerArch* d) {
            button(d, "mnuRefrescar")->click();
            UiTest::WhenModal<QFileDialog>([&listedDialogs](QFileDialog* f) {
                auto* model = f->findChild<QFileSystemModel*>();
                if (model && QTest::qWaitFor(
                                 [&] { return model->rowCount(model->index(model->rootPath())) > 0; }, 2000))
                    ++listedDialogs;
                QTest::qWait(30);
                f->reject();
            });
            button(d, "mnuGuardar")->click();
            button(d, "mnuSalir")->click();
        });
        w.Action(Command::InformeDeLecturas)->trigger();

        onModal<QDialog>([](QDialog* d) {
            QTest::qWait(20);
            d->reject();
        });
        w.Action(Command::Auditoria)->trigger();
        QCOMPARE(state.Audit.AddRecord(QByteArray("vuelta del escritorio ") + QByteArray::number(round)),
                 qint16(1));

        if (onFile) QCOMPARE(JournalGuard(file).Detached(), QString());
    }
    desktopDone = true;
    QTRY_VERIFY_WITH_TIMEOUT(chain.Done(), 60000);
    const int toolRounds = chain.ran / kToolRound;
    qInfo("%d rounds of the desktop (%d waits for the tool's download), %d commands of the tool", cycles,
          desktopWaits, chain.ran);
    QVERIFY2(chain.failures.isEmpty(), qPrintable(chain.failures.join(QLatin1Char('\n'))));
    QCOMPARE(prompter.saveDialogs, cycles);
    QCOMPARE(listedDialogs, cycles);
    for (const QString& text : prompter.Texts())
        QFAIL(qPrintable(QStringLiteral("the desktop said: ") + text));
    if (onFile) QCOMPARE(JournalGuard(file).Detached(), QString());

    // What a third program finds.
    DatabaseConnection db;
    m_engine.Open(db, file);
    if (onFile) {
        auto check = db.Query(QStringLiteral("PRAGMA integrity_check"));
        QCOMPARE(check->Step(), qint16(0));
        QCOMPARE(check->ColumnText(QStringLiteral("integrity_check")), QByteArray("ok"));
    }
    auto rows = db.Query(
        QStringLiteral("SELECT count(*) AS n, count(DISTINCT regnre || '/' || regnun || '/' || regfyh) AS d "
                       "FROM reg"));
    QCOMPARE(rows->Step(), qint16(0));
    const int downloads = (cycles + 1) / 2 + toolRounds + 1; // the desktop's, the tool's and its warm-up
    QCOMPARE(rows->ColumnInt(QStringLiteral("n")), qint64(downloads * kPerDownload));
    QCOMPARE(rows->ColumnInt(QStringLiteral("d")), qint64(downloads * kPerDownload));
    rows->Close();
    db.Close();

    QList<QByteArray> lines;
    const QList<QByteArray> users = auditUsers(cli, &lines);
    QCOMPARE(int(users.count("quento")), toolLinesBefore + toolRounds * perRound + listing);
    // The session's start, each round's report, audit view and line of its own, the downloads,
    // and the line of each download that waited its turn.
    QCOMPARE(int(users.count("escritorio")), 1 + 3 * cycles + (cycles + 1) / 2 + desktopWaits);
    for (int round = 0; round < cycles; ++round)
        QCOMPARE(int(lines.count(QByteArray("vuelta del escritorio ") + QByteArray::number(round))), 1);
    QVERIFY(cli.Admin({"adquisidores"}).Out.contains(QStringLiteral("vuelta %1").arg(toolRounds).toUtf8()));
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"

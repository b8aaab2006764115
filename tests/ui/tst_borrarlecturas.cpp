#include "CollectorFixture.h"
#include "TestPrompter.h"

#include "ui/FormP.h"

#include <QAction>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <stdexcept>

// The main window's erase command: question, audit line, and the message for each outcome
// of erasing the selected collector (simulated over TCP, or a serial line that fails).
class TestBorrarLecturas : public QObject
{
    Q_OBJECT

private slots:
    void erased();
    void notErased();
    void unforeseenErrorInStatus();
    void answeredNo();
    void questionSaysWhatIsLost();
    void serialFailures_data();
    void serialFailures();
    void openResults_data();
    void openResults();
    void modemLineWithoutCts();
    void basicUserHasNoErase();
};

void TestBorrarLecturas::erased()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(OpcionesSim{});
    sim.Generar(3);
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "1");
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FormP w(fx.St());
    w.Button(Command::BorrarLecturas)->click();
    QCOMPARE(prompter.Texts(), (QStringList{QStringLiteral("¿ Desea borrar las Lecturas ? "),
                                            QStringLiteral("Las lecturas han sido borradas")}));
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Question);
    QCOMPARE(prompter.shown[1].icon, Prompter::Icon::Information);
    QCOMPARE(prompter.shown[1].title, Prompter::DefaultTitle());
    QCOMPARE(sim.Colector().Borrados(), 1);
    QVERIFY(sim.Colector().Lecturas().isEmpty());
    QCOMPARE(fx.AuditLines(), (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Borrar Lecturas"}));
}

// A collector that acknowledges the erase but keeps its readings: the count read again
// after the command tells it, in the failure message and, with the count, in the window's
// message line.
void TestBorrarLecturas::notErased()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    OpcionesSim o;
    o.sinEfecto = "2";
    Simulador sim(o);
    sim.Generar(3);
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "1");
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FormP w(fx.St());
    w.Run(Command::BorrarLecturas);
    QCOMPARE(prompter.Texts(), (QStringList{QStringLiteral("¿ Desea borrar las Lecturas ? "),
                                            QStringLiteral("NO se pudieron borrar las lecturas")}));
    QCOMPARE(prompter.shown[1].icon, Prompter::Icon::Critical);
    QCOMPARE(w.Message(), QStringLiteral("NO se pudieron borrar las lecturas: el adquisidor sigue con 3 lecturas tras la "
                                         "orden de borrar (tenía 3 lecturas)"));
    QCOMPARE(sim.Colector().Lecturas().size(), 3);
}

namespace {
// A prompter whose beep fails, as anything unforeseen in the middle of a command may.
class FailingBeep : public TestPrompter
{
public:
    void Beep() override { throw std::runtime_error("sin sonido"); }
};
} // namespace

// Anything unforeseen while the status is shown is told as such, and the window goes on.
void TestBorrarLecturas::unforeseenErrorInStatus()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(OpcionesSim{});
    sim.Generar(3);
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "1");
    FailingBeep prompter;
    FormP w(fx.St());
    w.Run(Command::LeerEstado);
    QCOMPARE(prompter.Texts(), QStringList{QStringLiteral("ERROR AL INICIALIZAR: sin sonido")});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
    QCOMPARE(prompter.shown[0].title, Prompter::DefaultTitle());
    QVERIFY(!w.Busy());
}

void TestBorrarLecturas::answeredNo()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(OpcionesSim{});
    sim.Generar(3);
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "1");
    TestPrompter prompter;
    prompter.yesNo.enqueue(false);
    FormP w(fx.St());
    w.Action(Command::BorrarLecturas)->trigger();
    QCOMPARE(prompter.Texts(), QStringList{QStringLiteral("¿ Desea borrar las Lecturas ? ")});
    QVERIFY(sim.Colector().Comandos().isEmpty());
    QCOMPARE(sim.Colector().Lecturas().size(), 3);
    QCOMPARE(fx.AuditLines(), QList<QByteArray>{"--->> Inicio de sesi\xf3n"});
}

void TestBorrarLecturas::questionSaysWhatIsLost()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(OpcionesSim{});
    sim.Generar(3);
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "1");
    TestPrompter prompter;
    FormP w(fx.St());
    const QString collector = QStringLiteral("Adquisidor ") + w.PanelText(QStringLiteral("TxtReloj")).trimmed();
    // Before its status is read, how many readings it holds is not known here.
    prompter.yesNo.enqueue(false);
    w.Run(Command::BorrarLecturas);
    QCOMPARE(prompter.shown.last().text, QStringLiteral("¿ Desea borrar las Lecturas ? "));
    QVERIFY2(prompter.shown.last().detail.startsWith(collector), qPrintable(prompter.shown.last().detail));
    QVERIFY(prompter.shown.last().detail.endsWith(
        QStringLiteral("\nNo se sabe cuántas lecturas tiene: «Leer Estado» lo muestra antes de borrar.")));
    // Once read, the count.
    w.Run(Command::LeerEstado);
    prompter.yesNo.enqueue(true);
    w.Run(Command::BorrarLecturas);
    const TestPrompter::Shown question = prompter.shown[prompter.shown.size() - 2];
    QCOMPARE(question.text, QStringLiteral("¿ Desea borrar las Lecturas ? "));
    QVERIFY2(question.detail.contains(QStringLiteral("\nTenía 3 lecturas al leer su estado a las ")), qPrintable(question.detail));
    QCOMPARE(sim.Colector().Borrados(), 1);
    // Erased: the panel counts none, and the next question says so.
    QCOMPARE(w.PanelText(QStringLiteral("CantRegis")), QStringLiteral("0"));
    prompter.yesNo.enqueue(false);
    w.Run(Command::BorrarLecturas);
    QVERIFY2(prompter.shown.last().detail.contains(QStringLiteral("\nTenía 0 lecturas tras el borrado a las ")),
             qPrintable(prompter.shown.last().detail));
}

void TestBorrarLecturas::serialFailures_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message"); // empty: none after the question
    const QString noPort = QStringLiteral("No se pudo abrir el puerto de comunicaciones");
    const QString failed = QStringLiteral("NO se pudieron borrar las lecturas");
    // A missing device is an error of the serial port, not a port that refused to open.
    QTest::newRow("COM3 mapped to a missing device") << "missing" << int(ResultCode::Failure) << failed;
    // The port's name resolves when looked up but nothing is there when it is opened: the
    // port stays closed without an error being raised.
    QTest::newRow("port that does not open") << "vanishing" << int(ResultCode::PortNotOpened) << noPort;
    // A modem line is never opened by the link: while closed, asking for CTS is an error.
    QTest::newRow("modem line, port closed") << "modem closed" << int(ResultCode::Failure) << failed;
}

void TestBorrarLecturas::serialFailures()
{
    QFETCH(QString, line);
    QFETCH(int, result);
    QFETCH(QString, message);
    const QString device = QStringLiteral("/nonexistent/tty-quento");
    CollectorFixture fx("[PUERTOS]\r\nCOM3=" + device.toLocal8Bit() + "\r\n");
    QVERIFY(fx.Ready());
    ClsListaRelojes& r = fx.St().Registry;
    r.GetCurData(1);
    r.m_Link.Kind = LinkKind::Serial;
    r.m_Link.Port = "COM3";
    r.m_Link.Speed = "9600";
    r.m_Link.Phone = line == QLatin1String("modem closed") ? "5551234" : "";
    r.m_Link.Address = "";
    fx.Select(1);
    if (line == QLatin1String("vanishing")) {
        auto lookups = std::make_shared<int>(0);
        fx.St().Engine.SetPortResolver([lookups](int) { return ++*lookups == 1 ? QStringLiteral("/dev/null") : QString(); });
    }
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FormP w(fx.St());
    w.Button(Command::BorrarLecturas)->click();
    QCOMPARE(int(fx.St().Engine.LastResult()), result);
    QStringList expected{QStringLiteral("¿ Desea borrar las Lecturas ? ")};
    if (!message.isEmpty()) expected << message;
    QCOMPARE(prompter.Texts(), expected);
    if (!message.isEmpty()) {
        QCOMPARE(prompter.shown[1].icon, Prompter::Icon::Critical);
        QCOMPARE(prompter.shown[1].title, Prompter::DefaultTitle());
    }
    // The audit line is written before the collector is tried.
    QCOMPARE(fx.AuditLines(), (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Borrar Lecturas"}));
    QVERIFY(!w.Busy());
}

namespace {
// A link whose open gives a fixed result, as a port that refuses to open or a modem line
// without CTS does.
class RefusingLink : public PhysicalLink
{
public:
    explicit RefusingLink(qint16 result) : m_result(result) {}
    qint16 PL_Open() override { return m_result; }
    qint16 PL_Close() override { return ResultCode::Success; }
    qint16 PL_ClearRXBuf() override { return 0; }
    qint16 PL_SetInputLen(qint16) override { return 0; }
    bool PL_SendBuffer(const QByteArray&) override { return false; }
    qint32 PL_IsData() override { return 0; }
    QByteArray PL_GetBuff() override { return {}; }

private:
    qint16 m_result;
};
} // namespace

void TestBorrarLecturas::openResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("messages");
    const QString question = QStringLiteral("¿ Desea borrar las Lecturas ? ");
    QTest::newRow("-300") << int(ResultCode::PortNotOpened)
                          << QStringList{question, QStringLiteral("No se pudo abrir el puerto de comunicaciones")};
    QTest::newRow("-500 says nothing") << int(ResultCode::NoCarrier) << QStringList{question};
    QTest::newRow("-200") << int(ResultCode::Failure)
                          << QStringList{question, QStringLiteral("NO se pudieron borrar las lecturas")};
}

void TestBorrarLecturas::openResults()
{
    QFETCH(int, result);
    QFETCH(QStringList, messages);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    RefusingLink link{qint16(result)};
    fx.St().Engine.UseLink(&link);
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FormP w(fx.St());
    w.Run(Command::BorrarLecturas);
    fx.St().Engine.UseLink(nullptr);
    QCOMPARE(prompter.Texts(), messages);
    QCOMPARE(fx.AuditLines(), (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Borrar Lecturas"}));
}

void TestBorrarLecturas::modemLineWithoutCts()
{
    // Opened by someone else, a line whose CTS is low is told by no message at all. A
    // pseudo-terminal has no modem lines: some systems answer that with an error instead,
    // and then the general failure message is shown.
    Simulador sim(OpcionesSim{});
    const QString device = sim.AbrirPty();
    QVERIFY(!device.isEmpty());
    CollectorFixture fx("[PUERTOS]\r\nCOM3=" + device.toLocal8Bit() + "\r\n");
    QVERIFY(fx.Ready());
    ClsListaRelojes& r = fx.St().Registry;
    r.GetCurData(1);
    r.m_Link.Kind = LinkKind::Serial;
    r.m_Link.Port = "COM3";
    r.m_Link.Speed = "9600";
    r.m_Link.Phone = "5551234";
    r.m_Link.Address = "";
    fx.Select(1);
    ClsKairon& k = fx.St().Engine;
    k.FCommCommPort(3);
    k.FCommSettings("9600,n,8,1");
    k.FCommPortOpen(true);
    QVERIFY(k.FCommPortOpen());
    TestPrompter prompter;
    prompter.yesNo.enqueue(true);
    FormP w(fx.St());
    w.Button(Command::BorrarLecturas)->click();
    const qint16 rc = k.LastResult();
    QVERIFY2(rc == ResultCode::NoCarrier || rc == ResultCode::Failure, qPrintable(QString::number(rc)));
    QStringList expected{QStringLiteral("¿ Desea borrar las Lecturas ? ")};
    if (rc == ResultCode::Failure) expected << QStringLiteral("NO se pudieron borrar las lecturas");
    QCOMPARE(prompter.Texts(), expected);
    QCOMPARE(fx.AuditLines(), (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Borrar Lecturas"}));
    QVERIFY(k.FCommPortOpen()); // the link leaves a modem line open
}

void TestBorrarLecturas::basicUserHasNoErase()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    fx.St().Users.auLevel = 0;
    TestPrompter prompter;
    FormP w(fx.St());
    QVERIFY(!w.Action(Command::BorrarLecturas)->isEnabled());
    QVERIFY(!w.Action(Command::FechaYHora)->isEnabled());
    QVERIFY(!w.Action(Command::CambiarIdentificacion)->isEnabled());
    QVERIFY(!w.Action(Command::BorrarBaseDeDatos)->isEnabled());
    QVERIFY(w.Action(Command::DescargaDeDatos)->isEnabled());
    QVERIFY(w.Button(Command::DescargaDeDatos)->isEnabled());
    QVERIFY(w.Button(Command::BorrarLecturas)->isHidden());
    w.Action(Command::BorrarLecturas)->trigger();
    QVERIFY(prompter.shown.isEmpty());
}

QTEST_MAIN(TestBorrarLecturas)
#include "tst_borrarlecturas.moc"

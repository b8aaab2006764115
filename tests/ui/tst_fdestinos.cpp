#include "TestPrompter.h"
#include "app/FGrales.h"
#include "TestReceiver.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "db/DatabaseStatement.h"
#include "delivery/Outbox.h"
#include "session/ProcessState.h"
#include "ui/FDestinos.h"
#include "ui/FEnvios.h"
#include "ui/FormP.h"

#include "tags/ClsTarjetas.h"
#include "ui/BackgroundWork.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

// The desktop's faces of the deliveries: the Destinos dialog adds, checks, audits and deletes
// destinations; the Envíos window sends, shows parked readings with their reasons, and
// "Reintentar" sends them again.
class TestFDestinos : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void menuOnlyForTheAdministrator();
    void addCheckedAuditedAndDeleted();
    void sendParkAndRetry();
    void passOffTheWindowAndCancelled();
    void escDuringAPassEndsItFirst();
    void probeOffTheWindowAndCancelled();
    void parkedShowThePerson();

private:
    // `n` readings stored and queued for the webhook destination "nomina" at `url`.
    void queue(const QString& url, int n);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ProcessState> m_state;
    std::unique_ptr<TestPrompter> m_prompter;
};

void TestFDestinos::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_state = UiTest::LoggedIn(*m_dir);
    m_prompter = std::make_unique<TestPrompter>();
    TestSupport::WriteFile(m_dir->filePath("firma"), "clave\n");
    QFile::setPermissions(m_dir->filePath("firma"), QFile::ReadOwner | QFile::WriteOwner);
}

void TestFDestinos::cleanup()
{
    m_prompter.reset();
    m_state.reset();
    m_dir.reset();
}

void TestFDestinos::menuOnlyForTheAdministrator()
{
    for (const qint16 level : {qint16(0), qint16(1), qint16(2)}) {
        auto state = UiTest::LoggedIn(*m_dir, level);
        FormP w(*state);
        QCOMPARE(w.NamedAction("mnuDestinos")->isEnabled(), level == 2);
        QVERIFY(w.NamedAction("mnuEnvios")->isEnabled());
    }
}

void TestFDestinos::addCheckedAuditedAndDeleted()
{
    FDestinos dialog(*m_state);
    // A plain http address off this machine is refused by the form; then put right.
    UiTest::WhenModal<FEDestino>([](FEDestino* f) {
        f->Nombre->setText("nomina");
        f->Url->setText("http://192.0.2.1/x");
        f->Credencial->setText("firma");
        f->accept();
        QVERIFY(f->isVisible());
        f->Url->setText("https://nomina.example/lecturas");
        f->accept();
    });
    dialog.Agregar();
    QCOMPARE(m_prompter->shown.size(), 1);
    QVERIFY(m_prompter->shown[0].text.contains("https://"));
    QCOMPARE(dialog.Lst()->topLevelItemCount(), 1);
    QCOMPARE(dialog.Lst()->topLevelItem(0)->text(0), QString("nomina"));
    const QList<Destination> stored = Outbox::List(m_state->Db);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].CredentialFile, QString("firma"));

    // A credential others can read is refused.
    QFile::setPermissions(m_dir->filePath("firma"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    UiTest::WhenModal<FEDestino>([](FEDestino* f) {
        f->Activo->setChecked(false);
        f->accept();
        QVERIFY(f->isVisible());
        f->reject();
    });
    dialog.Modificar();
    QVERIFY(m_prompter->shown.last().text.contains("0600"));
    QVERIFY(Outbox::List(m_state->Db)[0].Enabled);

    m_prompter->yesNo.enqueue(true);
    dialog.Borrar();
    QCOMPARE(dialog.Lst()->topLevelItemCount(), 0);
    QVERIFY(Outbox::List(m_state->Db).isEmpty());
    QList<QByteArray> lines;
    for (const AuditRow& r : m_state->Audit.GetRecords(QDate(2000, 1, 1), QDate(2100, 1, 1)).Rows) lines << r.Descripcion.trimmed();
    QVERIFY(lines.contains("Destinos: agregar nomina (webhook)"));
    QVERIFY(lines.contains("Destinos: borrar nomina (webhook)"));
}

void TestFDestinos::queue(const QString& url, int n)
{
    Destination d;
    d.Name = "nomina";
    d.Url = url;
    d.CredentialFile = "firma";
    Outbox::Add(m_state->Db, d);
    // Readings stored as a download stores them: each save queues them.
    for (int i = 0; i < n; ++i) {
        DatabaseStatement st;
        st.Attach(m_state->Db);
        st.Prepare("INSERT INTO reg(regfyh,regfec,reghor,regrel,reglec,regnum,regnun,regdow,regfl1,regfl2,regfl3,regnre,"
                   "regdes) VALUES(?,?,?,?,?,?,?,'202601010000',0,1,1,'1',?)");
        const QByteArray minute = QByteArray::number(10 + i), tag = QByteArray::number(1000 + i);
        st.Bind(1, "2026010108" + minute, DatabaseStatement::Text);
        st.Bind(2, FGrales::ScrambleKeyed("20260101", 1), DatabaseStatement::Text);
        st.Bind(3, FGrales::ScrambleKeyed("08" + minute, 1), DatabaseStatement::Text);
        st.Bind(4, FGrales::ScrambleKeyed("1", 1), DatabaseStatement::Text);
        st.Bind(5, FGrales::ScrambleKeyed("01", 1), DatabaseStatement::Text);
        st.Bind(6, FGrales::ScrambleKeyed(tag, 1), DatabaseStatement::Text);
        st.Bind(7, tag, DatabaseStatement::Text);
        st.Bind(8, FGrales::ScrambleKeyed("", 1), DatabaseStatement::Text);
        st.Step();
        st.Close();
    }
    m_state->Db.Begin();
    Outbox::QueueSaved(m_state->Db, "202601010000");
    m_state->Db.Commit();
}

void TestFDestinos::sendParkAndRetry()
{
    TestReceiver receiver;
    QVERIFY(receiver.Listen());
    queue(receiver.Url(), 30);

    TestReceiver::Behaviour refuse;
    refuse.How = TestReceiver::Mode::Status;
    refuse.Status = 400;
    refuse.Body = "legajo desconocido";
    receiver.Script({refuse});
    FEnvios window(*m_state);
    QSignalSpy ended(&window, &FEnvios::passEnded);
    QCOMPARE(window.Resumen()->topLevelItem(0)->text(1), QString("30"));
    window.Enviar();
    QVERIFY(ended.wait(30000));
    QVERIFY2(window.Resultado()->text().contains("nomina: entregadas 0, pendientes 0, 30 apartadas"),
             qPrintable(window.Resultado()->text()));
    QCOMPARE(window.Resumen()->topLevelItem(0)->text(1), QString("0"));
    QCOMPARE(window.Resumen()->topLevelItem(0)->text(3), QString("30"));
    QCOMPARE(window.Apartadas()->topLevelItemCount(), 30);
    QVERIFY(window.Apartadas()->topLevelItem(0)->text(FEnvios::Motivo).contains("legajo desconocido"));

    window.Reintentar();
    QVERIFY(ended.wait(30000));
    QCOMPARE(window.Apartadas()->topLevelItemCount(), 0);
    QCOMPARE(window.Resumen()->topLevelItem(0)->text(2), QString("30"));
    QCOMPARE(receiver.Distinct().size(), 30);
}

namespace {

// Counts the paintings of a widget.
class PaintCount : public QObject
{
public:
    explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

} // namespace

void TestFDestinos::passOffTheWindowAndCancelled()
{
    // The payroll server takes the connection and never answers: the pass waits for it on a
    // thread of its own, the window keeps painting and refreshing, and Cancelar ends the wait.
    TestReceiver receiver;
    QVERIFY(receiver.Listen());
    TestReceiver::Behaviour hang;
    hang.How = TestReceiver::Mode::Hang;
    receiver.SetDefault(hang);
    queue(receiver.Url(), 5);
    FEnvios window(*m_state);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy ended(&window, &FEnvios::passEnded);
    auto* enviar = window.findChild<QPushButton*>("cmdEnviar");
    auto* salir = window.findChild<QPushButton*>("cmdSalir");
    QTest::mouseClick(enviar, Qt::LeftButton);
    QVERIFY(window.Sending());
    QVERIFY(window.Espera()->isVisible());
    QVERIFY(!enviar->isEnabled());
    // The request reached the receiver, which holds it.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.Requests().size(), 1, 10000);
    QVERIFY(window.Sending());
    // The window repaints (the waiting line counts its seconds) and reads the queues again.
    PaintCount painted(window.Espera()->Text());
    const QTreeWidgetItem* before = window.Resumen()->topLevelItem(0);
    QTRY_VERIFY_WITH_TIMEOUT(painted.paints > 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(window.Resumen()->topLevelItem(0) != before, FEnvios::kRefreshMs * 4);
    QVERIFY(window.Sending());
    // Alt+S while it sends: the Salir button is off, so nothing waits to close the window
    // once the pass is over.
    QVERIFY(!salir->isEnabled());
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    QVERIFY(window.isVisible());

    QTest::mouseClick(window.Espera()->CancelButton(), Qt::LeftButton);
    QVERIFY(ended.wait(10000));
    QVERIFY(!window.Sending());
    QVERIFY(window.isVisible());
    QVERIFY(!window.Espera()->isVisible());
    QVERIFY(enviar->isEnabled() && salir->isEnabled());
    QVERIFY2(window.Resultado()->text().contains("cancelado"), qPrintable(window.Resultado()->text()));
    // The batch was not confirmed: every reading still waits in the queue.
    const QList<Destination> d = Outbox::List(m_state->Db);
    QCOMPARE(Outbox::Count(m_state->Db, d[0].Id, Outbox::Pending), 5);
    QCOMPARE(window.Resumen()->topLevelItem(0)->text(1), QString("5"));
    QVERIFY(receiver.Taken().isEmpty());
}

void TestFDestinos::escDuringAPassEndsItFirst()
{
    TestReceiver receiver;
    QVERIFY(receiver.Listen());
    TestReceiver::Behaviour hang;
    hang.How = TestReceiver::Mode::Hang;
    receiver.SetDefault(hang);
    queue(receiver.Url(), 2);
    FEnvios window(*m_state);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy ended(&window, &FEnvios::passEnded);
    window.Enviar();
    QTRY_COMPARE_WITH_TIMEOUT(receiver.Requests().size(), 1, 10000);
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(ended.wait(10000));
    QVERIFY(!window.isVisible());
    const QList<Destination> d = Outbox::List(m_state->Db);
    QCOMPARE(Outbox::Count(m_state->Db, d[0].Id, Outbox::Pending), 2);
}

void TestFDestinos::probeOffTheWindowAndCancelled()
{
    TestReceiver receiver;
    QVERIFY(receiver.Listen());
    TestReceiver::Behaviour hang;
    hang.How = TestReceiver::Mode::Hang;
    receiver.SetDefault(hang);
    queue(receiver.Url(), 0);
    FDestinos dialog(*m_state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy ended(&dialog, &FDestinos::probeEnded);
    QTest::mouseClick(dialog.findChild<QPushButton*>("cmd4"), Qt::LeftButton);
    QVERIFY(dialog.Probing());
    QVERIFY(dialog.Espera()->isVisible());
    QVERIFY2(dialog.Espera()->Text()->text().startsWith("Probando nomina"), qPrintable(dialog.Espera()->Text()->text()));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.Requests().size(), 1, 10000);
    QVERIFY(dialog.Probing());
    QVERIFY(!dialog.findChild<QPushButton*>("cmd3")->isEnabled()); // Salir waits
    QTest::mouseClick(dialog.Espera()->CancelButton(), Qt::LeftButton);
    QVERIFY(ended.wait(10000));
    QVERIFY(!dialog.Probing());
    QCOMPARE(m_prompter->LastText(), QString("nomina: prueba cancelada"));
    QVERIFY(dialog.findChild<QPushButton*>("cmd3")->isEnabled());

    // Answering, it says so.
    receiver.SetDefault({});
    dialog.Probar();
    QVERIFY(ended.wait(30000));
    QCOMPARE(m_prompter->LastText(), QString("nomina: responde"));
}

void TestFDestinos::parkedShowThePerson()
{
    // A parked reading is told by its moment as every list writes one, and by the person.
    TestSupport::WriteFile(m_dir->filePath("quento.tar"), QByteArray());
    {
        ClsTarjetas tags;
        tags.Iniciar(m_dir->filePath("quento.tar"));
        TagEntry e = TagEntry::Blank(0x1000);
        TagEntry::Fit(e.Legajo, "L-0042");
        TagEntry::Fit(e.Descrip, "Gomez, Ana");
        QCOMPARE(tags.GrabarEntradas({e}), qint16(1));
    }
    TestReceiver receiver;
    QVERIFY(receiver.Listen());
    queue(receiver.Url(), 1);
    TestReceiver::Behaviour refuse;
    refuse.How = TestReceiver::Mode::Status;
    refuse.Status = 422;
    refuse.Body = "legajo desconocido";
    receiver.SetDefault(refuse);
    FEnvios window(*m_state);
    QSignalSpy ended(&window, &FEnvios::passEnded);
    window.Enviar();
    QVERIFY(ended.wait(30000));
    QCOMPARE(window.Apartadas()->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = window.Apartadas()->topLevelItem(0);
    QCOMPARE(row->text(FEnvios::Momento), QString("01/01/2026 08:10"));
    QCOMPARE(row->text(FEnvios::Tag), QString("1000"));
    QCOMPARE(row->text(FEnvios::Legajo), QString("L-0042"));
    QCOMPARE(row->text(FEnvios::Descripcion), QString("Gomez, Ana"));
    QVERIFY2(row->text(FEnvios::Motivo).contains("legajo desconocido"), qPrintable(row->text(FEnvios::Motivo)));
    QVERIFY2(window.Resultado()->text().contains("1 apartada"), qPrintable(window.Resultado()->text()));
    // The moment is read whole in its column.
    const QFontMetrics fm = window.Apartadas()->fontMetrics();
    QVERIFY(window.Apartadas()->columnWidth(FEnvios::Momento) > fm.horizontalAdvance(row->text(FEnvios::Momento)));
}

QTEST_MAIN(TestFDestinos)
#include "tst_fdestinos.moc"

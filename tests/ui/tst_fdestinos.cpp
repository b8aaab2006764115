/*
 * Drives the two delivery windows over a session logged in to a temporary folder, with a prompter
 * that records messages and supplies queued answers. The destination test enters data through the
 * modal editor, then looks for the result in the list, the stored destinations and the audit
 * records. The sending test puts thirty readings straight into the database, queues them, and lets
 * a local receiver refuse and later accept them. Setup runs anew before each test, so no
 * destination or reading passes from one to another.
 */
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

#include <QCheckBox>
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

private:
    // Declared first, so it would also be destroyed last: the session works inside this folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ProcessState> m_state;
    std::unique_ptr<TestPrompter> m_prompter;
};

// The credential file gets owner-only permissions here because the form refuses one that others
// can read; the destination test loosens them later to provoke that refusal.
void TestFDestinos::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_state = UiTest::LoggedIn(*m_dir);
    m_prompter = std::make_unique<TestPrompter>();
    TestSupport::WriteFile(m_dir->filePath("firma"), "clave\n");
    QFile::setPermissions(m_dir->filePath("firma"), QFile::ReadOwner | QFile::WriteOwner);
}

// The session goes before the folder, so that nothing still has files open there when the folder
// is deleted.
void TestFDestinos::cleanup()
{
    m_prompter.reset();
    m_state.reset();
    m_dir.reset();
}

// Logs in once per level on the same folder. Levels 0 and 1 must find the destinations entry
// disabled and level 2 enabled, while the deliveries entry stays enabled for all three.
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
        // Still visible means the first accept was refused; the second one, with https, closes the
        // form and lets Agregar return.
        QVERIFY(f->isVisible());
        f->Url->setText("https://nomina.example/lecturas");
        f->accept();
    });
    dialog.Agregar();
    // One message in total: the refusal of the http address. The accepted attempt adds none.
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
        // The refused form stays open, so it has to be rejected here or Modificar would not
        // return.
        f->reject();
    });
    dialog.Modificar();
    QVERIFY(m_prompter->shown.last().text.contains("0600"));
    // The box was unticked before the refusal, so a destination still enabled shows that nothing
    // of the edit was stored.
    QVERIFY(Outbox::List(m_state->Db)[0].Enabled);

    // The answer must be queued before Borrar, which asks for confirmation while it runs.
    m_prompter->yesNo.enqueue(true);
    dialog.Borrar();
    QCOMPARE(dialog.Lst()->topLevelItemCount(), 0);
    QVERIFY(Outbox::List(m_state->Db).isEmpty());
    QList<QByteArray> lines;
    for (const AuditRow& r : m_state->Audit.GetRecords(QDate(2000, 1, 1), QDate(2100, 1, 1)).Rows) lines << r.Descripcion.trimmed();
    QVERIFY(lines.contains("Destinos: agregar nomina (webhook)"));
    QVERIFY(lines.contains("Destinos: borrar nomina (webhook)"));
}

void TestFDestinos::sendParkAndRetry()
{
    TestReceiver receiver;
    QVERIFY(receiver.Listen());
    Destination d;
    d.Name = "nomina";
    d.Url = receiver.Url();
    d.CredentialFile = "firma";
    Outbox::Add(m_state->Db, d);
    // Readings stored as a download stores them: each save queues them.
    for (int i = 0; i < 30; ++i) {
        DatabaseStatement st;
        st.Attach(m_state->Db);
        st.Prepare("INSERT INTO reg(regfyh,regfec,reghor,regrel,reglec,regnum,regnun,regdow,regfl1,regfl2,regfl3,regnre,"
                   "regdes) VALUES(?,?,?,?,?,?,?,'202601010000',0,1,1,'1',?)");
        // Gives every reading its own minute and tag: i = 5 yields minute 15 and tag 1005. The
        // final count of 30 distinct deliveries depends on this.
        const QByteArray minute = QByteArray::number(10 + i), tag = QByteArray::number(1000 + i);
        st.Bind(1, "2026010108" + minute, DatabaseStatement::Text);
        st.Bind(2, FGrales::ScrambleKeyed("20260101", 1), DatabaseStatement::Text);
        st.Bind(3, FGrales::ScrambleKeyed("08" + minute, 1), DatabaseStatement::Text);
        st.Bind(4, FGrales::ScrambleKeyed("1", 1), DatabaseStatement::Text);
        st.Bind(5, FGrales::ScrambleKeyed("01", 1), DatabaseStatement::Text);
        st.Bind(6, FGrales::ScrambleKeyed(tag, 1), DatabaseStatement::Text);
        st.Bind(7, tag, DatabaseStatement::Text);
        // Parameter 8 is regdes, the last column; the five columns before it are literals in the
        // statement.
        st.Bind(8, FGrales::ScrambleKeyed("", 1), DatabaseStatement::Text);
        st.Step();
        st.Close();
    }
    m_state->Db.Begin();
    // The stamp is the one the rows carry in regdow. Queueing runs inside a transaction of its
    // own, after the inserts.
    Outbox::QueueSaved(m_state->Db, "202601010000");
    m_state->Db.Commit();

    TestReceiver::Behaviour refuse;
    refuse.How = TestReceiver::Mode::Status;
    refuse.Status = 400;
    refuse.Body = "legajo desconocido";
    // The script holds a single refusal, yet it parks all thirty readings, and the retry succeeds
    // without a new script.
    receiver.Script({refuse});
    FEnvios window(*m_state);
    // Column 1 counts readings waiting, column 2 those delivered and column 3 those parked. The
    // thirty move from 1 to 3 on the refusal and end in 2 after the retry.
    QCOMPARE(window.Resumen()->topLevelItem(0)->text(1), QString("30"));
    window.Enviar();
    QCOMPARE(window.Resumen()->topLevelItem(0)->text(1), QString("0"));
    QCOMPARE(window.Resumen()->topLevelItem(0)->text(3), QString("30"));
    QCOMPARE(window.Apartadas()->topLevelItemCount(), 30);
    QVERIFY(window.Apartadas()->topLevelItem(0)->text(4).contains("legajo desconocido"));

    window.Reintentar();
    QCOMPARE(window.Apartadas()->topLevelItemCount(), 0);
    QCOMPARE(window.Resumen()->topLevelItem(0)->text(2), QString("30"));
    QCOMPARE(receiver.Distinct().size(), 30);
}

QTEST_MAIN(TestFDestinos)
#include "tst_fdestinos.moc"

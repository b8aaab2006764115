/*
 * Drives the tag base dialog and its entry form against files written into a fixture folder, then
 * compares the list, the prompts, the audit lines and the bytes on disk. A typical test writes
 * quento.tar, builds FMETouchs on the fixture's state, calls the dialog's click methods or presses
 * its buttons, and reads the file again after mnuSalir_Click. Modal forms and prompts block the
 * call that opens them, so the UiTest::WhenModal handler and the TestPrompter answers have to be
 * queued before that call. kThree is the shared starting base, and many expected rows, counts and
 * orders depend on its values.
 */
#include "CollectorFixture.h"
#include "TagBaseFixture.h"
#include "TestPrompter.h"
#include "UiTestSupport.h"

#include "readings/ClsReader.h"
#include "tags/ClsTarjetas.h"
#include "tags/TagCsv.h"
#include "transport/ResultCode.h"
#include "ui/FETouch.h"
#include "ui/FMETouchs.h"
#include "ui/FormP.h"
#include "ui/TagBaseFilter.h"
#include "ui/TagBaseModel.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <unistd.h>

using TagBaseFixture::Bytes;
using TagBaseFixture::Entry;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// The tag base editor and its entry form: what they list, the form's checks, what "Salir"
// writes (and that nothing else writes), the audit lines, search, sort and CSV files.
class TestFMETouchs : public QObject
{
    Q_OBJECT

private slots:
    void opensWithCaptionsAndRows();
    // Qt Test pairs a slot ending in _data with the slot of the same name and runs the test once
    // for each row it adds. The two names must stay in step.
    void entryChecks_data();
    void entryChecks();
    void wideTagsAndNumberTypeSurviveASave();
    void changeKeepsEveryOtherByte();
    void closeBoxAsksAndKeepsTheFile();
    void auditOnlyWhatWasSaved();
    void baja();
    void duplicateLegajoWarns_data();
    void duplicateLegajoWarns();
    void searchBox_data();
    void searchBox();
    void headerSortsAndSalirWritesThatOrder();
    void csvImportWithABadRowChangesNothing();
    void csvImportRefusesOwnFiles();
    void csvImportAddsOrReplaces();
    void csvImportSaysItsEncoding();
    void csvExport();
    void csvExportNeverOverOwnFiles();
    void unreadableBaseIsNeverWritten();
    void operatorChangesAnEntryAndTheNextDownloadUsesIt();
};

namespace {

// Searches the dialog's children by object name and gives null when none matches, so the names
// passed here must be the ones the dialogs set. The same name means different buttons: mnu1 is
// "Modificar" in the list dialog but cancels the entry form.
QPushButton* button(const QWidget& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }

// The arguments are tag, description, group, highlight mark, news mark and employee number. The
// names are already in alphabetical order while the tags (6699, 255 and 3125 in decimal) and the
// employee numbers are not, which the sorting test relies on.
const QList<TagEntry> kThree{Entry(0x1A2B, "ANA GOMEZ", 7, 1, 0, "1045"), Entry(0x00FF, "LUIS PEREZ", 0, 0, 1, "88"),
                             Entry(0x0C35, "MARTA DIAZ", 12, 0, 0, "2002")};

// Gives the cells as the list shows them, in column order: tag, description, group, Resaltar,
// Novedad, Legajo.
QStringList rowTexts(const TagBaseModel& m, int row)
{
    QStringList out;
    for (int c = 0; c < TagBaseModel::ColumnCount; ++c) out << m.Text(row, c);
    return out;
}

// Reads the model and not the search filter, so it shows the whole list in its current order,
// which is also the order "Salir" writes.
QStringList column(const TagBaseModel& m, int c)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << m.Text(r, c);
    return out;
}

// Types into the new-entry form once it shows, presses its first button, then cancels it.
void typeNewEntry(const QString& touch, const QString& descrip, const QString& grupo, const QString& legajo,
                  bool resaltar = false, QString* touchAfter = nullptr)
{
    // The handler runs later, when the form opens, and by then the temporary strings passed by the
    // caller are gone. Capturing by value copies them; touchAfter is copied as a pointer, so its
    // target must outlive the form.
    UiTest::WhenModal<FETouch>([=](FETouch* f) {
        f->Touch()->setText(touch);
        f->Descrip()->setText(descrip);
        f->TxtGrupo()->setText(grupo);
        f->TxtLega()->setText(legajo);
        f->ChkResaltar()->setChecked(resaltar);
        button(*f, "mnu0")->click();
        if (touchAfter) *touchAfter = f->Touch()->text();
        button(*f, "mnu1")->click();
    });
}

// Keeps the audit lines by their prefix, which takes in both the plain "Base de Tags" line of the
// menu command and the "Base de Tags:..." lines of single operations.
QList<QByteArray> baseAudit(CollectorFixture& fx)
{
    QList<QByteArray> out;
    for (const QByteArray& line : fx.AuditLines())
        if (line.startsWith("Base de Tags")) out << line;
    return out;
}

} // namespace

void TestFMETouchs::opensWithCaptionsAndRows()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // An entry with tag 0 in the middle (a file made elsewhere) and a negative one are not listed.
    WriteFile(fx.Path("quento.tar"), Bytes({kThree[0], Entry(0, "CERO"), kThree[1], Entry(-5, "NEG"), kThree[2]}));
    // The base is read while the dialog is being built, so quento.tar must be in place before this
    // line.
    FMETouchs d(fx.St());
    QCOMPARE(d.windowTitle(), QStringLiteral("Base de Tags"));
    QCOMPARE(d.findChild<QLabel*>("lblTitle")->text(), QStringLiteral("Base de Tags"));
    QCOMPARE(d.ListBase()->toolTip(), QStringLiteral("Haga Click en una columna para Ordenar"));
    const QStringList captions{"&Nuevo", "&Modificar", "&Baja", "&Salir"};
    // The buttons are named mnu0 to mnu3 in caption order, so mnu3 is "Salir".
    for (int i = 0; i < captions.size(); ++i)
        QCOMPARE(button(d, QByteArray("mnu" + QByteArray::number(i)).constData())->text(), captions[i]);
    QStringList headers;
    for (int c = 0; c < TagBaseModel::ColumnCount; ++c)
        headers << d.Model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Orden", "Descripción", "Grupo", "Resaltar", "Novedad", "Legajo"}));
    QCOMPARE(d.Model()->rowCount(), 3);
    // Groups are padded to three digits (7 becomes 007), a set mark shows as X and a cleared one
    // as an empty cell.
    QCOMPARE(rowTexts(*d.Model(), 0), (QStringList{"1A2B", "ANA GOMEZ", "007", "X", "", "1045"}));
    QCOMPARE(rowTexts(*d.Model(), 1), (QStringList{"00FF", "LUIS PEREZ", "000", "", "X", "88"}));
    QCOMPARE(rowTexts(*d.Model(), 2), (QStringList{"0C35", "MARTA DIAZ", "012", "", "", "2002"}));
    QCOMPARE(d.CountText(), QStringLiteral("3 tags"));
    // The tag number travels with each row as a number.
    QCOMPARE(d.Model()->index(1, 3).data(TagBaseModel::TagRole).toDouble(), 255.0);
}

void TestFMETouchs::entryChecks_data()
{
    // Goes into Cfg.Longtag, the number of digits a tag is padded to: with 4, "f" becomes 000F.
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("touch");
    QTest::addColumn<QString>("descrip");
    QTest::addColumn<QString>("grupo");
    QTest::addColumn<QString>("message");  // empty when the entry is taken
    QTest::addColumn<QStringList>("added"); // the new row: tag, description, group
    // What the tag box holds after the first button. A tag that is taken or already listed is
    // rewritten padded in upper case, a wrong or out-of-range one is cleared, and a blank one
    // stays as typed. With a blank description "F" is still unpadded, so that refusal comes before
    // the rewrite.
    QTest::addColumn<QString>("touchAfter");
    const QString wrong = QStringLiteral("El número ingresado es incorrecto");
    const QString range = QStringLiteral("El número ingresado es incorrecto: el tag debe estar entre 1 y 7FFFFFFF");
    QTest::newRow("lower case padded") << 4 << "1a2c" << "Nueva" << "7" << ""
                                       << QStringList{"1A2C", "Nueva", "007"} << "1A2C";
    QTest::newRow("one digit") << 4 << "f" << "Nueva" << "" << "" << QStringList{"000F", "Nueva", "000"}
                               << "000F";
    // A group that is not a number is taken as 000 and not refused, unlike a bad tag.
    QTest::newRow("group not a number") << 4 << "F" << "Nueva" << "x" << ""
                                        << QStringList{"000F", "Nueva", "000"} << "000F";
    QTest::newRow("description trimmed") << 4 << "F" << "  Nueva  " << "00" << ""
                                         << QStringList{"000F", "Nueva", "000"} << "000F";
    QTest::newRow("not hexadecimal") << 4 << "1A2G" << "Nueva" << "1" << wrong << QStringList{} << "";
    QTest::newRow("no tag") << 4 << "  " << "Nueva" << "1" << "Debe Especifiar el número de Tag"
                            << QStringList{} << "  ";
    QTest::newRow("blank description") << 4 << "F" << "   " << "1"
                                       << "La descripción no puede quedar vacía" << QStringList{} << "F";
    QTest::newRow("tag 0") << 4 << "0" << "Nueva" << "1" << range << QStringList{} << "";
    // 80000000 is 2147483648, one more than the largest signed 32-bit number. The 7FFFFFFF row
    // below is the last tag accepted, so the two rows pin both sides of the limit.
    QTest::newRow("tag 80000000") << 8 << "80000000" << "Nueva" << "1" << range
                                  << QStringList{} << "";
    QTest::newRow("tag 7FFFFFFF") << 8 << "7fffffff" << "Nueva" << "1" << ""
                                  << QStringList{"7FFFFFFF", "Nueva", "001"} << "7FFFFFFF";
    // Typed in lower case but found as 1A2B: the comparison goes by the tag and not by the typed
    // text.
    QTest::newRow("already listed") << 4 << "1a2b" << "Otra" << "1"
                                    << "El tag 1A2B ya está en la lista (ANA GOMEZ)" << QStringList{} << "1A2B";
}

void TestFMETouchs::entryChecks()
{
    QFETCH(int, digits);
    QFETCH(QString, touch);
    QFETCH(QString, descrip);
    QFETCH(QString, grupo);
    QFETCH(QString, message);
    QFETCH(QStringList, added);
    QFETCH(QString, touchAfter);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    fx.St().Cfg.Longtag = qint16(digits);
    WriteFile(fx.Path("quento.tar"), Bytes(kThree));
    // The prompter is never handed to the dialog; its existence is enough to catch the prompts. It
    // therefore has to be created before whatever may raise one.
    TestPrompter prompter;
    FMETouchs d(fx.St());
    QString after;
    bool captionSeen = false;
    // Capturing by reference works here because mnuNuevo_Click does not return until the form is
    // closed, so the locals are still alive when the handler runs.
    UiTest::WhenModal<FETouch>([&](FETouch* f) {
        captionSeen = f->windowTitle() == QLatin1String("Usuario") && button(*f, "mnu0")->text() == "Actualizar" &&
                      f->TxtGrupo()->text() == "00" && f->Touch()->isEnabled();
        f->Touch()->setText(touch);
        f->Descrip()->setText(descrip);
        f->TxtGrupo()->setText(grupo);
        button(*f, "mnu0")->click();
        // Read between the two clicks: the first button leaves its result in the box, and the
        // second closes the form.
        after = f->Touch()->text();
        button(*f, "mnu1")->click();
    });
    d.mnuNuevo_Click();
    // Starts out false, so this also fails if the form never opened and the handler never ran.
    QVERIFY(captionSeen);
    QCOMPARE(after, touchAfter);
    if (message.isEmpty()) {
        QVERIFY2(prompter.shown.isEmpty(), qPrintable(prompter.Texts().join('|')));
        QCOMPARE(d.Model()->rowCount(), 4);
        QCOMPARE(rowTexts(*d.Model(), 3).mid(0, 3), added);
        // With no sort chosen the new entry goes after the three existing ones, at row 3 counted
        // from 0, and becomes the selected row.
        QCOMPARE(d.SelectedRow(), 3);
    } else {
        QCOMPARE(prompter.Texts(), QStringList{message});
        QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
        QCOMPARE(d.Model()->rowCount(), 3);
        // A refused entry must leave the list unmodified, or closing the dialog would ask about
        // changes that were never made.
        QVERIFY(!d.Model()->Dirty());
    }
}

// A tag wider than LONGTOUCH digits stays whole: listed with all its digits, distinct from
// the tag its last digits spell, and saved as the number it is, whatever number type the
// selected collector uses. A base saved without edits is the file it was.
void TestFMETouchs::wideTagsAndNumberTypeSurviveASave()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    fx.St().Registry.GetCurData(1);
    fx.St().Registry.m_TipoNumero = 1; // decimal tag numbers on this collector
    fx.Select(1);
    // The last four digits of 12345678 spell the second tag, so cutting tags to four digits would
    // make the two look alike. The third tag is 4660 in decimal, yet the list must show 1234
    // although this collector uses decimal numbers.
    const QByteArray before = Bytes({Entry(0x12345678, "ANCHO", 1, 0, 0, "1"), Entry(0x5678, "CORTO", 2, 0, 0, "2"),
                                     Entry(0x1234, "DECIMAL?", 3, 0, 0, "3")});
    WriteFile(fx.Path("quento.tar"), before);
    TestPrompter prompter;
    FMETouchs d(fx.St());
    QCOMPARE(column(*d.Model(), 0), (QStringList{"12345678", "5678", "1234"}));
    // Row 1, not row 0: the search compares whole numbers, so the wide tag does not answer for the
    // one its last digits spell.
    QCOMPARE(d.Model()->RowOfTag(0x5678), 1);
    d.mnuSalir_Click();
    QVERIFY(prompter.shown.isEmpty());
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(ReadFile(fx.Path("quento.tar")), before);
}

// Changing one entry rewrites that record only; the others, reserved bytes and all, stay.
void TestFMETouchs::changeKeepsEveryOtherByte()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // The entry to change sits between two others, so damage on either side of it would show in
    // the byte comparison.
    QList<TagEntry> entries{Entry(0x12345678, "ANCHO"), kThree[0], kThree[1]};
    entries[2].Reservado3 = 77; // something another program keeps there
    TagEntry::Fit(entries[2].Reservado1, "OTRO");
    const QByteArray before = Bytes(entries);
    WriteFile(fx.Path("quento.tar"), before);
    TestPrompter prompter;
    FMETouchs d(fx.St());
    d.SelectRow(1);
    // For an existing entry the form opens filled in, with the tag box disabled, so the record
    // keeps its number. Its first button reads "&Aceptar" here and "Actualizar" for a new entry.
    UiTest::WhenModal<FETouch>([](FETouch* f) {
        QVERIFY(!f->Touch()->isEnabled());
        QCOMPARE(f->Touch()->text(), QStringLiteral("1A2B"));
        QCOMPARE(f->Descrip()->text(), QStringLiteral("ANA GOMEZ"));
        QCOMPARE(f->TxtGrupo()->text(), QStringLiteral("007"));
        QVERIFY(f->ChkResaltar()->isChecked());
        QVERIFY(!f->ChkNovedad()->isChecked());
        QCOMPARE(f->TxtLega()->text(), QStringLiteral("1045"));
        QCOMPARE(button(*f, "mnu0")->text(), QStringLiteral("&Aceptar"));
        // The surrounding spaces must be gone from both the list and the saved record, which are
        // compared with "5001".
        f->TxtLega()->setText(QStringLiteral(" 5001 "));
        f->ChkResaltar()->setChecked(false);
        button(*f, "mnu0")->click();
    });
    d.mnuModificar_Click();
    // Operation is 1 after an accepted change and -1 after a cancelled form, as
    // auditOnlyWhatWasSaved checks.
    QCOMPARE(d.Base().Operation, qint16(1));
    QCOMPARE(rowTexts(*d.Model(), 1), (QStringList{"1A2B", "ANA GOMEZ", "007", "", "", "5001"}));
    d.mnuSalir_Click();
    const QByteArray after = ReadFile(fx.Path("quento.tar"));
    QCOMPARE(after.size(), before.size());
    // A record takes 102 bytes, so row 1 covers bytes 102 to 203. Whatever lies before 102 and
    // from 204 on must be identical, including the reserved fields filled in above.
    QCOMPARE(after.left(102), before.left(102));
    QCOMPARE(after.mid(204), before.mid(204));
    // The expected record is the original with just the two edited fields changed, so an
    // accidental change to the group, the description or the other mark would also be caught.
    TagEntry changed = kThree[0];
    changed.Resaltar = 0;
    TagEntry::Fit(changed.Legajo, "5001");
    QCOMPARE(after.mid(102, 102), Bytes({changed}));
}

void TestFMETouchs::closeBoxAsksAndKeepsTheFile()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    const QByteArray before = Bytes(kThree);
    WriteFile(fx.Path("quento.tar"), before);
    TestPrompter prompter;
    FMETouchs d(fx.St());
    // The dialog has to be visible first, so that isVisible can tell a refused close from an
    // accepted one.
    d.show();
    typeNewEntry("ABCD", "Nueva", "", "");
    d.mnuNuevo_Click();
    QCOMPARE(d.Model()->rowCount(), 4);

    // Each question takes one queued answer. The first close is refused and leaves the dialog open
    // with its unsaved entry; the second is let through and drops that entry.
    prompter.yesNo.enqueue(false); // stay
    d.close();
    QVERIFY(d.isVisible());
    QCOMPARE(prompter.shown.last().kind, QStringLiteral("ask"));
    QVERIFY(prompter.LastText().contains(QStringLiteral("no se grabaron")));

    prompter.yesNo.enqueue(true); // leave without saving
    d.close();
    QVERIFY(!d.isVisible());
    QCOMPARE(ReadFile(fx.Path("quento.tar")), before);
    // Abandoned work leaves no trace: the entry was taken into the list but never saved, so it
    // must not be audited.
    QVERIFY(baseAudit(fx).isEmpty());
}

void TestFMETouchs::auditOnlyWhatWasSaved()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    WriteFile(fx.Path("quento.tar"), Bytes(kThree));
    TestPrompter prompter;
    {
        // Nothing taken: a new-entry form cancelled, a change cancelled, a change with nothing changed.
        FMETouchs d(fx.St());
        // A handler is queued again before each opening of the form, here to press its cancel
        // button.
        UiTest::WhenModal<FETouch>([](FETouch* f) { button(*f, "mnu1")->click(); });
        d.mnuNuevo_Click();
        QCOMPARE(d.Base().Operation, qint16(-1));
        d.SelectRow(0);
        UiTest::WhenModal<FETouch>([](FETouch* f) { button(*f, "mnu1")->click(); });
        d.mnuModificar_Click();
        QCOMPARE(d.Base().Operation, qint16(-1));
        // Accepting the form with its values untouched must count as no change: the list stays
        // clean and "Salir" adds no audit line.
        UiTest::WhenModal<FETouch>([](FETouch* f) { button(*f, "mnu0")->click(); });
        d.mnuModificar_Click();
        QVERIFY(!d.Model()->Dirty());
        d.mnuSalir_Click();
        QVERIFY(baseAudit(fx).isEmpty());
    }
    {
        FMETouchs d(fx.St());
        typeNewEntry("ABCD", "Nueva", "", "");
        d.mnuNuevo_Click();
        // The new entry became the selected row when it was added, so row 0 has to be selected
        // again or the change would go to the new entry.
        d.SelectRow(0);
        UiTest::WhenModal<FETouch>([](FETouch* f) {
            f->ChkNovedad()->setChecked(true);
            button(*f, "mnu0")->click();
        });
        d.mnuModificar_Click();
        QVERIFY(baseAudit(fx).isEmpty()); // not yet in the file
        d.mnuSalir_Click();
        // Audit lines are held back until "Salir" saves, then written one per operation in the
        // order the operations were made.
        QCOMPARE(baseAudit(fx), (QList<QByteArray>{"Base de Tags:Nuevo", "Base de Tags:Modificar"}));
    }
}

void TestFMETouchs::baja()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    TestPrompter prompter;
    {
        // No quento.tar has been written yet. A missing base opens as an empty list, unlike the
        // unreadable one in unreadableBaseIsNeverWritten.
        FMETouchs empty(fx.St());
        empty.mnuBaja_Click();
        QCOMPARE(prompter.Texts(), QStringList{"No hay registros para borrar"});
        QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Warning);
    }
    prompter.shown.clear();
    WriteFile(fx.Path("quento.tar"), Bytes(kThree));
    FMETouchs d(fx.St());
    d.mnuBaja_Click(); // nothing selected
    QCOMPARE(d.Model()->rowCount(), 3);
    d.SelectRow(1);
    prompter.yesNo.enqueue(false);
    d.mnuBaja_Click();
    QCOMPARE(d.Model()->rowCount(), 3);
    QCOMPARE(prompter.shown.last().text, QStringLiteral(" ¿ Confirma el cambio ? "));
    QCOMPARE(prompter.shown.last().icon, Prompter::Icon::Question);
    // The row is named by tag and description, so the operator can see which entry is about to go.
    // Answering No keeps all three rows.
    QCOMPARE(prompter.shown.last().detail, QStringLiteral("Baja del tag 00FF: LUIS PEREZ"));
    prompter.yesNo.enqueue(true);
    d.mnuBaja_Click();
    QCOMPARE(column(*d.Model(), 0), (QStringList{"1A2B", "0C35"}));
    // The next tag takes the place of the one gone.
    QCOMPARE(d.SelectedRow(), 1);
    d.mnuSalir_Click();
    // The record is taken out of the file, not blanked: two records remain, in their former order.
    QCOMPARE(ReadFile(fx.Path("quento.tar")), Bytes({kThree[0], kThree[2]}));
    QCOMPARE(baseAudit(fx), QList<QByteArray>{"Base de Tags:Baja"});
}

void TestFMETouchs::duplicateLegajoWarns_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("answer");
    // With MODOLEGAJO=1 the employee number goes into the downloaded files, so the warning about
    // sharing one has an extra part that mentions "Reemplazar Tag por Legajo".
    QTest::addColumn<bool>("mentionsFiles");
    QTest::newRow("kept apart, answered No") << QByteArray() << false << false;
    QTest::newRow("kept apart, answered Yes") << QByteArray() << true << false;
    QTest::newRow("legajo in the files, answered No") << QByteArray("MODOLEGAJO=1\r\n") << false << true;
}

void TestFMETouchs::duplicateLegajoWarns()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, answer);
    QFETCH(bool, mentionsFiles);
    CollectorFixture fx(ini);
    QVERIFY(fx.Ready());
    WriteFile(fx.Path("quento.tar"), Bytes(kThree));
    TestPrompter prompter;
    prompter.yesNo.enqueue(answer);
    FMETouchs d(fx.St());
    // Tag ABCD is new and only employee number 1045 is taken, by ANA GOMEZ, so the single prompt
    // can come from nothing but that clash.
    typeNewEntry("ABCD", "Otra Persona", "", "1045");
    d.mnuNuevo_Click();
    QCOMPARE(prompter.shown.size(), 1);
    QCOMPARE(prompter.shown[0].kind, QStringLiteral("ask"));
    QVERIFY(prompter.LastText().startsWith(QStringLiteral("El legajo 1045 ya lo tiene el tag 1A2B (ANA GOMEZ).")));
    QCOMPARE(prompter.LastText().contains(QStringLiteral("Reemplazar Tag por Legajo")), mentionsFiles);
    // A shared employee number is a warning and not an error: Yes adds the fourth row, No leaves
    // the three.
    QCOMPARE(d.Model()->rowCount(), answer ? 4 : 3);
}

void TestFMETouchs::searchBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tags");
    // Matches "ANA GOMEZ", so the search ignores accents as well as case.
    QTest::newRow("name, any case") << "gómez" << QStringList{"1A2B"};
    QTest::newRow("part of a name") << "PEREZ" << QStringList{"00FF"};
    QTest::newRow("legajo") << "2002" << QStringList{"0C35"};
    QTest::newRow("tag digits") << "c3" << QStringList{"0C35"};
    // "a" is found in "ANA GOMEZ" and "MARTA DIAZ", while "LUIS PEREZ", tag 00FF and number 88 do
    // not contain it.
    QTest::newRow("shared letters") << "a" << QStringList{"1A2B", "0C35"};
    QTest::newRow("nothing") << "zz" << QStringList{};
    QTest::newRow("empty shows all") << "" << QStringList{"1A2B", "00FF", "0C35"};
}

void TestFMETouchs::searchBox()
{
    QFETCH(QString, text);
    QFETCH(QStringList, tags);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    WriteFile(fx.Path("quento.tar"), Bytes(kThree));
    FMETouchs d(fx.St());
    d.Search()->setText(text);
    QStringList shown;
    // Reads the filter, which holds just the matching rows; the model behind it keeps all three.
    for (int r = 0; r < d.Filter()->rowCount(); ++r) shown << d.Filter()->index(r, 0).data().toString();
    QCOMPARE(shown, tags);
    // The total alone is shown when nothing is hidden. Otherwise both numbers appear, as in "1 de
    // 3 tags", or "0 de 3 tags" when nothing matches.
    QCOMPARE(d.CountText(), tags.size() == 3 ? QStringLiteral("3 tags") : QStringLiteral("%1 de 3 tags").arg(tags.size()));
}

void TestFMETouchs::headerSortsAndSalirWritesThatOrder()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    WriteFile(fx.Path("quento.tar"), Bytes(kThree));
    FMETouchs d(fx.St());
    // The header must be on screen and laid out before it can be clicked by position.
    d.show();
    QHeaderView* header = d.ListBase()->horizontalHeader();
    // Clicks 5 pixels inside the left edge of the section and halfway down, in viewport
    // coordinates, so that a real mouse click sets off the sort.
    const auto click = [&](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    };
    click(TagBaseModel::Descripcion);
    // The file is already in this order, so the first click changes nothing visible; the second
    // click, which reverses the rows, is what proves the sort.
    QCOMPARE(column(*d.Model(), 1), (QStringList{"ANA GOMEZ", "LUIS PEREZ", "MARTA DIAZ"}));
    click(TagBaseModel::Descripcion);
    QCOMPARE(column(*d.Model(), 1), (QStringList{"MARTA DIAZ", "LUIS PEREZ", "ANA GOMEZ"}));
    click(TagBaseModel::Orden);
    // Tags sort by number, and moving to another column starts ascending again: 255, 3125, 6699.
    QCOMPARE(column(*d.Model(), 0), (QStringList{"00FF", "0C35", "1A2B"}));
    // Employee numbers of digits only go by value.
    click(TagBaseModel::Legajo);
    // Compared as text, 88 would come last, after 1045 and 2002.
    QCOMPARE(column(*d.Model(), 5), (QStringList{"88", "1045", "2002"}));
    // A new entry goes where the order puts it.
    typeNewEntry("0ABC", "Nueva", "", "500");
    d.mnuNuevo_Click();
    // The sort stays in force after the click: 500 lands between 88 and 1045 and not at the end.
    QCOMPARE(column(*d.Model(), 5), (QStringList{"88", "500", "1045", "2002"}));
    d.mnuSalir_Click();
    ClsTarjetas again;
    again.Iniciar(fx.Path("quento.tar"));
    QCOMPARE(again.CargarTarjetas(), qint16(1));
    QList<double> order;
    // Table belongs to the class and not to one object, so it must be read after CargarTarjetas
    // has loaded the saved file into it.
    for (const TagEntry& e : ClsTarjetas::Table())
        if (e.Tarjeta > 0) order << e.Tarjeta;
    // The tags follow their employee numbers 88, 500, 1045 and 2002, so the order on disk is the
    // one on screen and not the order of the tags.
    QCOMPARE(order, (QList<double>{0xFF, 0xABC, 0x1A2B, 0xC35}));
}

void TestFMETouchs::csvImportWithABadRowChangesNothing()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    WriteFile(fx.Path("quento.tar"), Bytes(kThree));
    WriteFile(fx.Path("nuevos.csv"), "Tag,Descripci\xC3\xB3n,Grupo,Resaltar,Novedad,Legajo\r\n"
                                     "ABCD,Nueva,1,X,,300\r\n"
                                     "12G4,Mala,1,,,301\r\n"
                                     "ABCE,,1,,,302\r\n"
                                     "ABCF,Buena,1,,,303\r\n");
    TestPrompter prompter;
    prompter.files.enqueue(fx.Path("nuevos.csv"));
    FMETouchs d(fx.St());
    d.mnuImportar_Click();
    QCOMPARE(prompter.shown.size(), 2); // the file dialog, then the refusal
    QCOMPARE(prompter.shown[1].icon, Prompter::Icon::Critical);
    const QString text = prompter.LastText();
    // Both bad rows are reported in a single message; the import does not stop at the first one.
    QVERIFY2(text.contains(QStringLiteral("Línea 3: el tag \"12G4\" no es un número hexadecimal")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Línea 4: la descripción está vacía")), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("Línea 2")));
    QCOMPARE(d.Model()->rowCount(), 3);
    QVERIFY(!d.Model()->Dirty());
}

void TestFMETouchs::csvImportRefusesOwnFiles()
{
    // Reading the database as a file would drop this program's locks on it.
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    WriteFile(fx.Path("quento.tar"), Bytes(kThree));
    TestPrompter prompter;
    prompter.files.enqueue(fx.Path("quento.qdf"));
    FMETouchs d(fx.St());
    d.mnuImportar_Click();
    QCOMPARE(prompter.shown.size(), 2);
    QCOMPARE(prompter.LastText(), QStringLiteral("No se puede leer %1: es un archivo propio del programa")
                                      .arg(QDir::toNativeSeparators(fx.Path("quento.qdf"))));
    QCOMPARE(d.Model()->rowCount(), 3);
}

void TestFMETouchs::csvImportAddsOrReplaces()
{
    // "1" adds to the list and "2" replaces it. A new fixture in each pass makes both start from
    // the same three tags.
    for (const QString answer : {QStringLiteral("1"), QStringLiteral("2")}) {
        CollectorFixture fx;
        QVERIFY(fx.Ready());
        WriteFile(fx.Path("quento.tar"), Bytes(kThree));
        // Semicolons, as a spreadsheet with a decimal comma writes them; a byte-order mark.
        WriteFile(fx.Path("cambios.csv"), "\xEF\xBB\xBFTag;Descripcion;Grupo;Resaltar;Novedad;Legajo\n"
                                          "1A2B;\"Gómez; Ana\";3;;X;1046\n"
                                          "abcd;Nueva;;;;\n");
        TestPrompter prompter;
        prompter.files.enqueue(fx.Path("cambios.csv"));
        prompter.msgAnswers.enqueue(answer);
        FMETouchs d(fx.St());
        d.mnuImportar_Click();
        QVERIFY(prompter.Texts().contains(QStringLiteral(
            "El archivo, leído como UTF-8, tiene 2 tags. ¿ Agregarlos a la lista (los tags que ya están se "
            "actualizan) o reemplazar la lista por ellos ?")));
        if (answer == QLatin1String("1")) {
            QCOMPARE(column(*d.Model(), 0), (QStringList{"1A2B", "00FF", "0C35", "ABCD"}));
            QCOMPARE(prompter.LastText(), QStringLiteral("Tags importados (archivo leído como UTF-8): 1 nuevos, 1 actualizados. Se graban "
                                                         "con \"Salir\"."));
        } else {
            // Replacing drops 00FF and 0C35, which the file does not contain.
            QCOMPARE(column(*d.Model(), 0), (QStringList{"1A2B", "ABCD"}));
        }
        // The row comes out the same either way. The empty Resaltar field clears the mark ANA
        // GOMEZ had, and the semicolon inside the quotes stays part of the description.
        QCOMPARE(rowTexts(*d.Model(), 0), (QStringList{"1A2B", "Gómez; Ana", "003", "", "X", "1046"}));
        d.mnuSalir_Click();
        // One line stands for the whole import, however many tags it brought.
        QCOMPARE(baseAudit(fx), QList<QByteArray>{"Base de Tags:Importar"});
        ClsTarjetas again;
        again.Iniciar(fx.Path("quento.tar"));
        again.CargarTarjetas();
        QCOMPARE(again.FindRecord(0x1A2B), qint16(1));
        // The base stores one byte per letter: the ó that came in as the UTF-8 pair C3 B3 is saved
        // as F3.
        QCOMPARE(again.Description(0), QByteArray("G\xF3mez; Ana"));
    }
}

void TestFMETouchs::csvImportSaysItsEncoding()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    WriteFile(fx.Path("quento.tar"), Bytes(kThree));
    // As a spreadsheet on a Spanish Windows saves it: Windows-1252, semicolons, no mark.
    WriteFile(fx.Path("oficina.csv"), "Tag;Descripci\xF3n;Grupo;Resaltar;Novedad;Legajo\r\n"
                                      "ABCD;Pe\xF1" "a \x80;1;;;\r\n");
    TestPrompter prompter;
    prompter.files.enqueue(fx.Path("oficina.csv"));
    prompter.msgAnswers.enqueue(QStringLiteral("1"));
    FMETouchs d(fx.St());
    d.mnuImportar_Click();
    QVERIFY2(prompter.Texts().join('\n').contains(QStringLiteral("El archivo, leído como Windows-1252, tiene 1 tags.")),
             qPrintable(prompter.Texts().join('\n')));
    QCOMPARE(prompter.LastText(), QStringLiteral("Tags importados (archivo leído como Windows-1252): 1 nuevos, 0 "
                                                 "actualizados. Se graban con \"Salir\"."));
    // The file's byte 80 is the euro sign in Windows-1252 but a control character in Latin-1, so
    // this cell tells the two encodings apart.
    QVERIFY(column(*d.Model(), 1).contains(QStringLiteral("Peña €")));
    // A refusal says it too: a wrong guess would show as wrong letters in the rows it names.
    WriteFile(fx.Path("mala.csv"), "Tag;Descripci\xF3n;Grupo;Resaltar;Novedad;Legajo\r\nZZ;Pe\xF1" "a;1;;;\r\n");
    prompter.files.enqueue(fx.Path("mala.csv"));
    d.mnuImportar_Click();
    QVERIFY2(prompter.LastText().startsWith(
                 QStringLiteral("No se importó ningún tag: mala.csv (leído como Windows-1252) tiene filas con errores.")),
             qPrintable(prompter.LastText()));
}

void TestFMETouchs::csvExport()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // The literal "\xD1" "and" is split because a hexadecimal escape runs on over any hexadecimal
    // digit that follows and would swallow the "a".
    WriteFile(fx.Path("quento.tar"), Bytes({Entry(0x1A2B, "GOMEZ, ANA \"LA\"", 7, 1, 0, "1045"),
                                            Entry(0x12345678, "\xD1" "and\xFA", 0, 0, 1, ""),
                                            Entry(0x7F, "=1+1", -1, 0, 0, "-5")}));
    TestPrompter prompter;
    prompter.files.enqueue(fx.Path("salida.csv"));
    FMETouchs d(fx.St());
    // Expected: a field containing quotes is quoted with its inner quotes doubled, and tag 7F is
    // padded to 007F. "=1+1" and the employee number "-5" get a leading apostrophe, while the
    // group -1 is written as a plain -001.
    d.mnuExportar_Click();
    // Semicolons, the folder's default; a description a spreadsheet would run is neutralised.
    QCOMPARE(ReadFile(fx.Path("salida.csv")),
             QByteArray("\xEF\xBB\xBFTag;Descripci\xC3\xB3n;Grupo;Resaltar;Novedad;Legajo\r\n"
                        "1A2B;\"GOMEZ, ANA \"\"LA\"\"\";007;X;;1045\r\n"
                        "12345678;\xC3\x91" "and\xC3\xBA;000;;X;\r\n"
                        "007F;\"'=1+1\";-001;;;\"'-5\"\r\n"));
    // The folder's separator.
    fx.St().Cfg.SeparadorPlanilla = ',';
    prompter.files.enqueue(fx.Path("comas.csv"));
    d.mnuExportar_Click();
    QVERIFY(ReadFile(fx.Path("comas.csv")).startsWith("\xEF\xBB\xBFTag,Descripci\xC3\xB3n,Grupo,Resaltar,Novedad,Legajo\r\n"
                                                      "1A2B,\"GOMEZ, ANA \"\"LA\"\"\",007,X,,1045\r\n"));
    // Nothing has pressed "Salir" here: an export writes its file at once, so it is audited at
    // once.
    QCOMPARE(baseAudit(fx), (QList<QByteArray>{"Base de Tags:Exportar", "Base de Tags:Exportar"}));
}

void TestFMETouchs::csvExportNeverOverOwnFiles()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    WriteFile(fx.Path("quento.tar"), Bytes({Entry(0x1A2B, "GOMEZ", 7, 1, 0, "1045")}));
    QVERIFY(QDir(fx.Folder()).mkpath("sub") && QDir(fx.Folder()).mkpath("lecturas"));
    // "sub/deep/.." is the start-up folder, as the system follows the link.
    QVERIFY(::symlink("../lecturas", QFile::encodeName(fx.Path("sub/deep")).constData()) == 0);
    // Kept so the settings file can be compared byte for byte after the refused export.
    const QByteArray settings = ReadFile(fx.Path("quento.ini"));
    TestPrompter prompter;
    // Tidied as plain text, this path would be sub/quento.ini. Followed through the link, sub/deep
    // is lecturas and ".." leads back to the start-up folder, so it names the program's own
    // quento.ini.
    prompter.files.enqueue(fx.Path("sub/deep/../quento.ini"));
    FMETouchs d(fx.St());
    d.mnuExportar_Click();
    QVERIFY2(prompter.LastText().endsWith(QStringLiteral(": es un archivo propio del programa")),
             qPrintable(prompter.LastText()));
    QCOMPARE(ReadFile(fx.Path("quento.ini")), settings);
    // A file here would mean the export had resolved the path as text instead of following the
    // link.
    QVERIFY(!QFile::exists(fx.Path("sub/quento.ini")));
    QCOMPARE(baseAudit(fx), QList<QByteArray>{});
}

void TestFMETouchs::unreadableBaseIsNeverWritten()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // A folder with the base's name makes it present but impossible to read as a file.
    QVERIFY(QDir(fx.Folder()).mkdir("quento.tar"));
    TestPrompter prompter;
    FMETouchs d(fx.St());
    // The message is raised while the dialog is being built, before any button is pressed.
    QCOMPARE(prompter.shown.size(), 1);
    QVERIFY(prompter.LastText().startsWith(QStringLiteral("No se pudo leer la base de tags")));
    // With nothing loaded, adding and importing are blocked, since a later save would put the new
    // entries in place of a base nobody could read.
    QVERIFY(!button(d, "mnu0")->isEnabled());
    QVERIFY(!button(d, "mnuImportar")->isEnabled());
    d.mnuSalir_Click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY(QFileInfo(fx.Path("quento.tar")).isDir());
}

// From the main window: find a person by name, change her employee number and highlight
// mark, leave with "Salir"; the next download writes the new employee number.
void TestFMETouchs::operatorChangesAnEntryAndTheNextDownloadUsesIt()
{
    // The simulated reading carries a month, day, hour and minute but no year; with the clock held
    // in March 2024, the downloaded line is dated 15/03/2024.
    TestSupport::FixedNow now(QDateTime(QDate(2024, 3, 20), QTime(10, 0)));
    CollectorFixture fx("MODOLEGAJO=1\r\n");
    QVERIFY(fx.Ready());
    WriteFile(fx.Path("quento.tar"), Bytes(kThree));
    OpcionesSim o;
    Simulador sim(o);
    QVERIFY(sim.EscucharTcp(0));
    // 6699 is tag 1A2B in decimal (4096 + 2560 + 32 + 11), so this reading belongs to ANA GOMEZ.
    sim.CargarLecturas({LecturaSim{"03150830", "01", "6699", false}});
    fx.PointAt(sim, 0, "1");
    TestPrompter prompter;
    FormP w(fx.St());
    bool edited = false;
    UiTest::WhenModal<FMETouchs>([&](FMETouchs* d) {
        QTest::keyClicks(d->Search(), QStringLiteral("gomez"));
        QCOMPARE(d->Filter()->rowCount(), 1);
        // Row 0 of the filtered list, which the search has just cut down to one entry.
        d->ListBase()->selectRow(0);
        // Queued from inside the outer handler, before "Modificar" is pressed, because that click
        // blocks until the entry form closes.
        UiTest::WhenModal<FETouch>([&](FETouch* f) {
            f->TxtLega()->setText(QStringLiteral("7777"));
            f->ChkResaltar()->setChecked(false);
            f->ChkNovedad()->setChecked(true);
            button(*f, "mnu0")->click();
            edited = true;
        });
        button(*d, "mnu1")->click();
        // "Salir" saves the base and ends the dialog, which lets the menu action below return.
        button(*d, "mnu3")->click();
    });
    QVERIFY(w.Action(Command::BaseDeTags)->isEnabled());
    w.Action(Command::BaseDeTags)->trigger();
    // Set in the inner handler, so it proves that both dialogs really opened.
    QVERIFY(edited);
    QVERIFY2(prompter.shown.isEmpty(), qPrintable(prompter.Texts().join('|')));
    QCOMPARE(baseAudit(fx), (QList<QByteArray>{"Base de Tags", "Base de Tags:Modificar"}));

    ClsReader reader(fx.St().Db, fx.St().Engine, fx.St().Cfg, fx.St().StartFolder());
    QCOMPARE(reader.BajarRegistros(fx.Folder(), "reloj.txt", 0, 1000), ResultCode::Success);
    // 7777 has replaced 1045 as the first field, so the download took the employee number the
    // operator has just saved.
    QCOMPARE(ReadFile(fx.Path("reloj.txt")), QByteArray("7777,15/03/2024,08:30,1,1A2B,ANA GOMEZ\r\n"));
    ClsTarjetas again;
    again.Iniciar(fx.Path("quento.tar"));
    again.CargarTarjetas();
    // Resaltar and Novedad take no argument and speak for the record found here, so this lookup
    // has to come before them.
    QCOMPARE(again.FindRecord(0x1A2B), qint16(1));
    QCOMPARE(again.Resaltar(), qint16(0));
    QCOMPARE(again.Novedad(), qint16(1));
}

// Builds the QApplication that widgets need and runs the slots. The .moc file is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestFMETouchs)
#include "tst_fmetouchs.moc"

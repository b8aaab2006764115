/*
 * Exercises the download dialog as a user would: tests fill in fields and click buttons while a
 * simulated collector answers over TCP. The usual order is fixture, simulator, listening, PointAt,
 * prompter and then the dialog, because the dialog takes its proposed folder and file from the
 * fixture's state while it is being built. The click that starts a download returns after the
 * download has ended, so results are checked on the lines that follow. Anything midway is watched
 * or provoked from slots connected to the reader's signals.
 */
#include "CollectorFixture.h"
#include "TestPrompter.h"

#include "readings/ClsReader.h"
#include "ui/FLeer.h"
#include "ui/FormP.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// The download dialog against a simulated collector on TCP: the proposal of folder and
// file, the question about an existing file, counters, messages, cancel and the files and
// rows a download leaves.
class TestFLeer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these private slots in the order declared here. A slot ending in _data is not a
    // test: it fills the table for the slot of the same name, which then runs once for each row.
    void unreadableStatus();
    void texts();
    void proposal_data();
    void proposal();
    void missingFolderThenBrowse();
    void emptyName();
    void completes();
    void existingFile_data();
    void existingFile();
    void cancelDuringPull_data();
    void cancelDuringPull();
    void barTextFollowsTheCounters();
    void noReadings();
    void eraseAfterwards_data();
    void eraseAfterwards();
    void fromMainWindow();
    void mainWindowCountAfterErase();
};

namespace {

// Month and day as they open a simulated reading's time stamp, which continues with hour and
// minute: 15 March at 08:05 is 03150805. The stamp has no year, so the program has to work one
// out.
QByteArray mmdd(const QDate& d) { return d.toString(QStringLiteral("MMdd")).toLatin1(); }
QByteArray ddmmyyyy(const QDate& d) { return d.toString(QStringLiteral("dd/MM/yyyy")).toLatin1(); }
// One good reading as the download file holds it. The tag is the card number in four hexadecimal
// digits, so card 04711 gives 1267 and card 00042 gives 002A. The fixed 7 is the collector's
// number, so this helper suits collector7() alone. The line keeps its last comma and ends in CR
// LF.
QByteArray fileLine(const QByteArray& tag, const QDate& d, const QByteArray& time)
{
    return tag + "," + ddmmyyyy(d) + "," + time + ",7,\r\n";
}

// Looks the name up as a label, then as a line edit, then as a button, so one helper serves all
// the captions and fields. A widget that does not exist gives "<no name>" instead of a null
// pointer, and the comparison then fails with the missing name in its output.
QString text(const FLeer& d, const char* name)
{
    if (const auto* l = d.findChild<QLabel*>(QString::fromLatin1(name))) return l->text();
    if (const auto* e = d.findChild<QLineEdit*>(QString::fromLatin1(name))) return e->text();
    if (const auto* b = d.findChild<QAbstractButton*>(QString::fromLatin1(name))) return b->text();
    return QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

// Returns null for a name that does not exist, and the callers use the result without a check, so
// the names must match the dialog's object names exactly.
QPushButton* button(const FLeer& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }

// Five readings of collector 7: one the day before, the same punch twice, and a month 13.
QList<LecturaSim> fivePunches(const QDate& today)
{
    // The order matters, because tests cut slices out of this list. mid(1, 1) is one good reading,
    // mid(1, 2) two different good ones, and mid(1, 3) adds the repeated punch. Index 0 is
    // yesterday's and index 4 the one with month 13, so no slice used here contains an error.
    return {LecturaSim{mmdd(today.addDays(-1)) + "1730", "01", "00042"},
            LecturaSim{mmdd(today) + "0805", "01", "04711"}, LecturaSim{mmdd(today) + "0806", "02", "04711"},
            LecturaSim{mmdd(today) + "0806", "02", "04711"}, LecturaSim{"13011200", "01", "00042"}};
}

// The id has to agree with the "7" that tests give to PointAt and with the 7 that fileLine()
// writes.
OpcionesSim collector7()
{
    OpcionesSim o;
    o.id = "7";
    return o;
}

} // namespace

void TestFLeer::texts()
{
    // The setting goes in through the fixture's ini text, before the dialog exists, because the
    // dialog ticks ChkRepetidos from it while being built.
    CollectorFixture fx("ELIMINARDUPLICADOS=1\r\n");
    QVERIFY(fx.Ready());
    FLeer d(fx.St());
    QCOMPARE(d.windowTitle(), QStringLiteral("Descarga de Datos"));
    const std::pair<const char*, QString> expected[] = {
        {"lblTitle", QStringLiteral("Descarga de Datos")},  {"LblArchivo", QStringLiteral("Nombre de Archivo")},
        {"LblTotales", QStringLiteral("Totales")},          {"lblLeidas", QStringLiteral("Leídas  ")},
        {"lblErroneas", QStringLiteral("Erróneas")},        {"lblGrabadas", QStringLiteral("Grabadas")},
        {"mnuAceptar", QStringLiteral("&Aceptar")},         {"mnuCancelar", QStringLiteral("&Salir")},
        {"ChkRepetidos", QStringLiteral("Eliminar Lecturas Múltiples")},
        {"ChkBorrarAlTerminar", QStringLiteral("Borrar el adquisidor al terminar")},
    };
    for (const auto& [name, caption] : expected) QCOMPARE(text(d, name), caption);
    QVERIFY(d.findChild<QCheckBox*>(QStringLiteral("ChkRepetidos"))->isChecked());
    QVERIFY(!d.findChild<QCheckBox*>(QStringLiteral("ChkBorrarAlTerminar"))->isChecked());
    QVERIFY(!d.Running());
    QVERIFY(d.isEnabled());

    // Without the setting the box starts empty, which shows that the tick above came from the ini
    // text and is not the dialog's default.
    CollectorFixture plain;
    FLeer other(plain.St());
    QVERIFY(!other.findChild<QCheckBox*>(QStringLiteral("ChkRepetidos"))->isChecked());
}

void TestFLeer::proposal_data()
{
    QTest::addColumn<QByteArray>("archivo");
    // 0 means that the stored name is used as it stands, even if it reads like a pattern. 1 means
    // that it is a date pattern: year, month and day letters are replaced in either case, other
    // characters stay, and .txt is added.
    QTest::addColumn<int>("archivoFecha");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain name") << QByteArray("reloj.txt") << 0 << "reloj.txt";
    QTest::newRow("plain name that looks like a pattern") << QByteArray("YYYYmmdd") << 0 << "YYYYmmdd";
    QTest::newRow("YYYYmmdd") << QByteArray("YYYYmmdd") << 1 << "20210315.txt";
    QTest::newRow("capitals, as the device dialog stores them") << QByteArray("YYYYMMDD") << 1 << "20210315.txt";
    QTest::newRow("small letters") << QByteArray("ddmmyy") << 1 << "150321.txt";
    QTest::newRow("other characters kept") << QByteArray("R7_yyyy-Mm") << 1 << "R7_2021-03.txt";
}

void TestFLeer::proposal()
{
    QFETCH(QByteArray, archivo);
    QFETCH(int, archivoFecha);
    QFETCH(QString, expected);
    // The clock is fixed at 15 March 2021 before the dialog is built, so the expected names can be
    // literals: ddmmyy gives 15, 03 and 21, hence 150321.txt. A real clock would give a different
    // name each day.
    TestSupport::FixedNow now(QDateTime(QDate(2021, 3, 15), QTime(9, 41)));
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // The folder has to exist, because for a missing one the dialog falls back to the start
    // folder, as missingFolderThenBrowse() shows. The simulator need not listen here, since
    // nothing is downloaded.
    QVERIFY(QDir(fx.Folder()).mkdir(QStringLiteral("datos")));
    Simulador sim(collector7());
    // The folder is stored with spaces around it, as old registries have it.
    fx.PointAt(sim, 0, "7", QStringLiteral("  ") + fx.Path(QStringLiteral("datos/")) + QStringLiteral(" "), archivo,
               qint16(archivoFecha));
    FLeer d(fx.St());
    QCOMPARE(text(d, "ArchivoReg"), expected);
    // The dialog shows native separators, so both sides are brought to forward slashes before
    // comparing. The match also requires that the spaces around the stored folder are gone.
    QCOMPARE(QDir::fromNativeSeparators(text(d, "Dir1")), fx.Path(QStringLiteral("datos/")));
}

void TestFLeer::missingFolderThenBrowse()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    const QDate today = QDate::currentDate();
    Simulador sim(collector7());
    // One good reading is enough, since this test is about where the file ends up and not about
    // what is in it.
    sim.CargarLecturas(fivePunches(today).mid(1, 1));
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7", fx.Path(QStringLiteral("no-existe/")), "reloj.txt");
    // The prompter is not handed to the dialog, yet it records the dialog's boxes and answers
    // them. It has to be alive before the first click that can raise one, or the test would meet a
    // real box.
    TestPrompter prompter;
    FLeer d(fx.St());
    // The folder stays where the program started; the name is still proposed.
    QCOMPARE(QDir::fromNativeSeparators(text(d, "Dir1")), fx.Folder());
    QCOMPARE(text(d, "ArchivoReg"), QStringLiteral("reloj.txt"));

    QVERIFY(QDir(fx.Folder()).mkdir(QStringLiteral("otra")));
    // The answer is queued before the click, because the folder question is asked and answered
    // while click() is still running.
    prompter.folders.enqueue(QDir::toNativeSeparators(fx.Path(QStringLiteral("otra"))));
    button(d, "cmdExaminar")->click();
    QCOMPARE(prompter.shown.size(), 1);
    QCOMPARE(prompter.shown[0].kind, QStringLiteral("folder"));
    QCOMPARE(QDir::fromNativeSeparators(text(d, "Dir1")), fx.Path(QStringLiteral("otra")));

    // The browsed folder has no separator at its end, unlike the stored one, and the file must
    // still land inside it as otra/reloj.txt.
    button(d, "mnuAceptar")->click();
    QCOMPARE(prompter.shown.size(), 1); // no error box
    QCOMPARE(TestSupport::ReadFile(fx.Path(QStringLiteral("otra/reloj.txt"))), fileLine("1267", today, "08:05"));
    QCOMPARE(fx.StoredReadings(), 1);

    // A folder typed by hand that does not exist is refused before the collector is asked.
    CollectorFixture fx2;
    Simulador sim2(collector7());
    QVERIFY(sim2.EscucharTcp(0));
    fx2.PointAt(sim2, 0, "7");
    FLeer d2(fx2.St());
    // The text is set directly in the field, past the browse button, so the check under test is
    // the one made when the download starts. The button must stay enabled afterwards, so that the
    // user can correct the folder and try again.
    d2.findChild<QLineEdit*>(QStringLiteral("Dir1"))->setText(fx2.Path(QStringLiteral("tampoco")));
    button(d2, "mnuAceptar")->click();
    QVERIFY(prompter.LastText().contains(QStringLiteral("no existe")));
    QVERIFY(sim2.Colector().Comandos().isEmpty());
    QVERIFY(button(d2, "mnuAceptar")->isEnabled());
}

void TestFLeer::emptyName()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    Simulador sim(collector7());
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7");
    TestPrompter prompter;
    FLeer d(fx.St());
    // Three blanks rather than an empty text: a name of nothing but spaces has to count as empty.
    // As with a missing folder, the refusal comes before any command is sent and leaves the dialog
    // ready for another try.
    d.findChild<QLineEdit*>(QStringLiteral("ArchivoReg"))->setText(QStringLiteral("   "));
    button(d, "mnuAceptar")->click();
    QCOMPARE(prompter.Texts(), QStringList{QStringLiteral("El nombre del archivo no puede quedar vacio")});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
    QVERIFY(sim.Colector().Comandos().isEmpty());
    QVERIFY(button(d, "mnuAceptar")->isEnabled());
}

void TestFLeer::completes()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    QVERIFY(QDir(fx.Folder()).mkdir(QStringLiteral("lecturas")));
    const QDate today = QDate::currentDate();
    Simulador sim(collector7());
    sim.CargarLecturas(fivePunches(today));
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7", fx.Path(QStringLiteral("lecturas/")), "reloj.txt");
    TestPrompter prompter;
    FLeer d(fx.St());

    // What the counters show each time the reader reports: already repainted with the news.
    QStringList seen;
    QList<int> progress;
    connect(d.Reader(), &ClsReader::dowloading, &d, [&] {
        seen << text(d, "txtLeidas") + QLatin1Char('/') + text(d, "TxtTotales");
        progress << d.findChild<QProgressBar*>(QStringLiteral("Progreso"))->value();
    });
    QStringList saved;
    connect(d.Reader(), &ClsReader::Grabando, &d, [&] { saved << text(d, "txtGrabadas"); });
    QStringList captions;
    // A failing QVERIFY inside a lambda returns from the lambda alone: the test is marked as
    // failed but runs on. The caption is therefore stored first and compared after the download.
    connect(d.Reader(), &ClsReader::dowloading, &d, [&] {
        captions << text(d, "mnuAceptar");
        QVERIFY(d.Running());
        QVERIFY(!button(d, "mnuCancelar")->isEnabled());
    });

    button(d, "mnuAceptar")->click();

    QCOMPARE(prompter.shown.size(), 0); // error readings alone bring no error box
    // Five readings give six reports, because the first comes with the total known and nothing
    // read yet. The counters put a blank before the number, so 5 is shown as " 5".
    QCOMPARE(seen, (QStringList{" 0/ 5", " 1/ 5", " 2/ 5", " 3/ 5", " 4/ 5", " 5/ 5"}));
    QCOMPARE(progress, (QList<int>{0, 1, 2, 3, 4, 5}));
    QCOMPARE(saved, (QStringList{" 0", " 1", " 2", " 3", " 4", " 5"}));
    QCOMPARE(captions.size(), 6);
    // While a download runs, mnuAceptar turns into the cancel button and mnuCancelar is disabled.
    // Clicking mnuAceptar during a run therefore cancels, which the tests below rely on.
    QCOMPARE(captions.first(), QStringLiteral("&Cancelar"));
    QCOMPARE(text(d, "TxtTotales"), QStringLiteral(" 5"));
    QCOMPARE(text(d, "txtLeidas"), QStringLiteral(" 5"));
    QCOMPARE(text(d, "txtErroneas"), QStringLiteral(" 1"));
    // The error reading counts here too: Grabadas reaches 5 although 4 rows are stored further
    // down. The reading with month 13 goes to ERRORES.TXT and not to the table or to reloj.txt.
    QCOMPARE(text(d, "txtGrabadas"), QStringLiteral(" 5"));
    QCOMPARE(text(d, "lblMsg"), QStringLiteral("EXISTEN LECTURAS CON ERRORES."));
    const auto* bar = d.findChild<QProgressBar*>(QStringLiteral("Progreso"));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bar->text(), QStringLiteral("Grabadas 5 de 5"));

    // Finished: no second download from the same dialog.
    QVERIFY(!d.Running());
    QCOMPARE(text(d, "mnuAceptar"), QStringLiteral("&Aceptar"));
    QVERIFY(!button(d, "mnuAceptar")->isEnabled());
    QVERIFY(button(d, "mnuCancelar")->isEnabled());
    // A request to cancel that stayed set would stop the next command to the collector, so a
    // normal end must leave none behind.
    QVERIFY(!fx.St().Engine.CancelPending());

    // Expected lines in the order the collector sent them. c is used twice below, because
    // ChkRepetidos is not ticked and the repeated punch is kept in the file and in the table.
    const QByteArray a = fileLine("002A", today.addDays(-1), "17:30");
    const QByteArray b = fileLine("1267", today, "08:05");
    const QByteArray c = fileLine("1267", today, "08:06");
    // An error line is laid out differently: blanks between the parts, year first, and the
    // impossible month 13 left as it came. The stamp has no year, and the one expected for this
    // reading is last year's.
    const QByteArray error = "002A " + QByteArray::number(today.year() - 1) + "/13/01 12:00 7 ** Error\r\n";
    QCOMPARE(TestSupport::ReadFile(fx.Path(QStringLiteral("lecturas/reloj.txt"))), a + b + c + c);
    // ERRORES.TXT holds the good lines as well, with the error in its place among them, here the
    // last.
    QCOMPARE(TestSupport::ReadFile(fx.Path(QStringLiteral("lecturas/ERRORES.TXT"))), a + b + c + c + error);
    QCOMPARE(fx.StoredReadings(), 4);
    QCOMPARE(sim.Colector().Lecturas().size(), 5); // the readings stay in the collector
    QCOMPARE(sim.Colector().Borrados(), 0);

    button(d, "mnuCancelar")->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

void TestFLeer::existingFile_data()
{
    // The answer is the button's position in the question, as text, and each row is named after
    // the caption of that button. Both flags describe the file afterwards: downloads says whether
    // new lines arrive, keepsOld whether the old line is still there.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("downloads");
    QTest::addColumn<bool>("keepsOld");
    QTest::newRow("&Agregar") << "1" << QByteArray("line before\r\n") << true << true;
    QTest::newRow("&Reemplazar") << "2" << QByteArray("line before\r\n") << true << false;
    QTest::newRow("&Cancelar") << "3" << QByteArray("line before\r\n") << false << true;
}

void TestFLeer::existingFile()
{
    QFETCH(QString, answer);
    QFETCH(QByteArray, before);
    QFETCH(bool, downloads);
    QFETCH(bool, keepsOld);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    const QDate today = QDate::currentDate();
    Simulador sim(collector7());
    sim.CargarLecturas(fivePunches(today).mid(1, 2));
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7", fx.Folder(), "reloj.txt");
    const QString path = fx.Path(QStringLiteral("reloj.txt"));
    TestSupport::WriteFile(path, before);
    TestPrompter prompter;
    // Queued before the click, since the question comes up and is answered inside it.
    prompter.msgAnswers.enqueue(answer);
    FLeer d(fx.St());
    button(d, "mnuAceptar")->click();

    QCOMPARE(prompter.shown.size(), 1);
    QCOMPARE(prompter.shown[0].kind, QStringLiteral("msg"));
    QCOMPARE(prompter.shown[0].text,
             QStringLiteral("El archivo ") + QDir::toNativeSeparators(path) + QStringLiteral(" ya Existe."));
    const QByteArray fresh = fileLine("1267", today, "08:05") + fileLine("1267", today, "08:06");
    // Agregar leaves the old line followed by the two new ones, Reemplazar the two new ones alone,
    // and Cancelar the old line alone. The two flags build all three results.
    QCOMPARE(TestSupport::ReadFile(path), (keepsOld ? before : QByteArray()) + (downloads ? fresh : QByteArray()));
    QCOMPARE(fx.StoredReadings(), downloads ? 2 : 0);
    if (!downloads) {
        // Nothing was asked of the collector and the dialog is still ready.
        QVERIFY(sim.Colector().Comandos().isEmpty());
        QVERIFY(button(d, "mnuAceptar")->isEnabled());
        QCOMPARE(text(d, "mnuAceptar"), QStringLiteral("&Aceptar"));
        QVERIFY(button(d, "mnuCancelar")->isEnabled());
    }
}

void TestFLeer::cancelDuringPull_data()
{
    // The first column says how the running download is cancelled, the second how the dialog is
    // left afterwards. While a download runs the close box means cancel; once it has stopped, the
    // close box closes.
    QTest::addColumn<bool>("cancelByCloseBox");
    QTest::addColumn<bool>("leaveByCloseBox");
    QTest::newRow("cancel button, then Salir") << false << false;
    QTest::newRow("cancel button, then close box") << false << true;
    QTest::newRow("close box while running, then close box") << true << true;
}

void TestFLeer::cancelDuringPull()
{
    QFETCH(bool, cancelByCloseBox);
    QFETCH(bool, leaveByCloseBox);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    const QDate today = QDate::currentDate();
    Simulador sim(collector7());
    QList<LecturaSim> many;
    // Forty readings with valid times from 10:00 to 10:39 and different cards. A cancel at the
    // third leaves plenty unread, so the download cannot finish before the cancel takes effect.
    for (int i = 0; i < 40; ++i)
        many << LecturaSim{mmdd(today) + QByteArray::number(1000 + i), "01", QByteArray::number(4000 + i)};
    sim.CargarLecturas(many);
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7", fx.Folder(), "reloj.txt");
    TestPrompter prompter;
    FLeer d(fx.St());
    // The dialog has to be shown, because the test later tells a refused close from an accepted
    // one by isVisible().
    d.show();
    // The cancel is made from inside the reader's own report, while click() on the start button is
    // still on the stack. That fixes the moment at reading 3 of 40, so the counters checked below
    // are exact and do not depend on timing.
    connect(d.Reader(), &ClsReader::dowloading, &d, [&](int pReg) {
        if (pReg != 3) return;
        if (cancelByCloseBox)
            d.close();
        else
            button(d, "mnuAceptar")->click();
    });
    button(d, "mnuAceptar")->click();

    QCOMPARE(prompter.Texts().size(), 1);
    QVERIFY2(prompter.Texts()[0].startsWith(QStringLiteral("No se pudieron descargar las lecturas\n\nDescarga cancelada")),
             qPrintable(prompter.Texts()[0]));
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
    QCOMPARE(text(d, "lblMsg"), QStringLiteral("Errores durante la descarga"));
    // The counters keep the point at which the download stopped. The three readings already
    // received are dropped: no file is created and no row is stored, so a cancelled download
    // leaves no partial result.
    QCOMPARE(text(d, "txtLeidas"), QStringLiteral(" 3"));
    QCOMPARE(text(d, "TxtTotales"), QStringLiteral(" 40"));
    QCOMPARE(d.findChild<QProgressBar*>(QStringLiteral("Progreso"))->text(), QStringLiteral("Leídas 3 de 40"));
    QVERIFY(d.isVisible()); // the close box did not take the window away from the running download
    QVERIFY(!d.Running());
    QVERIFY(!button(d, "mnuAceptar")->isEnabled());
    QVERIFY(button(d, "mnuCancelar")->isEnabled());
    QVERIFY(!QFile::exists(fx.Path(QStringLiteral("reloj.txt"))));
    QCOMPARE(fx.StoredReadings(), 0);
    // The request is still set after the download has stopped, and leaving the dialog is what
    // clears it. Code that closes the dialog by a new path must keep that step, or the next
    // command would be cancelled at once.
    QVERIFY(fx.St().Engine.CancelPending());

    if (leaveByCloseBox)
        d.close();
    else
        button(d, "mnuCancelar")->click();
    QVERIFY(!d.isVisible());
    // Leaving either way clears the request: the next command reaches the collector.
    QVERIFY(!fx.St().Engine.CancelPending());
    // Asking for the status is the proof that commands work again: the reply arrives with its 36
    // characters.
    QCOMPARE(fx.St().Engine.Status_Get().size(), 36);
}

void TestFLeer::barTextFollowsTheCounters()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    const QDate today = QDate::currentDate();
    Simulador sim(collector7());
    QList<LecturaSim> many;
    // With 300 readings one reading is a third of a percent, so the first whole percent comes at
    // reading 3. A bar that refreshed its text on a change of percent alone would still show 0 at
    // readings 1 and 2.
    for (int i = 0; i < 300; ++i)
        many << LecturaSim{mmdd(today) + QByteArray::number(1000 + i % 100), "01", QByteArray::number(4000 + i)};
    sim.CargarLecturas(many);
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7", fx.Folder(), "reloj.txt");
    TestPrompter prompter;
    FLeer d(fx.St());
    d.show();
    const auto* bar = d.findChild<QProgressBar*>(QStringLiteral("Progreso"));
    // Builds the text the bar should have from the two counter fields, without their leading
    // blanks. The test thus compares two things on the same screen, not the bar against the
    // signal.
    const auto counters = [&d] {
        return QStringLiteral("Leídas %1 de %2").arg(text(d, "txtLeidas").trimmed(), text(d, "TxtTotales").trimmed());
    };
    QStringList bars;
    QStringList counted;
    // Readings 1, 2, 4 and 5 of 300 do not move the bar by a whole percent; its text moves all the same.
    connect(d.Reader(), &ClsReader::dowloading, &d, [&](int pReg) {
        bars << bar->text();
        counted << counters();
        // The click on mnuAceptar cancels here. The last recorded text is then reading 5, which
        // also shows that no later reading was reported after the cancel.
        if (pReg == 5) button(d, "mnuAceptar")->click();
    });
    button(d, "mnuAceptar")->click();

    QCOMPARE(bars, counted);
    QCOMPARE(counted.last(), QStringLiteral("Leídas 5 de 300"));
    QCOMPARE(prompter.shown.size(), 1);
    QVERIFY(prompter.LastText().startsWith(QStringLiteral("No se pudieron descargar las lecturas")));
    QCOMPARE(bar->text(), counters()); // after the cancel, not an older value
}

void TestFLeer::noReadings()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // No readings are loaded, so the collector answers with a count of zero. That ends as a failed
    // download with a box, but the box has no reason under its first line; the reason is in
    // lblMsg. No file is created, not even an empty one.
    Simulador sim(collector7());
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7", fx.Folder(), "reloj.txt");
    TestPrompter prompter;
    FLeer d(fx.St());
    button(d, "mnuAceptar")->click();
    QCOMPARE(prompter.Texts(), QStringList{QStringLiteral("No se pudieron descargar las lecturas")});
    QCOMPARE(text(d, "lblMsg"), QStringLiteral("Adquisidor sin Lecturas"));
    QVERIFY(!button(d, "mnuAceptar")->isEnabled());
    QVERIFY(button(d, "mnuCancelar")->isEnabled());
    QVERIFY(!QFile::exists(fx.Path(QStringLiteral("reloj.txt"))));
    QCOMPARE(fx.StoredReadings(), 0);
}

void TestFLeer::eraseAfterwards_data()
{
    // Level 0 is Básico and 1 is Avanzado; erasing needs at least 1. The message column is the
    // start of what lblMsg must say, and an empty one means that the label must stay empty. A
    // collector that is kept although the box was ticked needs a reason in the label, except at
    // level 0.
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("punchAfterTheLastSent");
    QTest::addColumn<bool>("auditRefused");
    QTest::addColumn<bool>("erased");
    QTest::addColumn<QString>("message");
    QTest::newRow("checked, nothing new: erased") << 2 << true << false << false << true
                                                  << "Las lecturas han sido borradas";
    QTest::newRow("Avanzado may erase too") << 1 << true << false << false << true << "Las lecturas han sido borradas";
    QTest::newRow("a punch after the last reading was sent: kept")
        << 2 << true << true << false << false
        << "No se borró el adquisidor: el adquisidor tiene 3 lecturas y se descargaron 2: entraron lecturas durante "
           "la descarga";
    QTest::newRow("audit line refused: kept") << 2 << true << false << true << false
                                              << "No se borró el adquisidor: no se pudo escribir la auditoría";
    QTest::newRow("unchecked: kept") << 2 << false << false << false << false << "";
    QTest::newRow("Básico: the box is disabled and nothing is erased") << 0 << true << false << false << false << "";
}

void TestFLeer::eraseAfterwards()
{
    QFETCH(int, level);
    QFETCH(bool, checked);
    QFETCH(bool, punchAfterTheLastSent);
    QFETCH(bool, auditRefused);
    QFETCH(bool, erased);
    QFETCH(QString, message);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // The level is set before the dialog is built, because the dialog decides then whether the
    // erase box is enabled.
    fx.St().Users.auLevel = qint16(level);
    const QDate today = QDate::currentDate();
    Simulador sim(collector7());
    sim.CargarLecturas(fivePunches(today).mid(1, 2));
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7", fx.Folder(), "reloj.txt");
    // From here on the database rejects each new row of the aud table. The erase needs its audit
    // line first, so the collector is kept, while the two downloaded readings are stored all the
    // same.
    if (auditRefused)
        fx.St().Db.Execute(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON aud BEGIN SELECT RAISE(ABORT, 'auditoría llena'); END;"));
    TestPrompter prompter;
    FLeer d(fx.St());
    auto* box = d.findChild<QCheckBox*>(QStringLiteral("ChkBorrarAlTerminar"));
    QVERIFY(box);
    QVERIFY(!box->isChecked());
    QCOMPARE(box->isEnabled(), level > 0);
    box->setChecked(checked); // even a box ticked behind a disabled face does not erase
    bool punched = false;
    connect(d.Reader(), &ClsReader::dowloading, &d, [&](int pReg, int, int pTotal) {
        // Every announced reading was sent: someone punches before the erase.
        if (!punchAfterTheLastSent || punched || pTotal <= 0 || pReg < pTotal) return;
        // CargarLecturas replaces what the simulator holds, so the present readings are copied
        // first and the new one is put after them. The collector then has 3 while 2 were
        // downloaded, and the erase would lose the third.
        QList<LecturaSim> more = sim.Colector().Lecturas();
        more << LecturaSim{mmdd(today) + "0700", "01", "00077", false};
        sim.CargarLecturas(more);
        punched = true;
    });
    button(d, "mnuAceptar")->click();

    QCOMPARE(punched, punchAfterTheLastSent);
    QCOMPARE(prompter.shown.size(), 0); // the download succeeded: a kept collector is no error
    QCOMPARE(fx.StoredReadings(), 2);
    if (message.isEmpty())
        QVERIFY2(text(d, "lblMsg").isEmpty(), qPrintable(text(d, "lblMsg")));
    else
        QVERIFY2(text(d, "lblMsg").startsWith(message), qPrintable(text(d, "lblMsg")));
    QCOMPARE(sim.Colector().Borrados(), erased ? 1 : 0);
    // Three cases: an erased collector holds nothing, a kept one its two readings, and a kept one
    // with the late punch three.
    QCOMPARE(sim.Colector().Lecturas().size(), erased ? 0 : punched ? 3 : 2);
    // With the trigger in place no audit line can be written, so the comparison means something in
    // the other rows alone. There the line must exist exactly when the erase took place.
    if (!auditRefused)
        QCOMPARE(fx.AuditLines().contains("Borrar Lecturas"), erased);
    QVERIFY(!box->isEnabled()); // no second download, no second erase
    QVERIFY(!button(d, "mnuAceptar")->isEnabled());
    QVERIFY(button(d, "mnuCancelar")->isEnabled());
}

void TestFLeer::fromMainWindow()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    const QDate today = QDate::currentDate();
    Simulador sim(collector7());
    sim.CargarLecturas(fivePunches(today).mid(1, 1));
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7", fx.Folder(), "reloj.txt");
    TestPrompter prompter;
    FormP w(fx.St());
    bool wasBusy = false;
    bool seenDialog = false;
    // The click on the main window's button stays inside the modal dialog until it is closed, so
    // the dialog has to be driven from a timer set beforehand. A zero delay fires as soon as the
    // dialog's event loop runs. seenDialog tells a dialog that was driven from one that did not
    // appear.
    QTimer::singleShot(0, &w, [&] {
        auto* d = qobject_cast<FLeer*>(QApplication::activeModalWidget());
        if (!d) return;
        seenDialog = true;
        connect(d->Reader(), &ClsReader::dowloading, d, [&] { wasBusy = w.Busy(); });
        button(*d, "mnuAceptar")->click();
        button(*d, "mnuCancelar")->click();
    });
    w.Button(Command::DescargaDeDatos)->click();
    QVERIFY(seenDialog);
    QVERIFY(wasBusy);
    QVERIFY(!w.Busy());
    QCOMPARE(prompter.shown.size(), 0);
    QCOMPARE(TestSupport::ReadFile(fx.Path(QStringLiteral("reloj.txt"))), fileLine("1267", today, "08:05"));
    // The audit text is Latin-1, hence the single byte f3 for the accented o. The n after it is
    // not a hexadecimal digit, so the escape ends there. The download adds one line after the
    // start of the session.
    QCOMPARE(fx.AuditLines(), (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Descarga de Datos"}));
}

void TestFLeer::mainWindowCountAfterErase()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    const QDate today = QDate::currentDate();
    Simulador sim(collector7());
    sim.CargarLecturas(fivePunches(today).mid(1, 3));
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7", fx.Folder(), "reloj.txt");
    TestPrompter prompter;
    FormP w(fx.St());
    // Fills the panel with the count from before the download. Without this step the check at the
    // end could not tell a refreshed panel from one that had not been filled.
    w.Run(Command::LeerEstado);
    QCOMPARE(w.PanelText(QStringLiteral("CantRegis")), QStringLiteral("00003"));
    QTimer::singleShot(0, &w, [&] {
        auto* d = qobject_cast<FLeer*>(QApplication::activeModalWidget());
        if (!d) return;
        // The box is ticked between the dialog's opening and the start of the download, as a user
        // would do it. The erase then belongs to the same click.
        d->findChild<QCheckBox*>(QStringLiteral("ChkBorrarAlTerminar"))->setChecked(true);
        button(*d, "mnuAceptar")->click();
        button(*d, "mnuCancelar")->click();
    });
    w.Button(Command::DescargaDeDatos)->click();
    QCOMPARE(sim.Colector().Borrados(), 1);
    // The panel no longer shows the readings the collector held before.
    QCOMPARE(w.PanelText(QStringLiteral("CantRegis")), QStringLiteral("0"));
    QVERIFY(!w.PanelText(QStringLiteral("FechaUltimoBorrado")).trimmed().isEmpty());
}

// The reply to the first status command spoilt on every attempt: no count, so no download;
// the dialog says why, shows no count, and the collector keeps its punches.
void TestFLeer::unreadableStatus()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    OpcionesSim o = collector7();
    // Spoils the first three frames, which uses up all the attempts at the first status command.
    // With fewer entries a repeat would get through and the download would go on.
    o.corromperTramas = {1, 2, 3};
    Simulador sim(o);
    sim.CargarLecturas(fivePunches(QDate::currentDate()));
    QVERIFY(sim.EscucharTcp(0));
    fx.PointAt(sim, 0, "7", fx.Folder(), "reloj.txt");
    TestPrompter prompter;
    FLeer d(fx.St());
    button(d, "mnuAceptar")->click();
    QCOMPARE(prompter.Texts(), QStringList{QStringLiteral("No se pudieron descargar las lecturas\n\n"
                                                         "No se pudo leer el estado del adquisidor")});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
    QCOMPARE(text(d, "lblMsg"), QStringLiteral("No se pudo leer el estado del adquisidor"));
    // An unknown count must not reach the user as -1.
    QVERIFY2(!text(d, "TxtTotales").contains(QLatin1String("-1")), qPrintable(text(d, "TxtTotales")));
    QVERIFY(!button(d, "mnuAceptar")->isEnabled());
    QVERIFY(button(d, "mnuCancelar")->isEnabled());
    QVERIFY(!QFile::exists(fx.Path(QStringLiteral("reloj.txt"))));
    QCOMPARE(fx.StoredReadings(), 0);
    // Here the collector has been asked something, unlike in the refusals above, so the list of
    // commands is not empty and the test looks for one command that must be missing.
    QVERIFY(!sim.Colector().Comandos().contains("0"));
    QCOMPARE(sim.Colector().Lecturas().size(), 5);
}

// Supplies main() with the application object that widgets need. The test class is declared in a
// .cpp file, so its generated moc code has to be included after it for the build to link.
QTEST_MAIN(TestFLeer)
#include "tst_fleer.moc"

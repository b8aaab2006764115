/*
 * Exercises the window that downloads several collectors in one run. Fleet starts a simulator for
 * each collector described, enters them all in a fresh fixture's registry and hands the resulting
 * state to the window, so a fleet must exist, and be Ready(), before its window is built. The
 * click that starts the run returns after the last collector has ended; what happens meanwhile is
 * checked, or provoked, in slots on the Progreso signal. Rows in the list count from 0, while
 * positions, and the progress bars named after them, count from 1.
 */
#include "CollectorFixture.h"
#include "TestPrompter.h"

#include "readings/DownloadLock.h"
#include "ui/FLeerTodos.h"
#include "ui/FormP.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

// The window that downloads every collector in use at once, against simulated collectors on
// TCP, UDP and a pseudo-terminal: the rows' progress and outcome, what is stored, which
// collectors are erased, the cancel button, the refusals before any collector is asked, and
// the main window's entry.
class TestFLeerTodos : public QObject
{
    Q_OBJECT

private slots:
    void texts();
    void summaryWording_data();
    void summaryWording();
    void downloadsEveryCollector_data();
    void downloadsEveryCollector();
    void cancel_data();
    void cancel();
    void refusedBeforeAnyCollectorIsAsked_data();
    void refusedBeforeAnyCollectorIsAsked();
    void eraseNeedsItsOwnLevel_data();
    void eraseNeedsItsOwnLevel();
    void fromMainWindow();
};

namespace {

// The kinds of line a simulated collector can be reached through. Fleet translates them to the
// program's own LinkKind.
enum class Link { Serie, Udp, Tcp };

// Describes one collector of a fleet. The later arguments have defaults, so a test names just what
// matters to it: {"8", 0, Link::Tcp, 6, 2} is collector 8 with six readings whose link drops after
// two.
struct Collector
{
    Collector(const QByteArray& id, int model, Link link, int readings = 0, int cutAfter = -1, int baud = 0,
              const QByteArray& descripcion = {})
        : id(id), model(model), link(link), readings(readings), cutAfter(cutAfter), baud(baud),
          descripcion(descripcion)
    {
    }
    QByteArray id;
    int model;
    Link link;
    int readings;
    int cutAfter; // the simulator drops the link after this many reading frames
    int baud;     // paced as a serial line at this speed
    QByteArray descripcion;
};

// Simulated collectors in slots 1, 2... of a fresh start-up folder, each writing to its own
// file "<id>.txt" there. A serial one is reached through COM3 mapped to its pseudo-terminal.
class Fleet
{
public:
    // The simulators come first and the fixture second. The ini text needs the path of the
    // pseudo-terminal, and the registry needs the port each simulator got by listening on 0;
    // neither is known until the simulator is up.
    explicit Fleet(const QList<Collector>& collectors)
    {
        QByteArray ini;
        for (const Collector& c : collectors) {
            OpcionesSim o;
            o.id = c.id;
            o.modelo = c.model;
            o.cortarTras = c.cutAfter;
            o.baudios = c.baud;
            auto sim = std::make_unique<Simulador>(o);
            // The last argument is taken before the simulator joins the list, so it is 100 for the
            // first, 101 for the second and so on. It differs between collectors but is the same
            // in each run of the tests.
            sim->Generar(c.readings, 0.0, quint32(100 + sims.size()));
            bool up = false;
            if (c.link == Link::Serie) {
                const QString path = sim->AbrirPty();
                up = !path.isEmpty();
                // A serial collector is entered as COM3 below, whatever its slot, so a fleet can
                // have one serial collector at most.
                ini += "[PUERTOS]\r\nCOM3=" + path.toLocal8Bit() + "\r\n";
            } else {
                up = c.link == Link::Udp ? sim->EscucharUdp(0) : sim->EscucharTcp(0);
            }
            // A link that fails to open does not stop the constructor. It is remembered here, and
            // the test finds out through Ready(), which is why the tests check that first.
            m_up = m_up && up;
            sims.push_back(std::move(sim));
        }
        fx = std::make_unique<CollectorFixture>(ini);
        ClsListaRelojes& r = fx->St().Registry;
        for (int i = 0; i < collectors.size(); ++i) {
            const Collector& c = collectors[i];
            // Registry entries are edited through one current record: GetCurData loads it, the
            // fields are changed and SetCurData stores it. From the second pass on, entry 1 is
            // already the fleet's first collector, so any field that differs between collectors
            // must be set again below.
            r.GetCurData(1); // a complete entry to start from
            r.m_Prg = qint16(i + 1);
            r.M_Numero = c.id;
            r.m_Descrip = c.descripcion;
            r.m_Modelo = qint16(c.model);
            r.m_Link.Kind = c.link == Link::Serie ? LinkKind::Serial : c.link == Link::Udp ? LinkKind::Udp : LinkKind::Tcp;
            r.m_Link.Port = "COM3";
            r.m_Link.Speed = "9600";
            r.m_Link.Address = c.link == Link::Serie
                         ? QByteArray()
                         : QByteArray("127.0.0.1"); // a serial line with an address is a gateway
            // sims and collectors have the same order, one simulator for each description, so the
            // same index fits both.
            r.m_Link.RemotePort = sims[i]->Puerto();
            r.m_Link.LocalPort = 0;
            r.m_Path = QDir::toNativeSeparators(fx->Folder()).toLocal8Bit();
            r.M_Archivo = c.id + ".txt";
            // With 0 the name is taken as it stands and not as a date pattern, so the tests can
            // look for 7.txt, 8.txt and so on.
            r.m_ArchivoFecha = 0;
            r.M_Activo = 1;
            r.SetCurData(i + 1);
        }
        r.GrabarRelojes();
        fx->St().MostrarConfig(1);
    }

    bool Ready() const { return m_up && fx->Ready(); }
    ProcessState& St() { return fx->St(); }
    // Counts from 0 like the rows of the list: Sim(0) is the collector in position 1.
    ColectorSim& Sim(int i) { return sims[i]->Colector(); }
    // Counts whole audit lines equal to the text, not lines that contain it.
    int Count(const QByteArray& auditLine) { return int(fx->AuditLines().count(auditLine)); }

    // Declared before fx on purpose to keep: members are destroyed in reverse order, so the
    // fixture and its state go first, while the simulators are still there to be talked to.
    std::vector<std::unique_ptr<Simulador>> sims;
    std::unique_ptr<CollectorFixture> fx;

private:
    bool m_up = true;
};

QTreeWidget* list(const QWidget& d)
{
    return d.findChild<QTreeWidget*>(QStringLiteral("Lst"));
}
// The row must exist, since a missing one gives a null item that is used without a check. Tests
// with a fixed fleet know their number of rows.
QString cell(const QWidget& d, int row, int column)
{
    return list(d)->topLevelItem(row)->text(column);
}
QPushButton* button(const QWidget& d, const char* name)
{
    return d.findChild<QPushButton*>(QString::fromLatin1(name));
}
QCheckBox* box(const QWidget& d, const char* name)
{
    return d.findChild<QCheckBox*>(QString::fromLatin1(name));
}
QString message(const QWidget& d)
{
    return d.findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
}
// Takes the position, not the row: the bar in row 0 is Progreso1. A position without a bar gives
// null.
QProgressBar* bar(const QWidget& d, int position)
{
    return d.findChild<QProgressBar*>(QStringLiteral("Progreso%1").arg(position));
}

// Builds the result of one collector for the summary tests. "ok" stands for a finished download
// and "sin lecturas" for a collector that had none; any other word gives a failure. The words are
// compared as QByteArray because comparing the bare pointers would not compare their text.
FleetResult result(const char* resultado, int grabadas = 0, bool borrado = false)
{
    FleetResult r;
    if (QByteArray(resultado) == "ok") {
        r.Result = -100;
    } else if (QByteArray(resultado) == "sin lecturas") {
        r.Result = 0;
        r.NoReadings = true;
    } else {
        r.Result = -200;
    }
    r.Grabadas = grabadas;
    r.Borrado = borrado;
    return r;
}

} // namespace

void TestFLeerTodos::texts()
{
    // The first collector has a description and the second has none, so the rows checked below
    // differ in more than their number.
    Fleet fleet({{"7", 0, Link::Tcp, 0, -1, 0, "Entrada"}, {"8", 0, Link::Tcp}});
    QVERIFY(fleet.Ready());
    FLeerTodos d(fleet.St());
    QCOMPARE(d.windowTitle(), QStringLiteral("Descargar todos"));
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), QStringLiteral("Descargar todos"));
    const QTreeWidgetItem* header = list(d)->headerItem();
    QStringList headers;
    for (int c = 0; c < header->columnCount(); ++c)
        headers << header->text(c);
    QCOMPARE(headers, (QStringList{"Posición", "Identificación", "Descripción", "Progreso", "Grabadas",
                                   "Erróneas", "Resultado"}));
    QCOMPARE(box(d, "ChkRepetidos")->text(), QStringLiteral("Eliminar Lecturas Múltiples"));
    QCOMPARE(box(d, "ChkBorrarAlTerminar")->text(), QStringLiteral("Borrar el adquisidor al terminar"));
    QCOMPARE(button(d, "mnuDescargar")->text(), QStringLiteral("&Descargar"));
    QCOMPARE(button(d, "mnuCancelar")->text(), QStringLiteral("&Cancelar"));
    QVERIFY(!box(d, "ChkBorrarAlTerminar")->isChecked());
    QVERIFY(box(d, "ChkBorrarAlTerminar")->isEnabled());
    QVERIFY(!box(d, "ChkRepetidos")->isChecked());

    // One row per collector in use, in position order, each with its bar.
    QCOMPARE(list(d)->topLevelItemCount(), 2);
    QCOMPARE(d.Positions(), (QList<int>{1, 2}));
    QCOMPARE(cell(d, 0, FLeerTodos::ColPosicion), QStringLiteral("1"));
    QCOMPARE(cell(d, 0, FLeerTodos::ColIdentificacion), QStringLiteral("7"));
    QCOMPARE(cell(d, 0, FLeerTodos::ColDescripcion), QStringLiteral("Entrada"));
    QCOMPARE(cell(d, 1, FLeerTodos::ColIdentificacion), QStringLiteral("8"));
    QVERIFY(bar(d, 1) && bar(d, 2));
    // Ties the bar to its row: the second row must carry the bar of position 2. A bar found by
    // name alone could sit in the wrong row.
    QCOMPARE(list(d)->itemWidget(list(d)->topLevelItem(1), FLeerTodos::ColProgreso), bar(d, 2));
    QVERIFY(message(d).isEmpty());

    // The box of repeated readings starts as the settings say.
    CollectorFixture dedupe("ELIMINARDUPLICADOS=1\r\n");
    FLeerTodos other(dedupe.St());
    QVERIFY(box(other, "ChkRepetidos")->isChecked());

    // Without a collector in use there is nothing to start.
    CollectorFixture empty;
    // A new fixture comes with a collector in position 1. Taking it out leaves no collector in
    // use; the window still opens, with an empty list, the start button disabled and the reason in
    // its message line.
    empty.St().Registry.Borrar(1);
    FLeerTodos none(empty.St());
    QCOMPARE(list(none)->topLevelItemCount(), 0);
    QVERIFY(!button(none, "mnuDescargar")->isEnabled());
    QCOMPARE(message(none), QStringLiteral("No hay adquisidores en uso"));
}

void TestFLeerTodos::summaryWording_data()
{
    // Each row gives made-up results and the sentence they must produce, so all the kinds can be
    // covered without running a download.
    QTest::addColumn<QList<FleetResult>>("results");
    QTest::addColumn<bool>("erase");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one stored") << QList<FleetResult>{result("ok", 1)} << false << false
                                << "1 adquisidor: 1 descargado. 1 lectura grabada.";
    // The readings add up over all the collectors, 5 + 0 + 0 + 3 = 8, and the kinds appear in a
    // fixed order whatever the order of the results.
    QTest::newRow("every kind")
        << QList<FleetResult>{result("ok", 5), result("error"), result("sin lecturas"), result("ok", 3)}
        << false << false
        << "4 adquisidores: 2 descargados, 1 sin lecturas, 1 con error. 8 lecturas grabadas.";
    // The erased part appears when an erase was asked for, and it is there even at zero, as the
    // cancelled row shows. Singular and plural follow each number: 1 borrado but 0 borrados.
    // Readings count whether or not their collector was erased: 5 + 2 = 7.
    QTest::newRow("erased") << QList<FleetResult>{result("ok", 5, true), result("ok", 2, false),
                                                  result("error")}
                            << true << false
                            << "3 adquisidores: 2 descargados, 1 con error; 1 borrado. 7 lecturas grabadas.";
    QTest::newRow("cancelled")
        << QList<FleetResult>{result("error"), result("error")} << true << true
        << "Descarga cancelada. 2 adquisidores: 2 con error; 0 borrados. 0 lecturas grabadas.";
}

void TestFLeerTodos::summaryWording()
{
    QFETCH(QList<FleetResult>, results);
    QFETCH(bool, erase);
    QFETCH(bool, cancelled);
    QFETCH(QString, expected);
    // Summary is called on the class, so no window and no collector are needed.
    QCOMPARE(FLeerTodos::Summary(results, erase, cancelled), expected);
}

void TestFLeerTodos::downloadsEveryCollector_data()
{
    // punchDuring has a meaning only together with erase, so the table has no row with the punch
    // alone.
    QTest::addColumn<bool>("erase");
    QTest::addColumn<bool>("punchDuring");
    QTest::newRow("download only") << false << false;
    QTest::newRow("erase afterwards") << true << false;
    QTest::newRow("erase afterwards, a punch on 7 while it is read") << true << true;
}

void TestFLeerTodos::downloadsEveryCollector()
{
    QFETCH(bool, erase);
    QFETCH(bool, punchDuring);
    // 8 drops its link after two readings; the others are on three kinds of link.
    Fleet fleet({{"7", 0, Link::Tcp, 5, -1, 0, "Entrada"},
                 {"8", 0, Link::Tcp, 6, 2},
                 {"9", 2, Link::Udp, 3},
                 {"6", 4, Link::Serie, 4}});
    QVERIFY(fleet.Ready());
    TestPrompter prompter;
    FLeerTodos d(fleet.St());
    d.show();
    box(d, "ChkBorrarAlTerminar")->setChecked(erase);

    // Collected during the run and checked afterwards, because the text of a row changes again
    // when its collector ends.
    QStringList phases; // what row 1 said while it ran
    bool punched = false;
    bool running = false;
    connect(d.Fleet(), &FleetDownload::Progreso, &d, [&](int posicion, int leidas, int, int total) {
        // Looks for a moment when the window was in its running state: start button off, cancel
        // button on, erase box off. Once seen it stays true, so later reports cannot undo it.
        running =
            running || (d.Running() && !button(d, "mnuDescargar")->isEnabled() &&
                        button(d, "mnuCancelar")->isEnabled() && !box(d, "ChkBorrarAlTerminar")->isEnabled());
        // Reports of all the collectors arrive here mixed together. From here on the first one
        // alone is followed, since its row and bar are the ones compared.
        if (posicion != 1) return;
        phases << cell(d, 0, FLeerTodos::ColResultado);
        QCOMPARE(bar(d, 1)->text(), QStringLiteral("Leídas %1 de %2").arg(leidas).arg(total));
        // Every announced reading was sent: someone punches before the erase.
        if (punchDuring && !punched && total > 0 && leidas >= total) {
            // Comes when 5 of 5 have been read, so the collector then holds 6 readings while 5
            // were downloaded. It must be kept, or the sixth would be lost. punched makes sure
            // that a second report at 5 of 5 adds nothing.
            fleet.sims[0]->AgregarLectura(
                LecturaSim{QDate::currentDate().toString("MMdd").toLatin1() + "0700", "01", "00077", false});
            punched = true;
        }
    });
    button(d, "mnuDescargar")->click();

    QVERIFY(running);
    QVERIFY(!d.Running());
    QCOMPARE(punched, punchDuring);
    QVERIFY(phases.contains(QStringLiteral("Descargando…")));
    QCOMPARE(prompter.shown.size(), 0); // a failed collector is told in its row, not in a box

    // The rows.
    const QString ok = erase ? QStringLiteral("Descargado y borrado") : QStringLiteral("Descargado");
    // Compared with punchDuring in both directions: the text must begin this way when the punch
    // came, and must not when it did not.
    QCOMPARE(cell(d, 0, FLeerTodos::ColResultado).startsWith(QStringLiteral("Descargado, no borrado: ")),
             punchDuring);
    if (!punchDuring) QCOMPARE(cell(d, 0, FLeerTodos::ColResultado), ok);
    QVERIFY2(cell(d, 1, FLeerTodos::ColResultado).startsWith(QStringLiteral("Error: ")),
             qPrintable(cell(d, 1, FLeerTodos::ColResultado)));
    QCOMPARE(cell(d, 2, FLeerTodos::ColResultado), ok);
    QCOMPARE(cell(d, 3, FLeerTodos::ColResultado), ok);
    // In row order. Collector 8 sent two readings before its link dropped, yet it shows 0 here: an
    // incomplete download stores nothing.
    const QStringList stored{"5", "0", "3", "4"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(cell(d, i, FLeerTodos::ColGrabadas), stored[i]);
        QCOMPARE(cell(d, i, FLeerTodos::ColErroneas), QStringLiteral("0"));
    }
    QCOMPARE(bar(d, 1)->text(), QStringLiteral("Leídas 5 de 5"));
    QCOMPARE(bar(d, 1)->value(), bar(d, 1)->maximum());
    // The bar of the failed collector stays where the link dropped, at 2 of 6.
    QCOMPARE(bar(d, 2)->text(), QStringLiteral("Leídas 2 de 6"));
    QCOMPARE(d.Results().size(), 4);

    // What was stored, and which collectors were erased.
    QCOMPARE(fleet.fx->StoredReadings(), 12);
    QVERIFY(QFile::exists(fleet.fx->Path(QStringLiteral("7.txt"))));
    QVERIFY(!QFile::exists(fleet.fx->Path(QStringLiteral("8.txt"))));
    QVERIFY(QFile::exists(fleet.fx->Path(QStringLiteral("9.txt"))));
    QVERIFY(QFile::exists(fleet.fx->Path(QStringLiteral("6.txt"))));
    QCOMPARE(fleet.Sim(0).Borrados(), erase && !punchDuring ? 1 : 0);
    QCOMPARE(fleet.Sim(1).Borrados(), 0);
    // The failed collector still holds all six readings, the two it sent included, so a later
    // download can fetch them.
    QCOMPARE(fleet.Sim(1).Lecturas().size(), 6);
    QCOMPARE(fleet.Sim(2).Borrados(), erase ? 1 : 0);
    QCOMPARE(fleet.Sim(3).Borrados(), erase ? 1 : 0);
    // Collector 8 is not erased in any case. The late punch saves collector 7 as well, which
    // leaves 2 of the 4, and 3 without the punch.
    const int erased = erase ? (punchDuring ? 2 : 3) : 0;
    // Four lines although three collectors were downloaded: the failed one has its audit line too.
    QCOMPARE(fleet.Count("Descarga de Datos"), 4);
    QCOMPARE(fleet.Count("Borrar Lecturas"), erased);

    // The part about erasing is added when the box was ticked. The number there is 2 or 3 in this
    // test, so the plural is correct in both cases.
    const QString summary = QStringLiteral("4 adquisidores: 3 descargados, 1 con error") +
                            (erase ? QStringLiteral("; %1 borrados").arg(erased) : QString()) +
                            QStringLiteral(". 12 lecturas grabadas.");
    QCOMPARE(message(d), summary);

    // One run a window: the other button now leaves.
    QVERIFY(!button(d, "mnuDescargar")->isEnabled());
    QCOMPARE(button(d, "mnuCancelar")->text(), QStringLiteral("&Salir"));
    QVERIFY(button(d, "mnuCancelar")->isEnabled());
    button(d, "mnuCancelar")->click();
    QVERIFY(!d.isVisible());
}

void TestFLeerTodos::cancel_data()
{
    // The three ways a user can ask to stop. Each has to cancel while the run goes on and to close
    // the window once it has ended.
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancelar") << "button";
    QTest::newRow("close box") << "close";
    QTest::newRow("Escape") << "escape";
}

void TestFLeerTodos::cancel()
{
    QFETCH(QString, how);
    // Paced as slow lines, so every collector is still being read when the cancel comes.
    Fleet fleet({{"7", 0, Link::Tcp, 40, -1, 9600},
                 {"8", 0, Link::Tcp, 40, -1, 9600},
                 {"9", 2, Link::Udp, 40, -1, 9600}});
    QVERIFY(fleet.Ready());
    TestPrompter prompter;
    FLeerTodos d(fleet.St());
    d.show();
    // The erase is ticked so that the test also shows that a cancelled collector is not erased.
    box(d, "ChkBorrarAlTerminar")->setChecked(true);
    bool asked = false;
    // The slot takes the first two arguments and lets Qt drop the rest. The first collector to
    // reach three readings triggers the cancel for the whole fleet, and asked keeps the reports
    // that still come in from asking again.
    connect(d.Fleet(), &FleetDownload::Progreso, &d, [&](int, int leidas) {
        if (asked || leidas < 3) return;
        asked = true;
        if (how == QLatin1String("button"))
            button(d, "mnuCancelar")->click();
        else if (how == QLatin1String("close"))
            d.close();
        else
            QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(!button(d, "mnuCancelar")->isEnabled()); // asked once is enough
    });
    button(d, "mnuDescargar")->click();

    QVERIFY(asked);
    QVERIFY(d.isVisible()); // the window stayed until every collector stopped
    // Unlike the window's own state, the cancelled mark is still there after the run, and the
    // summary below begins by saying so.
    QVERIFY(d.Fleet()->Cancelled());
    QCOMPARE(fleet.fx->StoredReadings(), 0);
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(cell(d, i, FLeerTodos::ColResultado).startsWith(QStringLiteral("Error: ")),
                 qPrintable(cell(d, i, FLeerTodos::ColResultado)));
        QCOMPARE(fleet.Sim(i).Borrados(), 0);
        // Nothing is lost by a cancel: all 40 readings are still in each collector, and none of
        // those already sent was stored.
        QCOMPARE(fleet.Sim(i).Lecturas().size(), 40);
    }
    QCOMPARE(fleet.Count("Borrar Lecturas"), 0);
    QVERIFY2(message(d).startsWith(QStringLiteral("Descarga cancelada. 3 adquisidores: 3 con error")),
             qPrintable(message(d)));
    QCOMPARE(prompter.shown.size(), 0);

    // Now the window leaves the same way.
    QVERIFY(button(d, "mnuCancelar")->isEnabled());
    // The same action as before now has the other meaning, since no collector is running any more.
    if (how == QLatin1String("button"))
        button(d, "mnuCancelar")->click();
    else if (how == QLatin1String("close"))
        d.close();
    else
        QTest::keyClick(&d, Qt::Key_Escape);
    QVERIFY(!d.isVisible());
}

void TestFLeerTodos::refusedBeforeAnyCollectorIsAsked_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("another download holds the folder") << "lock";
    QTest::newRow("the audit line cannot be written") << "audit";
}

void TestFLeerTodos::refusedBeforeAnyCollectorIsAsked()
{
    QFETCH(QString, cause);
    Fleet fleet({{"7", 0, Link::Tcp, 5}, {"9", 2, Link::Udp, 3}});
    QVERIFY(fleet.Ready());
    std::unique_ptr<FileLock> other;
    if (cause == QLatin1String("lock")) {
        // Takes the lock of the same start folder that the window will want, as a second download
        // would. It is held for as long as other lives.
        other = DownloadLock::Take(fleet.St().StartFolder());
        QVERIFY(other);
    } else {
        // The trigger rejects new rows in the aud table, so no collector can get its audit line.
        fleet.St().Db.Execute(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON aud BEGIN SELECT RAISE(ABORT, 'auditoría llena'); END;"));
    }
    TestPrompter prompter;
    FLeerTodos d(fleet.St());
    box(d, "ChkBorrarAlTerminar")->setChecked(true);
    button(d, "mnuDescargar")->click();

    // Both causes must be found before a single command goes out. For the audit this means that
    // the line is written before the collector is contacted.
    QVERIFY(fleet.Sim(0).Comandos().isEmpty());
    QVERIFY(fleet.Sim(1).Comandos().isEmpty());
    QCOMPARE(fleet.fx->StoredReadings(), 0);
    // The two causes end differently. A busy folder refuses the run as a whole, with one box and
    // empty rows. A refused audit line is found collector by collector, so the run does take place
    // and each row ends in an error without a box.
    if (cause == QLatin1String("lock")) {
        // Nothing started: the window is as it was and may try again.
        QCOMPARE(prompter.Texts(), QStringList{DownloadLock::BusyText()});
        QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
        QVERIFY(cell(d, 0, FLeerTodos::ColResultado).isEmpty());
        QVERIFY(button(d, "mnuDescargar")->isEnabled());
        // Gives the folder back. The same window can then start, and the erase ticked before the
        // refusal still holds: 5 + 3 = 8 readings are stored and the first collector is erased.
        other.reset();
        button(d, "mnuDescargar")->click();
        QCOMPARE(fleet.fx->StoredReadings(), 8);
        QCOMPARE(fleet.Sim(0).Borrados(), 1);
    } else {
        // Each collector ends with the reason in its row.
        QCOMPARE(prompter.shown.size(), 0);
        for (int i = 0; i < 2; ++i)
            QVERIFY2(cell(d, i, FLeerTodos::ColResultado)
                         .startsWith(QStringLiteral("Error: no se pudo escribir la auditoría")),
                     qPrintable(cell(d, i, FLeerTodos::ColResultado)));
        QCOMPARE(message(d), QStringLiteral("2 adquisidores: 2 con error; 0 borrados. 0 lecturas grabadas."));
    }
}

void TestFLeerTodos::eraseNeedsItsOwnLevel_data()
{
    // The lowest level that may erase is 1. Level 0 may still download, as the second half of the
    // test shows.
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("mayErase");
    QTest::newRow("Básico") << 0 << false;
    QTest::newRow("Avanzado") << 1 << true;
}

void TestFLeerTodos::eraseNeedsItsOwnLevel()
{
    QFETCH(int, level);
    QFETCH(bool, mayErase);
    Fleet fleet({{"7", 0, Link::Tcp, 2}});
    QVERIFY(fleet.Ready());
    // Set before the window is built, because the erase box is enabled or disabled then.
    fleet.St().Users.auLevel = qint16(level);
    TestPrompter prompter;
    FLeerTodos d(fleet.St());
    QCOMPARE(box(d, "ChkBorrarAlTerminar")->isEnabled(), mayErase);
    box(d, "ChkBorrarAlTerminar")->setChecked(true); // even ticked behind a disabled face
    button(d, "mnuDescargar")->click();
    if (mayErase) {
        QCOMPARE(prompter.shown.size(), 0);
        QCOMPARE(fleet.Sim(0).Borrados(), 1);
        QCOMPARE(cell(d, 0, FLeerTodos::ColResultado), QStringLiteral("Descargado y borrado"));
    } else {
        // Where the single download goes ahead and leaves the collector alone, this window refuses
        // the whole run, with a box and before any command. The start button stays enabled, so
        // unticking the box is enough to go on.
        QCOMPARE(prompter.shown.size(), 1);
        QVERIFY(
            prompter.LastText().startsWith(QStringLiteral("Su nivel de usuario no permite borrar lecturas")));
        QVERIFY(fleet.Sim(0).Comandos().isEmpty());
        QVERIFY(button(d, "mnuDescargar")->isEnabled());
        // Without the erase the download goes ahead.
        box(d, "ChkBorrarAlTerminar")->setChecked(false);
        button(d, "mnuDescargar")->click();
        QCOMPARE(cell(d, 0, FLeerTodos::ColResultado), QStringLiteral("Descargado"));
        QCOMPARE(fleet.Sim(0).Borrados(), 0);
    }
    // Holds for both levels: each ends with one completed download of two readings, at level 0 on
    // the second try.
    QCOMPARE(fleet.fx->StoredReadings(), 2);
}

void TestFLeerTodos::fromMainWindow()
{
    Fleet fleet({{"7", 0, Link::Tcp, 2}, {"9", 2, Link::Udp, 1}});
    QVERIFY(fleet.Ready());
    fleet.St().Users.auLevel = 0; // the download's level is enough
    TestPrompter prompter;
    FormP w(fleet.St());
    QAction* entry = w.NamedAction(QStringLiteral("mnuDescargarTodos"));
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("Descargar &todos"));
    QVERIFY(entry->isEnabled());
    // Right after the single download in the collector menu.
    const QList<QAction*> menu = w.findChild<QMenu*>(QStringLiteral("Comu"))->actions();
    const qsizetype single = menu.indexOf(w.NamedAction(QStringLiteral("mnuDescargaDeDatos")));
    QVERIFY(single >= 0);
    // value() gives null past the end of the list, so a missing entry fails the comparison instead
    // of reading outside the list.
    QCOMPARE(menu.value(single + 1), entry);

    bool seenDialog = false;
    bool wasBusy = false;
    bool entryDisabled = false;
    // trigger() stays inside the modal window until it is closed, so the steps are put on a timer
    // first and run from the window's own event loop. If another window were active the slot would
    // do nothing and seenDialog would stay false.
    QTimer::singleShot(0, &w, [&] {
        auto* d = qobject_cast<FLeerTodos*>(QApplication::activeModalWidget());
        if (!d) return;
        seenDialog = true;
        // The main window's state is noted during the run, because it is free again by the time
        // trigger() returns. The entry must be disabled meanwhile, so that no second run can
        // start.
        connect(d->Fleet(), &FleetDownload::Progreso, d, [&] {
            wasBusy = w.Busy();
            entryDisabled = !entry->isEnabled();
        });
        button(*d, "mnuDescargar")->click();
        // After the run this button closes the window, which lets trigger() return.
        button(*d, "mnuCancelar")->click();
    });
    entry->trigger();
    QVERIFY(seenDialog);
    QVERIFY(wasBusy);
    QVERIFY(entryDisabled);
    QVERIFY(!w.Busy());
    QVERIFY(entry->isEnabled());
    QCOMPARE(prompter.shown.size(), 0);
    QCOMPARE(fleet.fx->StoredReadings(), 3);
    // The main window's message line keeps the summary.
    QCOMPARE(w.Message(), QStringLiteral("2 adquisidores: 2 descargados. 3 lecturas grabadas."));
    // A download line for each collector, none for the window itself.
    QCOMPARE(fleet.fx->AuditLines(),
             (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Descarga de Datos", "Descarga de Datos"}));
}

// Provides main() and the application object for the widgets. The moc code is included below
// because the class with Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestFLeerTodos)
#include "tst_fleertodos.moc"

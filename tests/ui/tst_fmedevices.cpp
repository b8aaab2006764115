/*
 * Drives the collector dialogs through their real buttons and checks what comes out in widgets,
 * registry slots, the saved file and the audit lines. Each test starts from its own
 * CollectorFixture, fills slots with putEntry, and finds buttons by object name. TestPrompter
 * records the messages shown and hands out queued answers, so a reply has to be queued before the
 * click that needs it. Modal dialogs block the click that opens them, so their handler has to be
 * registered with onEdit or UiTest::WhenModal first. Changes live in the in-memory registry until
 * Salir or Grabar writes them, which is why fromFile reads the file separately.
 */
#include "CollectorFixture.h"
#include "TestPrompter.h"
#include "UiTestSupport.h"

#include "ui/FEDevice.h"
#include "ui/FMEDevices.h"
#include "ui/FormP.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

// The collector list and edit dialogs: the list, the edit dialog's proposal and checks, the
// link settings, the audit lines, saving the registry file and closing with changes.
class TestFMEDevices : public QObject
{
    Q_OBJECT

private slots:
    void listShowsEntriesInUse();
    void newEntryProposal();
    void editShowsTheEntry();
    // Qt Test calls the slot ending in _data first to build a table, then runs the slot of the
    // same name once per row.
    void editChecks_data();
    void editChecks();
    void folderChooser();
    void closeBoxOfEditIsCancel_data();
    void closeBoxOfEditIsCancel();
    void addWritesAuditAndSalirSaves();
    void noFreePosition();
    void deleteAsksAndAudits();
    void deleteKeepsThePlace();
    void closingWithChanges_data();
    void closingWithChanges();
    void failedSaveIsReported();
    void salirKeepsAnotherProgramsChanges();
    void tcpCollectorEditedStillReached();
    void deletingTheSelectedCollectorSelectsAnother();
};

namespace {

// Gives null when no child has that object name, and the callers dereference the result at once,
// so a renamed button crashes the test instead of failing a check.
QPushButton* button(const QDialog& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }

// Slot `pos` in use: a collector reached over TCP at `port`, or a serial one when port is 0.
void putEntry(ClsListaRelojes& r, int pos, const QByteArray& id, const QByteArray& description, quint16 port = 0)
{
    // Loads the slot into the registry's current-entry members; the assignments below change only
    // that copy until SetCurData stores it back in the slot.
    r.GetCurData(pos);
    r.m_Version = 7;
    // A positive position number marks the slot as in use; after a deletion the tests expect 0 or
    // less here.
    r.m_Prg = qint16(pos);
    r.M_Numero = id;
    r.m_Modelo = 0;
    // The serial settings are filled in for TCP entries too, so tests can check that they survive
    // an edit of a network collector.
    r.m_Link.Port = "COM3";
    r.m_Link.Speed = "19200";
    r.M_Archivo = "Reloj" + id + ".txt";
    r.m_ArchivoFecha = 0;
    r.m_Path = "/datos/";
    r.m_Descrip = description;
    r.m_Link.Address = port ? "127.0.0.1" : "";
    r.m_Link.Kind = port ? LinkKind::Tcp : LinkKind::Serial;
    r.m_Link.LocalPort = port ? 0 : 7001;
    r.m_Link.RemotePort = port ? port : 7001;
    r.m_TipoNumero = 2;
    r.m_ArchivoHabil = "suspendidos.sus";
    r.SetCurData(pos);
}

// Flattens each row into one string with its cells joined by "|", so a single comparison covers
// the number of rows, their order and every column.
QStringList rows(const QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < list->columnCount(); ++c) cells << list->topLevelItem(i)->text(c);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Loads the file into a separate registry, so the result shows what was really saved and not what
// the open dialog holds in memory. The entry is returned by value because the registry ends with
// this function.
DeviceEntry fromFile(CollectorFixture& fx, int position)
{
    ClsListaRelojes r;
    r.Iniciar(fx.Path(QStringLiteral("quedev.dat")));
    r.CargarRelojes();
    return r.Slot(position);
}

// Runs `act` on the edit dialog that the next step opens.
void onEdit(std::function<void(FEDevice*)> act) { UiTest::WhenModal<FEDevice>(std::move(act)); }

} // namespace

void TestFMEDevices::listShowsEntriesInUse()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    ClsListaRelojes& r = fx.St().Registry;
    putEntry(r, 3, "B", "Bodega");
    putEntry(r, 12, "c", "Cocina", 7005);
    // Loading slot 12 again before changing two members keeps the rest of what putEntry stored.
    // The entry now has a date pattern as its name, which the list is expected to show with ".txt"
    // added.
    r.GetCurData(12);
    r.M_Archivo = "YYYYmmdd";
    r.m_ArchivoFecha = 1;
    r.SetCurData(12);
    FMEDevices d(fx.St());
    QCOMPARE(d.windowTitle(), QStringLiteral("Adquisidores"));
    QStringList headers;
    for (int c = 0; c < d.Lst()->columnCount(); ++c) headers << d.Lst()->headerItem()->text(c);
    QCOMPARE(headers, (QStringList{"Orden", "Adquisidor", "Descripción", "Puerto", "Archivo"}));
    for (const auto& [name, caption] : {std::pair{"cmd0", "&Agregar"}, {"cmd1", "&Modificar"}, {"cmd2", "&Borrar"},
                                        {"cmd3", "&Salir"}})
        QCOMPARE(button(d, name)->text(), QString::fromLatin1(caption));
    // Slot 1 comes from the fixture, not from putEntry. Free slots between 1, 3 and 12 give no
    // row, and the Puerto column shows the serial port or the TCP address depending on the link.
    QCOMPARE(rows(d.Lst()), (QStringList{"001|1|Adquisidor 1|COM1|devdat.txt", "003|B|Bodega|COM3|RelojB.txt",
                                         "012|c|Cocina|tcp 127.0.0.1:7005|YYYYmmdd.txt"}));
}

void TestFMEDevices::newEntryProposal()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    ClsListaRelojes& r = fx.St().Registry;
    putEntry(r, 3, "B", "Bodega", 7009); // the last entry listed has other ports
    r.GetCurData(3);
    // Operation tells the dialog what to do: 0 proposes a new entry, a position number edits that
    // slot. Once closed, the dialog leaves its outcome there, 1 when accepted and -1 when
    // cancelled.
    r.Operation = 0;
    FEDevice d(fx.St());
    QCOMPARE(d.windowTitle(), QStringLiteral("Adquisidor"));
    QCOMPARE(d.findChild<QLabel*>("lblTitle")->text(), QStringLiteral("Adquisidor"));
    QCOMPARE(d.CmbPrg()->itemText(0), QStringLiteral("002"));
    QCOMPARE(d.CmbPrg()->itemText(1), QStringLiteral("004"));
    // Only free positions are offered: 98 of them plus slots 1 and 3, in use, make 100.
    QCOMPARE(d.CmbPrg()->count(), 98);
    QCOMPARE(d.CmbPrg()->currentText(), QStringLiteral("002"));
    QVERIFY(d.CmbPrg()->isEnabled());
    QCOMPARE(d.CmbNumero()->count(), 61);
    QCOMPARE(d.CmbNumero()->currentText(), QStringLiteral("1"));
    QCOMPARE(d.CmbPuerto()->itemText(15), QStringLiteral("COM16"));
    QCOMPARE(d.CmbPuerto()->currentText(), QStringLiteral("COM2"));
    QCOMPARE(d.CmbModelo()->currentText(), QStringLiteral("Sentra"));
    // Slot 3 is the current entry and has speed 19200 and remote port 7009, so 9600 here and 7001
    // below show that the proposal uses defaults rather than copying that entry.
    QCOMPARE(d.CmbVelocidad()->currentText(), QStringLiteral("9600"));
    QCOMPARE(d.CmbEnlace()->currentText(), QStringLiteral("serie"));
    QVERIFY(!d.TxtIP()->isEnabled());
    QCOMPARE(d.TxtPortLocal()->text(), QStringLiteral("7001"));
    QCOMPARE(d.TxtPortRemoto()->text(), QStringLiteral("7001"));
    QCOMPARE(d.CmbTipoNumero()->currentText(), QStringLiteral("Hexadecimal"));
    QCOMPARE(d.TxtArchivo()->text(), QStringLiteral("devdat.txt"));
    QVERIFY(!d.ArchivoFecha()->isChecked());
    QCOMPARE(d.TxtPath()->text(), QString());
    QCOMPARE(d.TxtDescrip()->text(), QString());

    TestPrompter prompter;
    // The blanks at both ends must go while the capitals stay: "  Datos.Txt " is stored as
    // "Datos.Txt".
    d.TxtArchivo()->setText(QStringLiteral("  Datos.Txt "));
    button(d, "mnu0")->click();
    QVERIFY(prompter.shown.isEmpty());
    QCOMPARE(r.Operation, qint16(1));
    const DeviceEntry& e = r.Slot(2);
    QCOMPARE(e.Prg, qint16(2));
    QCOMPARE(DeviceEntry::Trimmed(e.Archivo), QByteArray("Datos.Txt")); // the case typed
    // The registry keeps the model as a number: 2 for the proposed Sentra, while the 0 that
    // putEntry stores is shown as Lumex.
    QCOMPARE(e.Modelo, qint16(2));
    QCOMPARE(DeviceEntry::Trimmed(e.Link.Port), QByteArray("COM2"));
    QCOMPARE(e.Link.LocalPort, 7001);
    QCOMPARE(e.Link.RemotePort, 7001);
    QCOMPARE(e.Activo, qint16(1));
    QCOMPARE(e.TipoNumero, qint16(2));
    QCOMPARE(DeviceEntry::Trimmed(e.ArchivoHabil), QByteArray());
    QVERIFY(!d.isVisible());
}

void TestFMEDevices::editShowsTheEntry()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    ClsListaRelojes& r = fx.St().Registry;
    // The registry holds Windows-1252 bytes, where F3 is "ó", while the widgets hold Unicode. The
    // test follows the text both ways. The escape ends before "n" because that is not a
    // hexadecimal digit.
    putEntry(r, 5, "z", "Port\xf3n", 7005);
    r.GetCurData(5);
    r.m_Link.Port = "COM42";
    // The number type is stored as a code too: 5 has to appear as Decimal, where the 2 from
    // putEntry appears as Hexadecimal.
    r.m_TipoNumero = 5;
    r.SetCurData(5);
    r.Operation = 5;
    FEDevice d(fx.St());
    // When editing, the only position offered is the entry's own and the box is disabled, so an
    // edit cannot move a collector to another slot.
    QCOMPARE(d.CmbPrg()->count(), 1);
    QCOMPARE(d.CmbPrg()->currentText(), QStringLiteral("005"));
    QVERIFY(!d.CmbPrg()->isEnabled());
    QCOMPARE(d.CmbNumero()->currentText(), QStringLiteral("z"));
    QCOMPARE(d.CmbPuerto()->currentText(), QStringLiteral("COM42"));
    QCOMPARE(d.CmbVelocidad()->currentText(), QStringLiteral("19200"));
    QCOMPARE(d.CmbModelo()->currentText(), QStringLiteral("Lumex"));
    QCOMPARE(d.CmbEnlace()->currentText(), QStringLiteral("tcp"));
    QVERIFY(d.TxtIP()->isEnabled());
    QCOMPARE(d.TxtIP()->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(d.TxtPortLocal()->text(), QStringLiteral("0"));
    QCOMPARE(d.TxtPortRemoto()->text(), QStringLiteral("7005"));
    QCOMPARE(d.CmbTipoNumero()->currentText(), QStringLiteral("Decimal"));
    QCOMPARE(d.TxtArchivo()->text(), QStringLiteral("Relojz.txt"));
    QCOMPARE(d.TxtPath()->text(), QStringLiteral("/datos/"));
    QCOMPARE(d.TxtDescrip()->text(), QStringLiteral("Portón"));

    TestPrompter prompter;
    // Only the description changes. The checks after the click make sure that accepting does not
    // disturb the rest, including the serial settings behind a TCP link and ArchivoHabil.
    d.TxtDescrip()->setText(QStringLiteral("Portón norte"));
    button(d, "mnu0")->click();
    QVERIFY(prompter.shown.isEmpty());
    const DeviceEntry& e = r.Slot(5);
    QCOMPARE(DeviceEntry::Trimmed(e.Descrip), QByteArray("Port\xf3n norte"));
    QCOMPARE(e.Link.Kind, LinkKind::Tcp);
    QCOMPARE(DeviceEntry::Trimmed(e.Link.Address), QByteArray("127.0.0.1"));
    QCOMPARE(e.Link.RemotePort, 7005);
    QCOMPARE(e.Modelo, qint16(0));
    QCOMPARE(DeviceEntry::Trimmed(e.Link.Port), QByteArray("COM42"));
    QCOMPARE(DeviceEntry::Trimmed(e.Link.Speed), QByteArray("19200"));
    QCOMPARE(e.TipoNumero, qint16(5));
    QCOMPARE(DeviceEntry::Trimmed(e.ArchivoHabil), QByteArray("suspendidos.sus"));
}

// Each row names the control to change, the value to put in it and the message expected; an empty
// message means the entry must be accepted.
void TestFMEDevices::editChecks_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");

    const QString missing = QStringLiteral("Falta Especificar Datos");
    const QString pathChars = QStringLiteral("El nombre de archivo no puede contener \"/\", \"\\\" ni \"..\"");
    // Blanks alone count as a missing name, because the name is judged after trimming.
    QTest::newRow("empty file name") << "archivo" << "   " << missing;
    // The value is unused here; for this field editChecks clicks the date box twice instead of
    // setting a text.
    QTest::newRow("date pattern checked and cleared") << "fecha" << "" << missing;
    QTest::newRow("identification not offered") << "numero" << "" << missing;
    QTest::newRow("network link without address") << "enlace" << "tcp" << missing;
    QTest::newRow("udp link without address") << "enlace" << "udp" << missing;
    QTest::newRow("a folder in the name") << "archivo" << "datos/reloj.txt" << pathChars;
    QTest::newRow("a backslash in the name") << "archivo" << "datos\\reloj.txt" << pathChars;
    QTest::newRow("the parent folder") << "archivo" << ".." << pathChars;
    // Two dots together are refused anywhere in the name, even without a separator, while single
    // dots as in "reloj.2024.txt" further down pass.
    QTest::newRow("climbing out") << "archivo" << "..reloj" << pathChars;
    // The escapes are the UTF-8 bytes of U+2713, a check mark that Windows-1252 has no code for.
    QTest::newRow("name outside Windows-1252") << "archivo" << "reloj\xe2\x9c\x93.txt"
                                               << "El nombre de archivo tiene caracteres que el programa no puede guardar";
    // The "é" would fit in Windows-1252 and U+2615 would not, so one such character is enough to
    // refuse the whole text.
    QTest::newRow("description outside Windows-1252") << "descrip" << "Caf\xc3\xa9 \xe2\x98\x95"
                                                      << "La descripción tiene caracteres que el programa no puede guardar";
    QTest::newRow("description with a tab") << "descrip" << "a\tb"
                                            << "La descripción no admite tabuladores, fines de línea ni otros caracteres de control";
    // 300 is over the 255 limit of an IPv4 part, and the text must not slip through as a host name
    // either.
    QTest::newRow("address that is no address") << "ip" << "10.0.0.300"
                                                << "La dirección IP debe ser una dirección IPv4 o IPv6 o un nombre de equipo";
    QTest::newRow("address with a space") << "ip" << "mi equipo"
                                          << "La dirección IP debe ser una dirección IPv4 o IPv6 o un nombre de equipo";
    QTest::newRow("a host name is fine") << "ip" << "reloj-3.planta.example" << "";
    QTest::newRow("local port with letters") << "local" << "70x1" << "El puerto local debe ser un número de 0 a 65535";
    // The value is above 65535, the highest port number; storing it in 16 bits would turn 70000
    // into 4464.
    QTest::newRow("local port too high") << "local" << "70000" << "El puerto local debe ser un número de 0 a 65535";
    // An empty box is an error and is not read as port 0, although 0 itself is allowed.
    QTest::newRow("remote port empty") << "remoto" << "" << "El puerto remoto debe ser un número de 0 a 65535";
    // The euro sign is outside Latin-1 but has the code 80 in Windows-1252, so this row fails if
    // the check is made against Latin-1.
    QTest::newRow("Windows-1252 description is fine") << "descrip" << "Caf\xc3\xa9 \xe2\x82\xac" << "";
    QTest::newRow("a dotted name is fine") << "archivo" << "reloj.2024.txt" << "";
}

void TestFMEDevices::editChecks()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    ClsListaRelojes& r = fx.St().Registry;
    putEntry(r, 4, "x", "Uno");
    r.Operation = 4;
    FEDevice d(fx.St());
    // The dialog has to be on screen, since the checks below use isVisible to tell a refused entry
    // from an accepted one; a dialog never shown would look closed in both cases.
    d.show();
    if (field == QLatin1String("archivo")) d.TxtArchivo()->setText(value);
    // Ticking the box puts the date pattern in the name; unticking it leaves no name, so accepting
    // must report missing data.
    if (field == QLatin1String("fecha")) {
        d.ArchivoFecha()->click();
        QCOMPARE(d.TxtArchivo()->text(), QStringLiteral("YYYYmmdd"));
        d.ArchivoFecha()->click();
    }
    if (field == QLatin1String("numero")) d.CmbNumero()->setCurrentIndex(-1);
    // Slot 4 was created as a serial entry and has no address, so changing the link type alone is
    // enough to make data missing.
    if (field == QLatin1String("enlace")) d.CmbEnlace()->setCurrentText(value);
    if (field == QLatin1String("descrip")) d.TxtDescrip()->setText(value);
    if (field == QLatin1String("local")) d.TxtPortLocal()->setText(value);
    if (field == QLatin1String("remoto")) d.TxtPortRemoto()->setText(value);
    if (field == QLatin1String("ip")) {
        // The address box is disabled on a serial link, so a network link is chosen first to bring
        // the address check into play.
        d.CmbEnlace()->setCurrentText(QStringLiteral("udp"));
        d.TxtIP()->setText(value);
    }
    // The whole record is kept as bytes, so a refused entry that altered even one field of the
    // slot would be noticed.
    const QByteArray before = r.Slot(4).ToRecord();
    TestPrompter prompter;
    button(d, "mnu0")->click();
    // The rows for valid values end here; what follows applies to refusals, which must show
    // exactly one message and leave the dialog open.
    if (message.isEmpty()) {
        QVERIFY2(prompter.shown.isEmpty(), qPrintable(prompter.LastText()));
        QVERIFY(!d.isVisible());
        return;
    }
    QCOMPARE(prompter.Texts(), QStringList{message});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Critical);
    QCOMPARE(prompter.shown[0].title, QStringLiteral("Error"));
    QVERIFY(d.isVisible());
    QCOMPARE(r.Slot(4).ToRecord(), before);
}

void TestFMEDevices::folderChooser()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    fx.St().Registry.Operation = 0;
    FEDevice d(fx.St());
    TestPrompter prompter;
    // One folder is queued for two clicks: the first gets it, and the second finds the queue
    // empty, which counts as cancelling.
    prompter.folders.enqueue(QStringLiteral("/srv/lecturas"));
    button(d, "cmdExaminar")->click();
    QCOMPARE(prompter.shown.last().text, QStringLiteral("Seleccione un Directorio..."));
    // The dialog adds the final slash: "/srv/lecturas" becomes "/srv/lecturas/".
    QCOMPARE(d.TxtPath()->text(), QStringLiteral("/srv/lecturas/"));
    button(d, "cmdExaminar")->click(); // cancelled: the folder stays
    QCOMPARE(d.TxtPath()->text(), QStringLiteral("/srv/lecturas/"));
    button(d, "mnu0")->click();
    // Slot 2 is the first free position, since the fixture uses slot 1, and the proposed values
    // pass the checks without further typing.
    QCOMPARE(DeviceEntry::Trimmed(fx.St().Registry.Slot(2).Path), QByteArray("/srv/lecturas/"));
}

void TestFMEDevices::closeBoxOfEditIsCancel_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancelar") << "button";
    QTest::newRow("close box") << "close";
    QTest::newRow("Esc") << "escape";
}

void TestFMEDevices::closeBoxOfEditIsCancel()
{
    QFETCH(QString, how);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    TestPrompter prompter;
    FMEDevices list(fx.St());
    const QStringList before = rows(list.Lst());
    // Proves that the handler ran. If no dialog opened, the checks that nothing changed would pass
    // without testing anything.
    bool seen = false;
    // Registered before the click on cmd1, which does not return until the edit dialog closes.
    // Capturing local variables by reference works because they outlive that click.
    onEdit([&](FEDevice* d) {
        seen = true;
        d->TxtDescrip()->setText(QStringLiteral("no queda"));
        if (how == QLatin1String("button"))
            button(*d, "mnu1")->click();
        else if (how == QLatin1String("close"))
            d->close();
        else
            QTest::keyClick(d, Qt::Key_Escape);
    });
    // The current row decides which entry cmd1 edits.
    list.Lst()->setCurrentItem(list.Lst()->topLevelItem(0));
    button(list, "cmd1")->click();
    QVERIFY(seen);
    QCOMPARE(fx.St().Registry.Operation, qint16(-1));
    QCOMPARE(rows(list.Lst()), before);
    QVERIFY(!list.Changed());
    QVERIFY(fx.AuditLines().isEmpty());
}

void TestFMEDevices::addWritesAuditAndSalirSaves()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    TestPrompter prompter;
    FMEDevices list(fx.St());
    list.show();
    onEdit([&](FEDevice* d) {
        d->CmbNumero()->setCurrentText("7");
        d->CmbModelo()->setCurrentIndex(0);
        d->CmbEnlace()->setCurrentText("tcp");
        d->TxtIP()->setText("10.0.0.5");
        d->TxtPortRemoto()->setText("7101");
        d->TxtDescrip()->setText("Entrada");
        button(*d, "mnu0")->click();
    });
    button(list, "cmd0")->click();
    QVERIFY(prompter.shown.isEmpty());
    QCOMPARE(rows(list.Lst()), (QStringList{"001|1|Adquisidor 1|COM1|devdat.txt",
                                            "002|7|Entrada|tcp 10.0.0.5:7101|devdat.txt"}));
    // The new row becomes the current one, so a following edit or deletion applies to the entry
    // just added.
    QCOMPARE(list.Lst()->currentItem()->text(0), QStringLiteral("002"));
    QCOMPARE(fx.AuditLines(), QList<QByteArray>{"Adquisidores:Agregar"});
    QVERIFY(list.Changed());
    // The file may not exist yet, so that is tested first; if it does exist, slot 2 in it must not
    // hold the new entry.
    QVERIFY(!QFile::exists(fx.Path("quedev.dat")) || fromFile(fx, 2).Prg != 2); // not yet written

    button(list, "cmd3")->click();
    QVERIFY(!list.isVisible());
    const DeviceEntry e = fromFile(fx, 2);
    QCOMPARE(e.Prg, qint16(2));
    QCOMPARE(e.Link.Kind, LinkKind::Tcp);
    QCOMPARE(DeviceEntry::Trimmed(e.Link.Address), QByteArray("10.0.0.5"));
    QCOMPARE(e.Link.RemotePort, 7101);
    QCOMPARE(e.Modelo, qint16(0));
    // Salir itself is not audited.
    QCOMPARE(fx.AuditLines(), QList<QByteArray>{"Adquisidores:Agregar"});
}

void TestFMEDevices::noFreePosition()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // Positions run from 1 to kSlots inclusive. The fixture's own entry in slot 1 is replaced as
    // well, which lets the last check recognise it by its description.
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) putEntry(fx.St().Registry, p, "1", "Lleno");
    TestPrompter prompter;
    FMEDevices list(fx.St());
    button(list, "cmd0")->click(); // no edit dialog opens: the test would hang otherwise
    QCOMPARE(prompter.Texts(), QStringList{"No hay posiciones libres en el registro"});
    QVERIFY(fx.AuditLines().isEmpty());
    // The slot 1 entry was not overwritten.
    QCOMPARE(DeviceEntry::Trimmed(fx.St().Registry.Slot(1).Descrip), QByteArray("Lleno"));
}

void TestFMEDevices::deleteAsksAndAudits()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    putEntry(fx.St().Registry, 2, "2", "Dos");
    TestPrompter prompter;
    FMEDevices list(fx.St());
    // Rows count from 0 and positions from 1, so with slots 1 and 2 in use row 1 is slot 2.
    list.Lst()->setCurrentItem(list.Lst()->topLevelItem(1));
    button(list, "cmd2")->click(); // answered No
    QCOMPARE(prompter.Texts(), QStringList{"¿Confirma Baja?"});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Question);
    QCOMPARE(prompter.shown[0].detail, QStringLiteral("Adquisidor 2: Dos"));
    QCOMPARE(list.Lst()->topLevelItemCount(), 2);
    QVERIFY(fx.AuditLines().isEmpty());

    // The queue was empty for the first click, which the prompter answered as No; a queued true is
    // needed for each deletion that should go ahead.
    prompter.yesNo.enqueue(true);
    button(list, "cmd2")->click();
    QCOMPARE(rows(list.Lst()), QStringList{"001|1|Adquisidor 1|COM1|devdat.txt"});
    QCOMPARE(fx.St().Registry.Deleted(2), qint16(1));
    QCOMPARE(fx.AuditLines(), QList<QByteArray>{"Adquisidores:Borrar"});

    // No row is chosen again: after slot 2 is deleted the selection falls to slot 1, and this
    // click removes that one.
    prompter.yesNo.enqueue(true);
    button(list, "cmd2")->click();
    QCOMPARE(list.Lst()->topLevelItemCount(), 0);
    // The earlier questions are dropped so that the comparison below sees only the message for the
    // empty list, which is a warning with no question.
    prompter.shown.clear();
    button(list, "cmd2")->click();
    QCOMPARE(prompter.Texts(), QStringList{"No hay registros para borrar"});
    QCOMPARE(prompter.shown[0].icon, Prompter::Icon::Warning);
}

void TestFMEDevices::deleteKeepsThePlace()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    putEntry(fx.St().Registry, 2, "2", "Dos");
    putEntry(fx.St().Registry, 3, "3", "Tres");
    TestPrompter prompter;
    FMEDevices list(fx.St());
    // The row below takes the place of the one deleted; after the last row, the row above.
    list.Lst()->setCurrentItem(list.Lst()->topLevelItem(1));
    // Starting from 001, 002 and 003, deleting 002 makes 003 current; deleting that last row
    // leaves 001 current.
    prompter.yesNo.enqueue(true);
    button(list, "cmd2")->click();
    QCOMPARE(list.Lst()->currentItem()->text(0), QStringLiteral("003"));
    QVERIFY(list.Lst()->currentItem()->isSelected());
    prompter.yesNo.enqueue(true);
    button(list, "cmd2")->click();
    // The question names the collector about to be deleted, so this shows that the deletion
    // follows the new current row and not only the highlight.
    QCOMPARE(prompter.shown.last().detail, QStringLiteral("Adquisidor 3: Tres"));
    QCOMPARE(list.Lst()->currentItem()->text(0), QStringLiteral("001"));
}

void TestFMEDevices::closingWithChanges_data()
{
    // The answer is the number of the button pressed in the message box; the other two columns say
    // whether the list closes and whether the deletion reaches the file.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Grabar") << "1" << true << true;
    QTest::newRow("Descartar") << "2" << true << false;
    QTest::newRow("Cancelar") << "3" << false << false;
}

void TestFMEDevices::closingWithChanges()
{
    QFETCH(QString, answer);
    QFETCH(bool, closed);
    QFETCH(bool, saved);
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    putEntry(fx.St().Registry, 2, "2", "Dos");
    // Slot 2 is saved first so that the file holds it; otherwise its absence at the end would not
    // show whether the deletion was written.
    QCOMPARE(fx.St().Registry.GrabarRelojes(), qint16(1));
    TestPrompter prompter;
    FMEDevices list(fx.St());
    list.show();
    list.close(); // nothing changed: no question
    QVERIFY(prompter.shown.isEmpty());
    QVERIFY(!list.isVisible());

    list.show();
    list.Lst()->setCurrentItem(list.Lst()->topLevelItem(1));
    prompter.yesNo.enqueue(true);
    button(list, "cmd2")->click();
    // Message boxes with numbered buttons take their replies from this queue, apart from the
    // yes/no queue used for the deletion.
    prompter.msgAnswers.enqueue(answer);
    list.close();
    QCOMPARE(prompter.shown.last().kind, QStringLiteral("msg"));
    QCOMPARE(prompter.LastText(), QStringLiteral("Los cambios no fueron grabados."));
    QCOMPARE(list.isVisible(), !closed);
    // A saved deletion leaves 0 or less in the file. With Descartar the file still has 2, so the
    // left side is false, matching the column.
    QCOMPARE(fromFile(fx, 2).Prg <= 0, saved);
}

void TestFMEDevices::failedSaveIsReported()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    // Nothing can be created under /proc, whatever the user's rights, so the save fails reliably
    // on Linux.
    fx.St().Registry.Iniciar(QStringLiteral("/proc/quento-no-existe/quedev.dat"));
    TestPrompter prompter;
    FMEDevices list(fx.St());
    list.show();
    // Nothing was changed, yet Salir still tries to save and so meets the error.
    button(list, "cmd3")->click();
    QCOMPARE(prompter.shown.size(), 1);
    // Only the beginning is compared, because the reason that follows the colon is not fixed by
    // the test.
    QVERIFY2(prompter.LastText().startsWith(
                 "No se pudo grabar el registro de adquisidores (/proc/quento-no-existe/quedev.dat): "),
             qPrintable(prompter.LastText()));
    QVERIFY(list.isVisible());
}

// A scheduled quento-cli saves the registry while the dialog is open: Salir writes the
// dialog's changes over it and keeps the rest; a collector both changed is not overwritten.
void TestFMEDevices::salirKeepsAnotherProgramsChanges()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    putEntry(fx.St().Registry, 2, "2", "Dos");
    putEntry(fx.St().Registry, 3, "3", "Tres");
    // Both sides must start from the same saved contents, so that a later difference in the file
    // can be told apart as the other program's change.
    QCOMPARE(fx.St().Registry.GrabarRelojes(), qint16(1));
    TestPrompter prompter;
    FMEDevices list(fx.St());
    list.show();

    // A second registry on the same file plays the other program; its new slot 4 and changed slot
    // 2 are saved behind the open dialog's back.
    ClsListaRelojes cli;
    cli.Iniciar(fx.Path(QStringLiteral("quedev.dat")));
    cli.CargarRelojes();
    putEntry(cli, 4, "4", "Cuatro");
    putEntry(cli, 2, "2", "Dos cambiado");
    QCOMPARE(cli.GrabarRelojes(), qint16(1));

    // Deleting 3 is the clerk's alone; deleting 2, which the other program changed, is refused.
    for (int row : {2, 1}) {
        // Row 2 (slot 3) goes before row 1 (slot 2); working upwards, the first deletion does not
        // shift the row still to be deleted.
        list.Lst()->setCurrentItem(list.Lst()->topLevelItem(row));
        prompter.yesNo.enqueue(true);
        button(list, "cmd2")->click();
    }
    // The first Salir meets the conflict over slot 2, so it writes nothing and stays open. The
    // list then shows the other program's slots 2 and 4, while the deletion of 3 remains pending.
    button(list, "cmd3")->click();
    QVERIFY(list.isVisible());
    QVERIFY(list.Changed());
    QVERIFY2(prompter.LastText().contains(QStringLiteral("otro programa cambió el adquisidor de la posición 2")),
             qPrintable(prompter.LastText()));
    QCOMPARE(rows(list.Lst()), (QStringList{"001|1|Adquisidor 1|COM1|devdat.txt", "002|2|Dos cambiado|COM3|Reloj2.txt",
                                            "004|4|Cuatro|COM3|Reloj4.txt"}));
    QCOMPARE(fromFile(fx, 3).Prg, qint16(3)); // nothing written yet

    // With the conflict reported and slot 2 taken over from the file, a second Salir writes the
    // pending deletion and keeps both entries of the other program.
    button(list, "cmd3")->click();
    QVERIFY(!list.isVisible());
    QCOMPARE(fromFile(fx, 3).Prg <= 0, true);
    QCOMPARE(DeviceEntry::Trimmed(fromFile(fx, 2).Descrip), QByteArray("Dos cambiado"));
    QCOMPARE(DeviceEntry::Trimmed(fromFile(fx, 4).Descrip), QByteArray("Cuatro"));
}

void TestFMEDevices::tcpCollectorEditedStillReached()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    OpcionesSim opts;
    opts.id = "7";
    Simulador sim(opts);
    // Port 0 lets the system pick a free port, so the test does not depend on a fixed one being
    // available.
    QVERIFY(sim.EscucharTcp(0));
    sim.Generar(12);
    fx.PointAt(sim, 0, "7");
    TestPrompter prompter;
    FormP w(fx.St());
    bool edited = false;
    UiTest::WhenModal<FMEDevices>([&](FMEDevices* list) {
        // Handlers are nested as the dialogs are: the one for the edit dialog is registered while
        // the list is open, just before cmd1. The trigger below returns once both dialogs have
        // closed.
        onEdit([&](FEDevice* d) {
            edited = true;
            d->TxtDescrip()->setText(QStringLiteral("Recepción"));
            button(*d, "mnu0")->click();
        });
        list->Lst()->setCurrentItem(list->Lst()->topLevelItem(0));
        button(*list, "cmd1")->click();
        button(*list, "cmd3")->click();
    });
    w.NamedAction("mnuDevices")->trigger();
    QVERIFY(edited);
    // The file has the Windows-1252 byte F3, while the main window's list on the next line must
    // already show the new text in Unicode.
    QCOMPARE(DeviceEntry::Trimmed(fromFile(fx, 1).Descrip), QByteArray("Recepci\xf3n"));
    QCOMPARE(w.List()->topLevelItem(0)->text(2), QStringLiteral("Recepción"));
    // Reading the state after the edit fails if saving the description lost the address or port;
    // the 12 generated records come back as "00012".
    w.Run(Command::LeerEstado);
    QCOMPARE(prompter.LastText(), QStringLiteral("Se ha recibido la información desde el adquisidor"));
    QCOMPARE(w.PanelText("CantRegis"), QStringLiteral("00012"));
    QCOMPARE(fx.AuditLines(), (QList<QByteArray>{"--->> Inicio de sesi\xf3n", "Adquisidores", "Adquisidores:Modificar",
                                                 "Leer Estado"}));
}

void TestFMEDevices::deletingTheSelectedCollectorSelectsAnother()
{
    CollectorFixture fx;
    QVERIFY(fx.Ready());
    ClsListaRelojes& r = fx.St().Registry;
    putEntry(r, 4, "4", "Cuatro");
    putEntry(r, 9, "9", "Nueve");
    // Slot 4 is made the current entry and the selected collector before the main window is built,
    // so that the window starts on the one about to be deleted.
    r.GetCurData(4);
    fx.Select(4);
    TestPrompter prompter;
    FormP w(fx.St());
    QCOMPARE(w.PanelText("TxtReloj"), QStringLiteral("4"));
    UiTest::WhenModal<FMEDevices>([&](FMEDevices* list) {
        list->Lst()->setCurrentItem(list->Lst()->topLevelItem(1)); // 004
        prompter.yesNo.enqueue(true);
        button(*list, "cmd2")->click();
        button(*list, "cmd3")->click();
    });
    w.NamedAction("mnuDevices")->trigger();
    QCOMPARE(fx.St().Registry.Deleted(4), qint16(1));
    // Slots 1 and 9 remain, and the selection must move to 1 in the settings, the panel and the
    // list alike.
    QCOMPARE(fx.St().Cfg.RelojActivo, qint16(1));
    QCOMPARE(w.PanelText("TxtReloj"), QStringLiteral("1"));
    QCOMPARE(w.List()->currentItem()->data(0, Qt::UserRole).toString(), QStringLiteral("K001"));
}

// Supplies main with a QApplication, which the widgets need. The .moc include after it is required
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestFMEDevices)
#include "tst_fmedevices.moc"

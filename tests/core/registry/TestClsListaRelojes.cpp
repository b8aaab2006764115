/*
 * Tests the device registry ClsListaRelojes and its DeviceEntry records against files built byte
 * by byte or taken from fixtures. A typical test writes a file in a fresh temporary folder, points
 * a registry at it with Iniciar, loads it with CargarRelojes, and then checks slots, saved bytes
 * or a second registry that reads the result. GetCurData copies a slot into the registry's public
 * members and SetCurData copies them back, so edits reach the table only through SetCurData and
 * the disk only through GrabarRelojes. The last tests let two registries change one file and check
 * how a save merges or refuses.
 */
#include "registry/ClsListaRelojes.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using TestSupport::DataFile;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

// Fits a text to a fixed field: longer input is cut, shorter input is padded with spaces, not
// NULs. With width 5, "COM1" becomes "COM1 " and "COM123" becomes "COM12". The qMax keeps the
// padding count from going negative when the text is too long.
QByteArray Text(const QByteArray& s, int width) { return s.left(width) + QByteArray(qMax(0, width - int(s.size())), ' '); }

// Two bytes, low byte first whatever the host's byte order, so -1 gives FF FF and 42 gives 2A 00.
QByteArray I16(qint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Four bytes, low byte first. The link ports use it, since a 16-bit field could not tell -1 from
// 65535.
QByteArray I32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// A registry record of any layout, written out field by field with that layout's widths.
struct Rec
{
    // The layout to write, which decides the widths and trailing fields in Bytes(). It is also
    // stored as the record's first two bytes, so a value outside 1 to 7 yields a file with an
    // unusable version.
    qint16 version = 7;
    qint16 prg = 1;
    QByteArray numero = "1";
    qint16 modelo = 2;
    QByteArray puerto = "COM1";
    QByteArray velocidad = "9600";
    QByteArray telefono;
    qint16 borrar = 0;
    QByteArray archivo = "devdat.txt";
    qint16 fecha = 0, fhora = 0, comunicacion = 0, tipoNumero = 2, activo = 0;
    QByteArray path, descrip, ip;
    qint16 tipo = 0;
    QByteArray habil;
    qint16 interface = 0;
    qint32 local = 7001, remoto = 7001;

    // Writes the fields in file order with no gaps. The lengths come to 143, 443, 468, 570, 572,
    // 580 and 581 bytes for versions 1 to 7. Fields that the chosen version lacks are dropped
    // silently, so a test may fill in everything and still write an old layout.
    QByteArray Bytes() const
    {
        QByteArray b = I16(version) + I16(prg) + Text(numero, 1) + I16(modelo);
        // Two widths change in the middle of the record: the telephone grows from 15 to 25 bytes
        // at version 3 and the port from 4 to 5 at version 7. Each change shifts every later
        // field, so offsets valid for one version do not hold for another.
        b += Text(puerto, version >= 7 ? 5 : 4) + Text(velocidad, 5) + Text(telefono, version >= 3 ? 25 : 15);
        b += I16(borrar) + Text(archivo, 100) + I16(fecha) + I16(fhora) + I16(comunicacion) + I16(tipoNumero) + I16(activo);
        // From here on newer layouts only append, so each step must stay in this order and be
        // tested with >=, not ==. A version 4 record holds path, descrip, ip, tipo and habil but
        // ends before interface.
        if (version >= 2) b += Text(path, 250) + Text(descrip, 50);
        if (version >= 3) b += Text(ip, 15);
        if (version >= 4) b += I16(tipo) + Text(habil, 100);
        if (version >= 5) b += I16(interface);
        if (version >= 6) b += I32(local) + I32(remoto);
        return b;
    }
};

// Joins count copies of base that differ only in order number and description, so a record read
// from a wrong offset shows up as a wrong "Reloj n". Version 1 has no description field, so there
// only Prg tells the copies apart.
QByteArray Records(const Rec& base, int count)
{
    QByteArray all;
    for (int i = 1; i <= count; ++i) {
        Rec r = base;
        r.prg = qint16(i);
        r.descrip = "Reloj " + QByteArray::number(i);
        all += r.Bytes();
    }
    return all;
}

// Counts slots whose Deleted() is 0. The loop must stay within 1 to kSlots, because Deleted() also
// answers 0 for positions outside the table and would count them as in use.
int InUse(const ClsListaRelojes& reg)
{
    int n = 0;
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) n += reg.Deleted(p) == 0 ? 1 : 0;
    return n;
}

// The entries in use as "position:description", their order number checked against the slot.
QString Listed(const ClsListaRelojes& reg)
{
    QStringList out;
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) {
        // Free slots are skipped because they may still hold an old description, which would
        // otherwise be listed as an entry.
        if (reg.Deleted(p) == 1) continue;
        const DeviceEntry& e = reg.Slot(p);
        // A mismatch between slot and order number is appended, for example "5:Mio(Prg 4)", so an
        // entry moved to another slot without being renumbered fails a plain string comparison.
        // The position is substituted first, so a percent sign in the description is not taken for
        // a placeholder.
        out << QStringLiteral("%1:%2").arg(p).arg(QString::fromLatin1(DeviceEntry::Trimmed(e.Descrip))) +
                   (e.Prg == p ? QString() : QStringLiteral("(Prg %1)").arg(e.Prg));
    }
    return out.join(QLatin1Char(','));
}

// Reads through a new registry, so the result depends on the file alone and not on what a tested
// registry holds in memory. For a missing file it lists the default entry, not an empty string.
QString ListedOnDisk(const QString& file)
{
    ClsListaRelojes reg;
    reg.Iniciar(file);
    reg.CargarRelojes();
    return Listed(reg);
}

// Changes the registry in memory as the dialogs and commands do: "edit P TEXT" gives the entry
// at P that description, "add P TEXT" fills free slot P, "del P" deletes; steps apart by ";".
void Apply(ClsListaRelojes& reg, const QString& steps)
{
    // Empty steps are skipped, so an empty string means no change at all. Words are split at
    // spaces and only the third is used, so a description given here must be a single word.
    for (const QString& step : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList w = step.split(QLatin1Char(' '));
        const int position = w.value(1).toInt();
        if (w[0] == QLatin1String("del")) {
            reg.Borrar(position);
            continue;
        }
        // Loading the slot first means that SetCurData writes its other fields back as they were,
        // and an edit changes the description only. Without it the members of the previously
        // handled entry would be copied into this slot.
        reg.GetCurData(position);
        if (w[0] == QLatin1String("add")) {
            // A free slot has Prg -1, so the order number must be set for the entry to count as in
            // use. Numero is one byte wide, hence the last digit only: position 12 gets "2".
            reg.m_Version = 7;
            reg.m_Prg = qint16(position);
            reg.M_Numero = QByteArray::number(position % 10);
        }
        reg.m_Descrip = w.value(2).toLatin1();
        reg.SetCurData(position);
    }
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared. A
// slot ending in _data supplies the rows for the test of the same name, and that test runs once
// for each row.
class TestClsListaRelojes : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void missingFileGivesDefaultEntry();
    void emptyFileGivesNoEntry();
    void unusableFirstRecord_data();
    void unusableFirstRecord();
    void version1Fixture();
    void version6Fixture();
    void version6SavedAsVersion7();
    void version7Fixture();
    void layoutFields_data();
    void layoutFields();
    void recordCount_data();
    void recordCount();
    void partialLastRecord_data();
    void partialLastRecord();
    void loadKeepsOtherFieldsOfFreeSlots();
    void loadDoesNotTouchTheFile();
    void saveWritesAllSlots();
    void roundTripOfEveryField();
    void recordBytesKept_data();
    void recordBytesKept();
    void entryAfterNeverLoadedSlotsSurvives();
    void deleteAndSave();
    void setCurDataFitsTexts_data();
    void setCurDataFitsTexts();
    void positionsOutsideTable_data();
    void positionsOutsideTable();
    void nuevoTakesFirstFreeSlot();
    void getModelo_data();
    void getModelo();
    void fillList();
    void modificar();
    void failedSaveReturnsZero_data();
    void failedSaveReturnsZero();
    void failedSaveKeepsOldFile();
    void saveOverAnotherProgramsChanges_data();
    void saveOverAnotherProgramsChanges();

private:
    // Valid only once init() has created the folder, as m_dir is null before that.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test and each data row, so no file passes from one case to the
// next. Replacing the pointer destroys the previous QTemporaryDir, which removes its folder and
// contents.
void TestClsListaRelojes::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// With no file at all, loading fills slot 1 with a default entry in memory and creates nothing on
// disk. Only the explicit save writes the file, and at full length although a single entry is in
// use.
void TestClsListaRelojes::missingFileGivesDefaultEntry()
{
    ClsListaRelojes reg;
    reg.Iniciar(path("quedev.dat"));
    // The return value is 0 here and also for empty and unusable files, so it does not tell these
    // cases apart. The slots have to be examined for that.
    QCOMPARE(reg.CargarRelojes(), qint16(0));
    QCOMPARE(InUse(reg), 1);
    QCOMPARE(reg.GetCurData(1), qint16(1));
    QCOMPARE(reg.m_Version, qint16(7));
    QCOMPARE(reg.m_Prg, qint16(1));
    QCOMPARE(reg.M_Numero, QByteArray("1"));
    QCOMPARE(reg.m_Modelo, qint16(2));
    QCOMPARE(reg.m_Link.Port, QByteArray("COM1"));
    QCOMPARE(reg.m_Link.Speed, QByteArray("9600"));
    QCOMPARE(reg.m_Link.Phone, QByteArray());
    QCOMPARE(reg.M_Borrar, qint16(0));
    QCOMPARE(reg.M_Archivo, QByteArray("devdat.txt"));
    QCOMPARE(reg.m_ArchivoFecha, qint16(0));
    QCOMPARE(reg.m_FHora, qint16(1));
    QCOMPARE(reg.m_Link.Noise, qint16(0));
    QCOMPARE(reg.m_TipoNumero, qint16(2));
    QCOMPARE(reg.M_Activo, qint16(0));
    QCOMPARE(reg.m_Path, QByteArray());
    QCOMPARE(reg.m_Descrip, QByteArray("Adquisidor 1"));
    QCOMPARE(reg.m_Link.Address, QByteArray());
    QCOMPARE(reg.m_tipo, qint16(0));
    QCOMPARE(reg.m_ArchivoHabil, QByteArray());
    QCOMPARE(reg.m_Link.Kind, LinkKind::Serial);
    QCOMPARE(reg.m_Link.LocalPort, 7001);
    QCOMPARE(reg.m_Link.RemotePort, 7001);
    QVERIFY(!QFile::exists(path("quedev.dat")));

    QCOMPARE(reg.GrabarRelojes(), qint16(1));
    QCOMPARE(QFileInfo(path("quedev.dat")).size(), ClsListaRelojes::kFileLength);
}

// A file that exists with zero bytes is an empty registry, unlike a missing one: no default entry
// appears.
void TestClsListaRelojes::emptyFileGivesNoEntry()
{
    WriteFile(path("quedev.dat"), {});
    ClsListaRelojes reg;
    reg.Iniciar(path("quedev.dat"));
    QCOMPARE(reg.CargarRelojes(), qint16(0));
    QCOMPARE(InUse(reg), 0);
}

// Versions outside 1 to 7 leave the table empty even though three complete records follow. The
// short rows use a valid version 7 but end early: until the bytes of Prg are present, slot 1 stays
// free.
void TestClsListaRelojes::unusableFirstRecord_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("inUse");
    Rec r;
    r.version = 0;
    QTest::newRow("version 0") << Records(r, 3) << 0;
    r.version = 8;
    QTest::newRow("version 8") << Records(r, 3) << 0;
    r.version = 9000;
    QTest::newRow("version 9000") << Records(r, 3) << 0;
    r.version = -7;
    QTest::newRow("version -7") << Records(r, 3) << 0;
    QTest::newRow("one byte 07") << TestSupport::Hex("07") << 0;
    QTest::newRow("version only") << TestSupport::Hex("0700") << 0;
    // A record cut after its Prg still counts: Prg 1 marks it in use.
    QTest::newRow("version and Prg") << TestSupport::Hex("0700 0100") << 1;
}

// None of these brings the default entry, as a missing file would.
void TestClsListaRelojes::unusableFirstRecord()
{
    QFETCH(QByteArray, bytes);
    WriteFile(path("quedev.dat"), bytes);
    ClsListaRelojes reg;
    reg.Iniciar(path("quedev.dat"));
    QCOMPARE(reg.CargarRelojes(), qint16(0));
    QTEST(InUse(reg), "inUse");
}

// The oldest layout must come up as if it were current: m_Version reads 7, and fields absent from
// the file get defaults, such as 7001 for both ports and Serial for the link.
void TestClsListaRelojes::version1Fixture()
{
    ClsListaRelojes reg;
    reg.Iniciar(DataFile("registry_v1_two_entries.dat"));
    reg.CargarRelojes();
    QCOMPARE(InUse(reg), 2);

    QCOMPARE(reg.GetCurData(1), qint16(1));
    QCOMPARE(reg.m_Version, qint16(7));
    QCOMPARE(reg.m_Prg, qint16(1));
    QCOMPARE(reg.M_Numero, QByteArray("A"));
    QCOMPARE(reg.m_Modelo, qint16(2));
    // GetCurData hands out texts without their padding, while Slot() further down shows the same
    // port with its trailing space.
    QCOMPARE(reg.m_Link.Port, QByteArray("COM3"));
    QCOMPARE(reg.m_Link.Speed, QByteArray("9600"));
    QCOMPARE(reg.m_Link.Phone, QByteArray("5551234"));
    QCOMPARE(reg.M_Archivo, QByteArray("RELOJ1.TXT"));
    QCOMPARE(reg.m_FHora, qint16(1));
    QCOMPARE(reg.m_TipoNumero, qint16(2));
    QCOMPARE(reg.M_Activo, qint16(1));
    // Fields the first layout lacks.
    QCOMPARE(reg.m_Path, QByteArray());
    QCOMPARE(reg.m_Descrip, QByteArray());
    QCOMPARE(reg.m_Link.Address, QByteArray());
    QCOMPARE(reg.m_ArchivoHabil, QByteArray());
    QCOMPARE(reg.m_tipo, qint16(0));
    QCOMPARE(reg.m_Link.Kind, LinkKind::Serial);
    QCOMPARE(reg.m_Link.LocalPort, 7001);
    QCOMPARE(reg.m_Link.RemotePort, 7001);
    // The 4-byte port and 15-byte telephone are widened with spaces.
    QCOMPARE(reg.Slot(1).Link.Port, QByteArray("COM3 "));
    QCOMPARE(reg.Slot(1).Link.Phone, Text("5551234", 25));

    QCOMPARE(reg.GetCurData(2), qint16(1));
    QCOMPARE(reg.M_Numero, QByteArray("B"));
    QCOMPARE(reg.m_Modelo, qint16(6));
    QCOMPARE(reg.m_Link.Port, QByteArray("COM9"));
    QCOMPARE(reg.m_Link.Speed, QByteArray("19200"));
    QCOMPARE(reg.m_Link.Phone, QByteArray());
    QCOMPARE(reg.M_Borrar, qint16(3));
    QCOMPARE(reg.M_Archivo, QByteArray("A\xD1O.TXT")); // Windows-1252 bytes stay as they are
    QCOMPARE(reg.m_ArchivoFecha, qint16(1));
    QCOMPARE(reg.m_Link.Noise, qint16(1));
    QCOMPARE(reg.m_TipoNumero, qint16(1));
}

void TestClsListaRelojes::version6Fixture()
{
    ClsListaRelojes reg;
    reg.Iniciar(DataFile("registry_v6_three_entries.dat"));
    reg.CargarRelojes();
    QCOMPARE(InUse(reg), 2);
    // The middle record is deleted, so the entries in use are 1 and 3. A free slot does not make
    // later entries move up.
    QCOMPARE(reg.Deleted(2), qint16(1));

    QCOMPARE(reg.GetCurData(1), qint16(1));
    QCOMPARE(reg.m_Link.Port, QByteArray("COM1"));
    QCOMPARE(reg.m_Path, QByteArray("C:\\Datos\\"));
    QCOMPARE(reg.m_Descrip, QByteArray("Dep\xF3sito"));

    QCOMPARE(reg.GetCurData(3), qint16(1));
    QCOMPARE(reg.m_Version, qint16(7));
    QCOMPARE(reg.m_Prg, qint16(3));
    QCOMPARE(reg.M_Numero, QByteArray("z"));
    QCOMPARE(reg.m_Link.Port, QByteArray("COM4"));
    QCOMPARE(reg.m_Link.Speed, QByteArray("38400"));
    QCOMPARE(reg.m_Link.Phone, QByteArray("4321"));
    QCOMPARE(reg.M_Archivo, QByteArray("PLANTA.TXT"));
    QCOMPARE(reg.m_Path, QByteArray("D:\\Reloj\\"));
    QCOMPARE(reg.m_Descrip, QByteArray("Planta"));
    QCOMPARE(reg.m_Link.Address, QByteArray("192.168.0.10"));
    QCOMPARE(reg.m_tipo, qint16(5));
    QCOMPARE(reg.m_ArchivoHabil, QByteArray("PLANTA.SUS"));
    QCOMPARE(reg.m_Link.Kind, LinkKind::Udp);
    QCOMPARE(reg.m_Link.LocalPort, 7002);
    QCOMPARE(reg.m_Link.RemotePort, 7003);

    // A free slot keeps what it held.
    QCOMPARE(reg.GetCurData(2), qint16(1));
    QCOMPARE(reg.m_Prg, qint16(-1));
    QCOMPARE(reg.m_Descrip, QByteArray("Dado de baja"));
}

// Loading converts in memory and saving writes only the current layout, so one load and save
// upgrades the file for good.
void TestClsListaRelojes::version6SavedAsVersion7()
{
    const QString file = path("quedev.dat");
    QVERIFY(QFile::copy(DataFile("registry_v6_three_entries.dat"), file));
    // The copy takes over the fixture's permissions, which may be read-only, so write access is
    // granted explicitly.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray old = ReadFile(file);

    ClsListaRelojes reg;
    reg.Iniciar(file);
    reg.CargarRelojes();
    QCOMPARE(reg.GrabarRelojes(), qint16(1));

    const QByteArray saved = ReadFile(file);
    QCOMPARE(saved.size(), qsizetype(ClsListaRelojes::kFileLength));
    // Each converted record: Version 7, the 4-byte port widened, the rest moved along unchanged.
    for (int k = 0; k < 3; ++k) {
        // A version 6 record is 580 bytes, one less than the current 581, so the two files are
        // stepped through with different strides. Using one stride for both would drift by a byte
        // per record.
        const QByteArray v6 = old.mid(k * 580, 580);
        const QByteArray v7 = saved.mid(k * DeviceEntry::kRecordLength, DeviceEntry::kRecordLength);
        QCOMPARE(v7.left(2), TestSupport::Hex("0700"));
        QCOMPARE(v7.mid(2, 5), v6.mid(2, 5));
        QCOMPARE(v7.mid(7, 5), v6.mid(7, 4) + ' ');
        // The extra port byte moves everything behind the port by one: offset 11 in version 6
        // becomes 12 in version 7. From there both records have 569 bytes left, so this compares
        // all remaining fields, including those of the deleted second record.
        QCOMPARE(v7.mid(12), v6.mid(11));
    }

    ClsListaRelojes again;
    again.Iniciar(file);
    again.CargarRelojes();
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) {
        QCOMPARE(again.Deleted(p), reg.Deleted(p));
        // The whole record is compared for the three slots the fixture filled. For the other slots
        // only the free or in-use state is checked.
        if (p <= 3) QCOMPARE(again.Slot(p).ToRecord(), reg.Slot(p).ToRecord());
    }
}

void TestClsListaRelojes::version7Fixture()
{
    ClsListaRelojes reg;
    reg.Iniciar(DataFile("registry_v7_two_entries.dat"));
    reg.CargarRelojes();
    QCOMPARE(InUse(reg), 2);

    // A date-named file whose name is blank gets the date pattern.
    QCOMPARE(reg.GetCurData(1), qint16(1));
    QCOMPARE(reg.m_ArchivoFecha, qint16(1));
    QCOMPARE(reg.M_Archivo, QByteArray("YYYYmmdd"));
    QCOMPARE(reg.m_Link.Port, QByteArray("COM16"));
    QCOMPARE(reg.m_Descrip, QByteArray("Entrada"));

    QCOMPARE(reg.GetCurData(2), qint16(1));
    QCOMPARE(reg.M_Numero, QByteArray("Q"));
    QCOMPARE(reg.m_Modelo, qint16(6));
    QCOMPARE(reg.m_Link.Speed, QByteArray("57600"));
    QCOMPARE(reg.M_Archivo, QByteArray("VTR.TXT"));
    QCOMPARE(reg.m_Path, QByteArray("E:\\vtr\\"));
    // The literal is split because a hex escape takes every hex digit that follows, and the letter
    // a is one. Written together it would be read as a single escape \xEDa.
    QCOMPARE(reg.m_Descrip, QByteArray("Porter\xED" "a"));
    QCOMPARE(reg.m_Link.Address, QByteArray("10.0.0.200"));
    QCOMPARE(reg.m_ArchivoHabil, QByteArray("VTR.SUS"));
    QCOMPARE(reg.m_Link.Kind, LinkKind::Tcp);
    QCOMPARE(reg.m_Link.LocalPort, 10001);
    QCOMPARE(reg.m_Link.RemotePort, 10002);
}

// Expected values per layout. Columns not filled by a version hold the default the loader must
// supply: empty texts, 0 for tipo and interface, 7001 for the ports. Path, port and telephone are
// checked in the test itself.
void TestClsListaRelojes::layoutFields_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("descrip");
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("habil");
    QTest::addColumn<qint16>("tipo");
    QTest::addColumn<qint16>("interface");
    QTest::addColumn<qint32>("local");
    QTest::addColumn<qint32>("remoto");
    // What each layout keeps of a record that had every field filled in.
    QTest::newRow("v1") << 1 << QByteArray() << QByteArray() << QByteArray() << qint16(0) << qint16(0) << 7001 << 7001;
    QTest::newRow("v2") << 2 << QByteArray("Oficina") << QByteArray() << QByteArray() << qint16(0) << qint16(0) << 7001 << 7001;
    QTest::newRow("v3") << 3 << QByteArray("Oficina") << QByteArray("10.1.1.9") << QByteArray() << qint16(0) << qint16(0) << 7001 << 7001;
    QTest::newRow("v4") << 4 << QByteArray("Oficina") << QByteArray("10.1.1.9") << QByteArray("X.SUS") << qint16(4) << qint16(0) << 7001 << 7001;
    QTest::newRow("v5") << 5 << QByteArray("Oficina") << QByteArray("10.1.1.9") << QByteArray("X.SUS") << qint16(4) << qint16(1) << 7001 << 7001;
    QTest::newRow("v6") << 6 << QByteArray("Oficina") << QByteArray("10.1.1.9") << QByteArray("X.SUS") << qint16(4) << qint16(1) << 9100 << 9200;
    QTest::newRow("v7") << 7 << QByteArray("Oficina") << QByteArray("10.1.1.9") << QByteArray("X.SUS") << qint16(4) << qint16(1) << 9100 << 9200;
}

void TestClsListaRelojes::layoutFields()
{
    QFETCH(int, version);
    Rec r;
    r.version = qint16(version);
    r.numero = "7";
    r.puerto = "COM5";
    r.velocidad = "4800";
    // Twenty characters, chosen to lie between the two telephone widths. Versions 1 and 2 keep the
    // first 15, "0123456789ABCDE", and later versions keep all of it.
    r.telefono = "0123456789ABCDEFGHIJ";
    r.archivo = "LOG.TXT";
    r.fecha = 1;
    r.activo = 1;
    r.path = "C:\\R\\";
    r.descrip = "Oficina";
    r.ip = "10.1.1.9";
    r.tipo = 4;
    r.habil = "X.SUS";
    r.interface = 1;
    r.local = 9100;
    r.remoto = 9200;
    // Two records, so that a wrong record length shows in the second one.
    Rec second = r;
    second.prg = 2;
    second.numero = "8";
    WriteFile(path("quedev.dat"), r.Bytes() + second.Bytes());

    ClsListaRelojes reg;
    reg.Iniciar(path("quedev.dat"));
    reg.CargarRelojes();
    QCOMPARE(InUse(reg), 2);
    // Slot 2 is read before slot 1, so the detailed checks below also show that GetCurData
    // replaces the values of the entry read earlier.
    QCOMPARE(reg.GetCurData(2), qint16(1));
    QCOMPARE(reg.M_Numero, QByteArray("8"));
    QCOMPARE(reg.GetCurData(1), qint16(1));
    QCOMPARE(reg.m_Version, qint16(7));
    QCOMPARE(reg.M_Numero, QByteArray("7"));
    QCOMPARE(reg.m_Link.Port, QByteArray("COM5"));
    QCOMPARE(reg.m_Link.Speed, QByteArray("4800"));
    QCOMPARE(reg.m_Link.Phone, version >= 3 ? QByteArray("0123456789ABCDEFGHIJ") : QByteArray("0123456789ABCDE"));
    QCOMPARE(reg.M_Archivo, QByteArray("LOG.TXT"));
    QCOMPARE(reg.m_ArchivoFecha, qint16(1));
    QCOMPARE(reg.M_Activo, qint16(1));
    QCOMPARE(reg.m_Path, version >= 2 ? QByteArray("C:\\R\\") : QByteArray());
    QTEST(reg.m_Descrip, "descrip");
    QTEST(reg.m_Link.Address, "ip");
    QTEST(reg.m_ArchivoHabil, "habil");
    QTEST(reg.m_tipo, "tipo");
    QTEST(qint16(reg.m_Link.Kind), "interface");
    QTEST(reg.m_Link.LocalPort, "local");
    QTEST(reg.m_Link.RemotePort, "remoto");
}

// The table has 100 slots, so with 150 records the last 50 are ignored without an error. Versions
// 1 and 4 repeat this with other record lengths.
void TestClsListaRelojes::recordCount_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("inUse");
    QTest::newRow("v7 3 records") << 7 << 3 << 3;
    QTest::newRow("v7 100 records") << 7 << 100 << 100;
    QTest::newRow("v7 150 records") << 7 << 150 << 100;
    QTest::newRow("v1 150 records") << 1 << 150 << 100;
    QTest::newRow("v4 3 records") << 4 << 3 << 3;
}

void TestClsListaRelojes::recordCount()
{
    QFETCH(int, version);
    QFETCH(int, records);
    QFETCH(int, inUse);
    Rec r;
    r.version = qint16(version);
    WriteFile(path("quedev.dat"), Records(r, records));
    ClsListaRelojes reg;
    reg.Iniciar(path("quedev.dat"));
    reg.CargarRelojes();
    QCOMPARE(InUse(reg), inUse);
    for (int p = 1; p <= inUse; ++p) QCOMPARE(reg.Deleted(p), qint16(0));
    // The last slot in use is the most sensitive one: a record length wrong by one byte would be
    // 99 bytes off by record 100, and its description would not read "Reloj 100".
    QCOMPARE(reg.GetCurData(inUse), qint16(1));
    QCOMPARE(reg.m_Descrip, version >= 2 ? "Reloj " + QByteArray::number(inUse) : QByteArray());
}

// The tail is the number of bytes kept of the third record. One byte holds only half the version,
// so the slot stays free. Four bytes reach the end of Prg, which is enough to mark it in use.
void TestClsListaRelojes::partialLastRecord_data()
{
    QTest::addColumn<int>("tail");
    QTest::addColumn<bool>("thirdInUse");
    QTest::newRow("1 byte") << 1 << false;
    QTest::newRow("version and Prg") << 4 << true;
    QTest::newRow("into Archivo") << 50 << true;
    QTest::newRow("all but the last byte") << 580 << true;
}

// A record cut by the end of the file is read with its missing bytes as zeros.
void TestClsListaRelojes::partialLastRecord()
{
    QFETCH(int, tail);
    QFETCH(bool, thirdInUse);
    Rec r;
    r.archivo = "ABCDEFGHIJKL";
    // Four different bytes, stored as 04 03 02 01, so losing just the final one is visible in the
    // result.
    r.remoto = 0x01020304;
    const QByteArray full = Records(r, 3);
    WriteFile(path("quedev.dat"), full.left(2 * DeviceEntry::kRecordLength + tail));

    ClsListaRelojes reg;
    reg.Iniciar(path("quedev.dat"));
    reg.CargarRelojes();
    QCOMPARE(reg.Deleted(3), qint16(thirdInUse ? 0 : 1));
    QCOMPARE(InUse(reg), thirdInUse ? 3 : 2);
    QCOMPARE(reg.GetCurData(3), qint16(1));
    // Archivo starts at offset 44, so a tail of 50 leaves six characters, "ABCDEF". The qMax
    // covers tails that end before the field, where nothing of it was read.
    QCOMPARE(reg.M_Archivo, QByteArray("ABCDEFGHIJKL").left(qMax(0, tail - 44)));
    // The description occupies offsets 404 to 453, so a tail of 454 or more contains all of it.
    QCOMPARE(reg.m_Descrip, tail >= 454 ? QByteArray("Reloj 3") : QByteArray());
    // With 580 of 581 bytes the highest byte of the remote port is missing and counts as zero,
    // which turns 0x01020304 into 0x00020304.
    QCOMPARE(reg.m_Link.RemotePort, tail == 580 ? 0x00020304 : 0);
}

// Loading a shorter file into a registry already in use frees the surplus slots by setting Prg to
// -1 and leaves their other fields alone. Slot 4 still says "Reloj 4" from the first file, so a
// description is no sign that a slot is in use.
void TestClsListaRelojes::loadKeepsOtherFieldsOfFreeSlots()
{
    Rec r;
    WriteFile(path("five.dat"), Records(r, 5));
    WriteFile(path("two.dat"), Records(r, 2));
    ClsListaRelojes reg;
    reg.Iniciar(path("five.dat"));
    reg.CargarRelojes();
    reg.Iniciar(path("two.dat"));
    reg.CargarRelojes();
    QCOMPARE(InUse(reg), 2);
    QCOMPARE(reg.GetCurData(4), qint16(1));
    QCOMPARE(reg.m_Prg, qint16(-1));
    QCOMPARE(reg.m_Descrip, QByteArray("Reloj 4"));
}

void TestClsListaRelojes::loadDoesNotTouchTheFile()
{
    const QString file = path("quedev.dat");
    Rec r;
    r.fecha = 1;
    r.archivo = "";
    // The three stray bytes at the end and the blank date-named file are both things a rewrite
    // would alter. Memory shows the pattern "YYYYmmdd", while the file must keep its blanks and
    // its tail.
    const QByteArray bytes = Records(r, 2) + "xyz";
    WriteFile(file, bytes);
    ClsListaRelojes reg;
    reg.Iniciar(file);
    reg.CargarRelojes();
    QCOMPARE(reg.GetCurData(1), qint16(1));
    QCOMPARE(reg.M_Archivo, QByteArray("YYYYmmdd"));
    QCOMPARE(ReadFile(file), bytes);
}

void TestClsListaRelojes::saveWritesAllSlots()
{
    ClsListaRelojes reg;
    reg.Iniciar(DataFile("registry_v7_two_entries.dat"));
    reg.CargarRelojes();
    // Iniciar changes the file but keeps the loaded entries, so loading from one path and saving
    // to another makes a converted copy. The fixture itself is not written.
    reg.Iniciar(path("quedev.dat"));
    QCOMPARE(reg.GrabarRelojes(), qint16(1));
    const QByteArray saved = ReadFile(path("quedev.dat"));
    // 100 slots of 581 bytes each. Free slots are written too, so an entry's offset follows from
    // its position alone.
    QCOMPARE(saved.size(), qsizetype(58100));
    // The entries in use come back byte for byte, the date pattern included.
    const QByteArray fixture = ReadFile(DataFile("registry_v7_two_entries.dat"));
    // The second entry is compared with everything in the fixture after its first record, which
    // works because the fixture ends with that second record.
    QCOMPARE(saved.mid(DeviceEntry::kRecordLength, DeviceEntry::kRecordLength), fixture.mid(DeviceEntry::kRecordLength));
    QCOMPARE(saved.mid(44, 100), Text("YYYYmmdd", 100));
    // Free slots never loaded: Prg -1, the rest of a blank entry, in the current layout.
    const QByteArray last = saved.right(DeviceEntry::kRecordLength);
    QCOMPARE(last.left(4), TestSupport::Hex("0700 FFFF"));
    QCOMPARE(last.mid(4, 1), QByteArray(" "));
}

// Sets each field to a value other than its default, then checks it twice: as raw bytes at fixed
// offsets and through a second registry. The byte checks matter because a field misplaced alike by
// writer and reader would still pass a pure round trip.
void TestClsListaRelojes::roundTripOfEveryField()
{
    ClsListaRelojes reg;
    reg.Iniciar(path("quedev.dat"));
    reg.CargarRelojes();
    reg.m_Version = 7;
    reg.m_Prg = 42;
    reg.M_Numero = "k";
    reg.m_Modelo = 5;
    reg.m_Link.Port = "COM12";
    reg.m_Link.Speed = "2400";
    reg.m_Link.Phone = "+54 11 5555-0000";
    reg.M_Borrar = -3;
    reg.M_Archivo = "DDMMYYYY.TXT";
    reg.m_ArchivoFecha = 1;
    reg.m_FHora = 1;
    reg.m_Link.Noise = 4;
    reg.m_TipoNumero = 1;
    reg.M_Activo = 1;
    reg.m_Path = "\\\\server\\share\\";
    reg.m_Descrip = "Comedor \xF1";
    reg.m_Link.Address = "172.16.1.2";
    reg.m_tipo = 9;
    reg.m_ArchivoHabil = "COMEDOR.SUS";
    reg.m_Link.Kind = LinkKind::Tcp;
    reg.m_Link.LocalPort = -1;
    reg.m_Link.RemotePort = 65535;
    QCOMPARE(reg.SetCurData(42), qint16(1));
    QCOMPARE(reg.GrabarRelojes(), qint16(1));

    // Slot 42 is the 42nd record, so it starts at 41 * 581 = 23821.
    const QByteArray record = ReadFile(path("quedev.dat")).mid(41 * DeviceEntry::kRecordLength, DeviceEntry::kRecordLength);
    QCOMPARE(record.mid(0, 7), TestSupport::Hex("0700 2A00 6B 0500"));
    // Port and speed are adjacent five-byte fields: "COM12" fills its own, and "2400" gets one
    // space.
    QCOMPARE(record.mid(7, 10), QByteArray("COM122400 "));
    QCOMPARE(record.mid(42, 2), TestSupport::Hex("FDFF"));
    // Five 16-bit fields in a row: ArchivoFecha 1, FHora 1, Noise 4, TipoNumero 1 and Activo 1.
    QCOMPARE(record.mid(144, 10), TestSupport::Hex("0100 0100 0400 0100 0100"));
    QCOMPARE(record.mid(404, 9), QByteArray("Comedor \xF1"));
    QCOMPARE(record.mid(454, 15), QByteArray("172.16.1.2     "));
    QCOMPARE(record.mid(469, 2), TestSupport::Hex("0900"));
    // Tcp is stored as 2, followed by the two 32-bit ports. The values -1 and 65535 share their
    // low 16 bits, so they stay distinct only because the full width is written and read.
    QCOMPARE(record.mid(571, 10), TestSupport::Hex("0200 FFFFFFFF FFFF0000"));

    ClsListaRelojes again;
    again.Iniciar(path("quedev.dat"));
    again.CargarRelojes();
    QCOMPARE(again.GetCurData(42), qint16(1));
    QCOMPARE(again.m_Prg, qint16(42));
    QCOMPARE(again.M_Numero, QByteArray("k"));
    QCOMPARE(again.m_Modelo, qint16(5));
    QCOMPARE(again.m_Link.Port, QByteArray("COM12"));
    QCOMPARE(again.m_Link.Speed, QByteArray("2400"));
    QCOMPARE(again.m_Link.Phone, QByteArray("+54 11 5555-0000"));
    QCOMPARE(again.M_Borrar, qint16(-3));
    QCOMPARE(again.M_Archivo, QByteArray("DDMMYYYY.TXT"));
    QCOMPARE(again.m_ArchivoFecha, qint16(1));
    QCOMPARE(again.m_FHora, qint16(1));
    QCOMPARE(again.m_Link.Noise, qint16(4));
    QCOMPARE(again.m_TipoNumero, qint16(1));
    QCOMPARE(again.M_Activo, qint16(1));
    QCOMPARE(again.m_Path, QByteArray("\\\\server\\share\\"));
    QCOMPARE(again.m_Descrip, QByteArray("Comedor \xF1"));
    QCOMPARE(again.m_Link.Address, QByteArray("172.16.1.2"));
    QCOMPARE(again.m_tipo, qint16(9));
    QCOMPARE(again.m_ArchivoHabil, QByteArray("COMEDOR.SUS"));
    QCOMPARE(again.m_Link.Kind, LinkKind::Tcp);
    QCOMPARE(again.m_Link.LocalPort, -1);
    QCOMPARE(again.m_Link.RemotePort, 65535);
}

// Every layout read and written again: the bytes the layout holds come back as they were
// (odd link values included: NULs and high bytes in the texts, an unknown link kind,
// negative ports), in the current layout; what an older layout lacks is at its default.
void TestClsListaRelojes::recordBytesKept_data()
{
    QTest::addColumn<int>("version");
    for (int v = 1; v <= DeviceEntry::kCurrentVersion; ++v) QTest::newRow(qPrintable(QStringLiteral("v%1").arg(v))) << v;
}

void TestClsListaRelojes::recordBytesKept()
{
    QFETCH(int, version);
    Rec r;
    r.version = qint16(version);
    r.prg = 3;
    r.numero = "\xD1";
    r.modelo = -2;
    // The length is given because the constructor without it stops at the first NUL, which would
    // leave just "CO". Layouts before version 7 store the first four of these five bytes.
    r.puerto = QByteArray("CO\0M9", 5);
    // Four bytes: a space, 1, a NUL and 2. The literal is split so that the digit 2 does not
    // become part of the hex escape.
    r.velocidad = QByteArray(" 1\x00" "2", 4);
    // 27 bytes in all, so even the 25-byte field cuts it. The 15-byte field of versions 1 and 2
    // ends after the digit 6.
    r.telefono = QByteArray(2, '\0') + " 555\xE9 0123456789 and more";
    r.borrar = 1;
    r.comunicacion = -5;
    r.archivo = "A\xF1O.TXT";
    r.path = "  lead";
    r.descrip = "D\xE9sc";
    r.ip = QByteArray("\0fe80::1\xFF", 9);
    r.tipo = 3;
    r.habil = "H.SUS";
    r.interface = -1;
    r.local = -7;
    r.remoto = 0x7FFFFFFF;
    const QByteArray stored = r.Bytes();

    // What the current layout holds of it: the same fields, cut to the old widths.
    Rec expected = r;
    expected.version = 7;
    expected.puerto = r.puerto.left(version >= 7 ? 5 : 4);
    expected.telefono = r.telefono.left(version >= 3 ? 25 : 15);
    if (version < 2) expected.path = expected.descrip = QByteArray();
    if (version < 3) expected.ip = QByteArray();
    if (version < 4) {
        expected.tipo = 0;
        expected.habil = QByteArray();
    }
    if (version < 5) expected.interface = 0;
    if (version < 6) expected.local = expected.remoto = 7001;

    const DeviceEntry e = DeviceEntry::FromRecord(stored.constData(), stored.size(), version);
    // Compared as spaced hex so that a failure message stays readable in spite of NULs and high
    // bytes.
    QCOMPARE(e.ToRecord().toHex(' '), expected.Bytes().toHex(' '));
    // Only the current layout can match its input directly, as older records have another length
    // and version.
    if (version == DeviceEntry::kCurrentVersion) QCOMPARE(e.ToRecord(), stored);
}

// After an empty file, slot 1 was never filled; the file must still read back as version 7.
void TestClsListaRelojes::entryAfterNeverLoadedSlotsSurvives()
{
    const QString file = path("quedev.dat");
    WriteFile(file, {});
    ClsListaRelojes reg;
    reg.Iniciar(file);
    reg.CargarRelojes();
    // GetCurData is not called first, so the members are filled by hand and SetCurData copies them
    // into slot 5. Saving then writes slots 1 to 4 as blank records in front of it.
    reg.m_Version = 7;
    reg.m_Prg = 5;
    reg.M_Numero = "5";
    reg.m_Descrip = "Quinto";
    QCOMPARE(reg.SetCurData(5), qint16(1));
    QCOMPARE(reg.GrabarRelojes(), qint16(1));

    ClsListaRelojes again;
    again.Iniciar(file);
    again.CargarRelojes();
    QCOMPARE(InUse(again), 1);
    QCOMPARE(again.GetCurData(5), qint16(1));
    QCOMPARE(again.m_Descrip, QByteArray("Quinto"));
}

void TestClsListaRelojes::deleteAndSave()
{
    const QString file = path("quedev.dat");
    Rec r;
    WriteFile(file, Records(r, 5));
    ClsListaRelojes reg;
    reg.Iniciar(file);
    reg.CargarRelojes();
    // Taken before the deletion, to show below that Borrar changes bytes 2 and 3, the order
    // number, and nothing else. The old data of a deleted entry thus stays in the saved file.
    const QByteArray before = reg.Slot(4).ToRecord();
    reg.Borrar(4);
    QCOMPARE(reg.Deleted(4), qint16(1));
    QCOMPARE(reg.GrabarRelojes(), qint16(1));

    const QByteArray record = ReadFile(file).mid(3 * DeviceEntry::kRecordLength, DeviceEntry::kRecordLength);
    QCOMPARE(record.mid(2, 2), TestSupport::Hex("FFFF"));
    QCOMPARE(record.left(2) + record.mid(4), before.left(2) + before.mid(4));

    ClsListaRelojes again;
    again.Iniciar(file);
    again.CargarRelojes();
    QCOMPARE(again.Deleted(4), qint16(1));
    QCOMPARE(InUse(again), 4);
}

// Descriptions are cut or padded to 50 bytes with their leading spaces kept, while addresses lose
// the spaces around them and then get 15 bytes. A 19-character address is shortened to
// "1234:5678:9abc:" without any error.
void TestClsListaRelojes::setCurDataFitsTexts_data()
{
    QTest::addColumn<QByteArray>("descrip");
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("storedDescrip");
    QTest::addColumn<QByteArray>("storedIP");
    const QByteArray sixty = QByteArray("0123456789").repeated(6);
    QTest::newRow("60-byte description") << sixty << QByteArray("1.2.3.4") << sixty.left(50) << Text("1.2.3.4", 15);
    QTest::newRow("short, padded") << QByteArray("Hall") << QByteArray("") << Text("Hall", 50) << Text("", 15);
    QTest::newRow("IP trimmed before cut") << QByteArray("  lead") << QByteArray("    10.20.30.40  ") << Text("  lead", 50) << Text("10.20.30.40", 15);
    QTest::newRow("long IP cut") << QByteArray() << QByteArray("1234:5678:9abc:def0") << Text("", 50) << QByteArray("1234:5678:9abc:");
}

void TestClsListaRelojes::setCurDataFitsTexts()
{
    QFETCH(QByteArray, descrip);
    QFETCH(QByteArray, ip);
    ClsListaRelojes reg;
    reg.m_Descrip = descrip;
    reg.m_Link.Address = ip;
    // Works on a registry that was never loaded: SetCurData needs only a position within the
    // table.
    QCOMPARE(reg.SetCurData(9), qint16(1));
    QTEST(reg.Slot(9).Descrip, "storedDescrip");
    QTEST(reg.Slot(9).Link.Address, "storedIP");
    // The property itself keeps what was given until the next GetCurData.
    QCOMPARE(reg.m_Descrip, descrip);
}

// Valid positions run from 1 to 100, so 0 and 101 are the nearest wrong ones on either side.
void TestClsListaRelojes::positionsOutsideTable_data()
{
    QTest::addColumn<int>("position");
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
    QTest::newRow("101") << 101;
    QTest::newRow("1000") << 1000;
}

void TestClsListaRelojes::positionsOutsideTable()
{
    QFETCH(int, position);
    ClsListaRelojes reg;
    reg.Iniciar(path("missing.dat"));
    reg.CargarRelojes();
    reg.GetCurData(1);
    reg.m_Descrip = "changed";
    QCOMPARE(reg.GetCurData(position), qint16(0));
    // A refused GetCurData leaves the members as they were, so a caller that ignores the 0 would
    // go on working with the previous entry.
    QCOMPARE(reg.m_Descrip, QByteArray("changed"));
    QCOMPARE(reg.SetCurData(position), qint16(0));
    // Outside the table the answer is 0, the same as for a slot in use, so Deleted() cannot serve
    // as a range check.
    QCOMPARE(reg.Deleted(position), qint16(0));
    reg.Borrar(position);
    QCOMPARE(InUse(reg), 1);
    bool shown = false;
    // The dialog only records that it was called. Modificar must reject the position before
    // reaching it.
    reg.SetEditDialog([&] { return shown = true; });
    QVERIFY(!reg.Modificar(position));
    QVERIFY(!shown);
}

// Nuevo puts the default entry in the lowest free slot, here the gap left at 2 and not the slot
// after the last entry. Prg then stays 1 until the caller changes it.
void TestClsListaRelojes::nuevoTakesFirstFreeSlot()
{
    Rec r;
    WriteFile(path("quedev.dat"), Records(r, 3));
    ClsListaRelojes reg;
    reg.Iniciar(path("quedev.dat"));
    reg.CargarRelojes();
    reg.Borrar(2);
    QCOMPARE(reg.Nuevo(), qint16(1));
    QCOMPARE(reg.Deleted(2), qint16(0));
    QCOMPARE(reg.GetCurData(2), qint16(1));
    QCOMPARE(reg.m_Prg, qint16(1)); // the default entry's own order number, whatever the slot
    QCOMPARE(reg.m_Descrip, QByteArray("Adquisidor 1"));

    // With slots 1 to 3 in use again, 97 more calls fill 4 to 100. The next call must return 0 and
    // leave the last slot untouched.
    for (int i = 4; i <= ClsListaRelojes::kSlots; ++i) QCOMPARE(reg.Nuevo(), qint16(1));
    QCOMPARE(InUse(reg), 100);
    const QByteArray last = reg.Slot(100).ToRecord();
    QCOMPARE(reg.Nuevo(), qint16(0));
    QCOMPARE(reg.Slot(100).ToRecord(), last);
}

// Known models are numbered 0 to 6. Numbers on either side of that range give an empty name, not
// an error.
void TestClsListaRelojes::getModelo_data()
{
    QTest::addColumn<qint16>("modelo");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("0") << qint16(0) << QByteArray("Lumex");
    QTest::newRow("1") << qint16(1) << QByteArray("Pravin");
    QTest::newRow("2") << qint16(2) << QByteArray("Sentra");
    QTest::newRow("3") << qint16(3) << QByteArray("Lumex Touch");
    QTest::newRow("4") << qint16(4) << QByteArray("Norvel II");
    QTest::newRow("5") << qint16(5) << QByteArray("Norvel I");
    QTest::newRow("6") << qint16(6) << QByteArray("VTR-700");
    QTest::newRow("7") << qint16(7) << QByteArray();
    QTest::newRow("-1") << qint16(-1) << QByteArray();
    QTest::newRow("32767") << qint16(32767) << QByteArray();
}

void TestClsListaRelojes::getModelo()
{
    QFETCH(qint16, modelo);
    QTEST(ClsListaRelojes::GetModelo(modelo), "name");
}

void TestClsListaRelojes::fillList()
{
    ClsListaRelojes reg;
    reg.Iniciar(DataFile("registry_v6_three_entries.dat"));
    reg.CargarRelojes();
    // Starts with a leftover row to show that FillList replaces the list: the result has two rows,
    // not three.
    QList<DeviceListRow> rows{DeviceListRow{}};
    QCOMPARE(reg.FillList(rows), qint16(0));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].Key, QByteArray("K001"));
    QCOMPARE(rows[0].IconKey, QByteArray("QUENTO"));
    QCOMPARE(rows[0].Numero, QByteArray("1"));
    QCOMPARE(rows[0].Descrip, QByteArray("Dep\xF3sito"));
    // Position is the slot and not the row index. The deleted slot 2 has no row, so the second row
    // belongs to slot 3.
    QCOMPARE(rows[0].Position, 1);
    QCOMPARE(rows[1].Key, QByteArray("K003"));
    QCOMPARE(rows[1].Numero, QByteArray("z"));
    QCOMPARE(rows[1].Descrip, QByteArray("Planta"));
    QCOMPARE(rows[1].Position, 3);

    // The key follows Prg; the row still tells which slot it came from.
    reg.GetCurData(3);
    reg.m_Prg = 100;
    reg.SetCurData(3);
    reg.FillList(rows);
    // The key is K and the order number in three digits, so it changes when Prg does and cannot be
    // turned back into a slot. Code that goes from a row to an entry should use Position.
    QCOMPARE(rows[1].Key, QByteArray("K100"));
    QCOMPARE(rows[1].Position, 3);
}

// Operation carries data both ways: Modificar puts the position in it before calling the dialog,
// and whatever the dialog leaves there is still set afterwards. The dialog's return value becomes
// that of Modificar.
void TestClsListaRelojes::modificar()
{
    ClsListaRelojes reg;
    QVERIFY(!reg.Modificar(5)); // no dialog registered
    // Without a dialog the call fails, yet Operation has already been set to the position.
    QCOMPARE(reg.Operation, qint16(5));

    qint16 seen = 0;
    reg.SetEditDialog([&] {
        seen = reg.Operation;
        reg.Operation = -1;
        return false;
    });
    QVERIFY(!reg.Modificar(7));
    QCOMPARE(seen, qint16(7));

    reg.SetEditDialog([&] {
        seen = reg.Operation;
        reg.Operation = 1;
        return true;
    });
    QVERIFY(reg.Modificar(100));
    QCOMPARE(seen, qint16(100));
    QCOMPARE(reg.Operation, qint16(1));
}

void TestClsListaRelojes::failedSaveReturnsZero_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("missing folder") << QStringLiteral("no/such/folder/quedev.dat");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("no path") << QString();
}

void TestClsListaRelojes::failedSaveReturnsZero()
{
    QFETCH(QString, target);
    // Created for each row, though only the row "a folder" uses it as the target, where a
    // directory stands in the place of the file.
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    ClsListaRelojes reg;
    reg.Iniciar(path("missing.dat"));
    reg.CargarRelojes();
    // The empty target bypasses path(), which would put the temporary folder in front and no
    // longer test a registry without a file name.
    reg.Iniciar(target.isEmpty() ? QString() : path(target));
    QCOMPARE(reg.GrabarRelojes(), qint16(0));
    QVERIFY(QFileInfo(path("folder")).isDir());
}

void TestClsListaRelojes::failedSaveKeepsOldFile()
{
#ifdef Q_OS_WIN
    QSKIP("a folder's read-only attribute does not stop new files on Windows");
#else
    // Root is not bound by folder permissions, so the save would succeed and the test would fail
    // for no fault of the registry.
    if (::geteuid() == 0) QSKIP("a read-only folder does not stop root");
#endif
    const QString folder = path("ro");
    QVERIFY(QDir(m_dir->path()).mkdir("ro"));
    const QString file = folder + "/quedev.dat";
    const QByteArray old = ReadFile(DataFile("registry_v6_three_entries.dat"));
    WriteFile(file, old);
    // The file may be written, but nothing new can be made beside it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);

    ClsListaRelojes reg;
    reg.Iniciar(file);
    reg.CargarRelojes();
    // The result is kept and the permissions are restored before anything is compared. A failing
    // QCOMPARE returns at once, and the folder would then stay read-only and could not be cleaned
    // up.
    const qint16 result = reg.GrabarRelojes();
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The file itself is writable, but the save fails instead of overwriting it in place, so the
    // old content survives whole.
    QCOMPARE(result, qint16(0));
    QCOMPARE(ReadFile(file), old);
}

// Each row starts from the same three entries and gives both sides' changes in the notation of
// Apply. Changes to different slots are merged, and equal changes to one slot do not count as a
// conflict. Different changes to one slot refuse the save, and refusedAt lists those slots.
void TestClsListaRelojes::saveOverAnotherProgramsChanges_data()
{
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("refusedAt"); // empty: saved
    QTest::addColumn<QString>("after");     // in memory after the save, and on disk once saved

    const QString all = QStringLiteral("1:Reloj 1,2:Reloj 2,3:Reloj 3");
    QTest::newRow("nothing changed outside") << "" << "del 2" << "" << "1:Reloj 1,3:Reloj 3";
    QTest::newRow("they added, I edited another") << "add 4 Nuevo" << "edit 1 Hall" << ""
                                                  << "1:Hall,2:Reloj 2,3:Reloj 3,4:Nuevo";
    QTest::newRow("they deleted, I added") << "del 2" << "add 5 Patio" << "" << "1:Reloj 1,3:Reloj 3,5:Patio";
    QTest::newRow("they edited, I deleted another") << "edit 3 Caja" << "del 1" << "" << "2:Reloj 2,3:Caja";
    // Saving without changes of one's own must not undo the other program's: the save takes them
    // over into memory as well.
    QTest::newRow("they changed, I changed nothing") << "edit 2 Caja" << "" << "" << "1:Reloj 1,2:Caja,3:Reloj 3";
    QTest::newRow("the same change on both sides") << "edit 2 Caja" << "edit 2 Caja" << ""
                                                   << "1:Reloj 1,2:Caja,3:Reloj 3";
    // Both took the first free slot: mine moves to the next one, order number and all.
    QTest::newRow("both added in one slot") << "add 4 Suyo" << "add 4 Mio" << "" << all + ",4:Suyo,5:Mio";
    QTest::newRow("both edited one entry") << "edit 2 Suyo" << "edit 2 Mio;edit 1 Hall" << "2"
                                           << "1:Hall,2:Suyo,3:Reloj 3";
    QTest::newRow("I edited what they deleted") << "del 2" << "edit 2 Mio" << "2" << "1:Reloj 1,3:Reloj 3";
    // All conflicting slots are reported in one refusal, separated by a comma and a space.
    QTest::newRow("I deleted what they edited") << "edit 2 Suyo;edit 3 Otro" << "del 2;del 3" << "2, 3"
                                                << "1:Reloj 1,2:Suyo,3:Otro";
    // No program saves a registry so: what is held here is written.
    QTest::newRow("the file removed") << "gone" << "edit 2 Caja" << "" << "1:Reloj 1,2:Caja,3:Reloj 3";
    QTest::newRow("the file cut short") << "cut" << "edit 2 Caja" << "" << "1:Reloj 1,2:Caja,3:Reloj 3";
}

void TestClsListaRelojes::saveOverAnotherProgramsChanges()
{
    QFETCH(QString, theirs);
    QFETCH(QString, mine);
    QFETCH(QString, refusedAt);
    QFETCH(QString, after);
    const QString file = path("quedev.dat");
    WriteFile(file, Records(Rec(), 3));
    ClsListaRelojes reg;
    reg.Iniciar(file);
    reg.CargarRelojes();

    // Another program loads the same file and saves its change first.
    if (theirs == QLatin1String("gone")) {
        QVERIFY(QFile::remove(file));
    } else if (theirs == QLatin1String("cut")) {
        // 1000 bytes keep the first record and 419 bytes of the second. Merging with that would
        // take slot 3 as deleted, but the expected result still has all three entries.
        WriteFile(file, ReadFile(file).left(1000));
    } else {
        // A second registry stands for the other program. It loads the state that reg has already
        // loaded, so both sets of changes start from the same base.
        ClsListaRelojes other;
        other.Iniciar(file);
        other.CargarRelojes();
        Apply(other, theirs);
        QCOMPARE(other.GrabarRelojes(), qint16(1));
    }
    // Noted before reg saves, so a refused save can be shown to have left the file alone.
    const QString theirsOnDisk = ListedOnDisk(file);

    Apply(reg, mine);
    if (refusedAt.isEmpty()) {
        QCOMPARE(reg.GrabarRelojes(), qint16(1));
        // Memory is checked as well as disk, because a successful save must also bring the other
        // program's changes into this registry.
        QCOMPARE(Listed(reg), after);
        QCOMPARE(ListedOnDisk(file), after);
        return;
    }
    // Refused: the file stays as the other program left it; memory shows its version of the
    // slots both changed, with my other changes, and saves once asked again.
    QCOMPARE(reg.GrabarRelojes(), qint16(0));
    // The leading space stops a longer number from matching: " 2 mientras" is not found in a
    // message about slot 12.
    QVERIFY2(reg.LastError().contains(QStringLiteral(" %1 mientras").arg(refusedAt)), qPrintable(reg.LastError()));
    QCOMPARE(ListedOnDisk(file), theirsOnDisk);
    QCOMPARE(Listed(reg), after);
    // The first attempt took over the other program's version of the disputed slots, so the same
    // call now finds no conflict. The user's change to those slots is given up, while the others
    // are saved.
    QCOMPARE(reg.GrabarRelojes(), qint16(1));
    QCOMPARE(ListedOnDisk(file), after);
}

// Provides a main() with a QCoreApplication, so the tests run without a display. The moc output
// has to be included below because a class with Q_OBJECT is defined in a source file, not a
// header.
QTEST_GUILESS_MAIN(TestClsListaRelojes)
#include "TestClsListaRelojes.moc"

#include "app/Clock.h"
#include "registry/ClsListaRelojes.h"
#include "tags/ClsTarjetas.h"

#include "TestSupport.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::DataFile;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// A registry or tag base that does not read exactly as it stands (an unknown version, cut
// short, lengthened, overwritten) is said to be damaged at start-up, and its bytes are kept
// beside it before the first save replaces it. Every layout the program reads stays whole.
class TestDamagedStores : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup() { Clock::SetNowForTests({}); }
    void keptAsideBeforeTheFirstSave_data();
    void keptAsideBeforeTheFirstSave();

private:
    QByteArray m_registry; // a whole registry as this program writes it
    QByteArray m_tags;     // a whole tag base of 21 entries
};

namespace {

QByteArray noise(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& c : bytes) c = char(random.bounded(256));
    return bytes;
}

} // namespace

void TestDamagedStores::initTestCase()
{
    QTemporaryDir dir;
    ClsListaRelojes reg;
    reg.Iniciar(dir.filePath("quedev.dat"));
    reg.CargarRelojes();
    QCOMPARE(reg.GrabarRelojes(), qint16(1));
    m_registry = ReadFile(dir.filePath("quedev.dat"));
    QCOMPARE(m_registry.size(), qsizetype(ClsListaRelojes::kFileLength));

    // An odd number of entries: half of the file is no whole number of records.
    QList<TagRow> rows;
    for (int i = 1; i <= 21; ++i)
        rows << TagRow{QByteArray::number(i, 16), "Persona " + QByteArray::number(i), "1", "X", "", "L"};
    ClsTarjetas tags;
    tags.Iniciar(dir.filePath("quento.tar"));
    QCOMPARE(tags.GrabarTarjetas(rows, 2), qint16(1));
    m_tags = ReadFile(dir.filePath("quento.tar"));
    QCOMPARE(m_tags.size(), qsizetype(21 * 102));
}

void TestDamagedStores::keptAsideBeforeTheFirstSave_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("damaged");
    for (const char* name : {"quedev.dat", "quento.tar"}) {
        const QString file = QString::fromLatin1(name);
        const bool registry = file == QLatin1String("quedev.dat");
        const QByteArray whole = registry ? m_registry : m_tags;
        const int record = registry ? 581 : 102;
        const char* store = registry ? "registry" : "tag base";
        auto row = [&](const char* kind) -> QTestData& {
            return QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(store, kind)));
        };
        // A version field with one bit flipped (7 -> 0x4007, 2 -> 0x0102).
        QByteArray flipped = whole;
        flipped[1] = registry ? 0x40 : 0x01;
        row("whole") << file << whole << false;
        row("unknown version") << file << flipped << true;
        row("cut to half") << file << whole.left(whole.size() / 2) << true;
        row("cut to 1 KB") << file << whole.left(1024) << true;
        // This program saves an empty tag list as an empty file, but never an empty registry.
        row("cut to zero bytes") << file << QByteArray() << registry;
        row("cut inside the last record") << file << whole.chopped(10) << true;
        row("garbage appended") << file << whole + noise(37, 1) << true;
        row("a record of garbage appended") << file << whole + noise(record, 2) << true;
        row("random body behind a valid version") << file << whole.left(2) + noise(whole.size() - 2, 3) << true;
        row("random records after the first") << file << whole.left(record) + noise(whole.size() - record, 4) << true;
    }
    // The layouts of older programs, which wrote only the records they used.
    QTest::newRow("registry, version 1 fixture") << "quedev.dat" << ReadFile(DataFile("registry_v1_two_entries.dat"))
                                                 << false;
    QTest::newRow("registry, version 6 fixture")
        << "quedev.dat" << ReadFile(DataFile("registry_v6_three_entries.dat")) << false;
    QTest::newRow("registry, version 6 with a never filled slot")
        << "quedev.dat" << ReadFile(DataFile("registry_v6_three_entries.dat")) + QByteArray(580, '\0') << false;
    QTest::newRow("registry, version 6 of 101 records")
        << "quedev.dat" << ReadFile(DataFile("registry_v6_three_entries.dat")).left(580).repeated(101) << true;
    QTest::newRow("registry, version 6 cut short")
        << "quedev.dat" << ReadFile(DataFile("registry_v6_three_entries.dat")).chopped(1) << true;
    QTest::newRow("tag base, version 1 fixture") << "quento.tar" << ReadFile(DataFile("tags_v1_three_records.tar"))
                                                 << false;
    QTest::newRow("tag base, version 2 fixture") << "quento.tar" << ReadFile(DataFile("tags_v2_three_records.tar"))
                                                 << false;
    QByteArray fraction = ReadFile(DataFile("tags_v2_three_records.tar"));
    fraction[102 + 2] = 0x01; // the lowest bit of the second tag number: no longer a whole number
    QTest::newRow("tag base, a tag number that is not whole") << "quento.tar" << fraction << true;
}

void TestDamagedStores::keptAsideBeforeTheFirstSave()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(bool, damaged);
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    WriteFile(path, content);
    Clock::SetNowForTests([] { return QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30)); });
    const QString copy = path + QStringLiteral(".dañado-20240301102030");

    QString keptAside;
    if (file == "quedev.dat") {
        const QString damage = ClsListaRelojes::DamageOf(path);
        QVERIFY2(damage.isEmpty() != damaged, qPrintable(damage));
        if (damaged) QVERIFY2(damage.contains(QStringLiteral("está dañado")), qPrintable(damage));
        ClsListaRelojes reg;
        reg.Iniciar(path);
        reg.CargarRelojes();
        reg.Nuevo();
        QCOMPARE(reg.GrabarRelojes(), qint16(1));
        keptAside = reg.KeptAside();
        // The second save finds a whole file: nothing more is kept.
        QVERIFY(ClsListaRelojes::DamageOf(path).isEmpty());
        QCOMPARE(reg.GrabarRelojes(), qint16(1));
        QVERIFY(reg.KeptAside().isEmpty());
    } else {
        const QString damage = ClsTarjetas::DamageOf(path);
        QVERIFY2(damage.isEmpty() != damaged, qPrintable(damage));
        if (damaged) QVERIFY2(damage.contains(QStringLiteral("está dañada")), qPrintable(damage));
        ClsTarjetas tags;
        tags.Iniciar(path);
        tags.CargarTarjetas();
        QCOMPARE(tags.GrabarTarjetas({}, 2), qint16(1));
        keptAside = tags.KeptAside();
        QVERIFY(ClsTarjetas::DamageOf(path).isEmpty());
        QCOMPARE(tags.GrabarTarjetas({}, 2), qint16(1));
        QVERIFY(tags.KeptAside().isEmpty());
    }
    QCOMPARE(keptAside, damaged ? copy : QString());
    QCOMPARE(QFile::exists(copy), damaged);
    if (damaged) QCOMPARE(ReadFile(copy), content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), damaged ? 2 : 1);
}

QTEST_GUILESS_MAIN(TestDamagedStores)
#include "tst_damagedstores.moc"

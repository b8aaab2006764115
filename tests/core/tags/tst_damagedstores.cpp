#include "app/Clock.h"
#include "registry/ClsListaRelojes.h"
#include "tags/ClsTarjetas.h"

#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::ReadFile;
using TestSupport::WriteFile;

// A registry or tag base whose version this program does not know reads as empty, as its
// format says; its bytes are kept beside it before the first save replaces it.
class TestDamagedStores : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { Clock::SetNowForTests({}); }
    void keptAsideBeforeTheFirstSave_data();
    void keptAsideBeforeTheFirstSave();
};

void TestDamagedStores::keptAsideBeforeTheFirstSave_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("damaged");
    // A version field with one bit flipped (7 -> 0x4007), a whole registry behind it.
    QByteArray registry(58100, ' ');
    registry[0] = 0x07;
    registry[1] = 0x40;
    QByteArray tags(3 * 102, ' ');
    tags[0] = 0x02;
    tags[1] = 0x01;
    QTest::newRow("registry, unknown version") << "quedev.dat" << registry << true;
    QTest::newRow("registry, empty file") << "quedev.dat" << QByteArray() << false;
    QTest::newRow("registry, version 7") << "quedev.dat" << QByteArray("\x07\x00", 2) + QByteArray(579, ' ') << false;
    QTest::newRow("tag base, unknown version") << "quento.tar" << tags << true;
    QTest::newRow("tag base, empty file") << "quento.tar" << QByteArray() << false;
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
        QCOMPARE(ClsListaRelojes::DamageOf(path).isEmpty(), !damaged);
        ClsListaRelojes reg;
        reg.Iniciar(path);
        reg.CargarRelojes();
        if (damaged)
            for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) QCOMPARE(reg.Deleted(p), qint16(1)); // read as empty
        reg.Nuevo();
        QCOMPARE(reg.GrabarRelojes(), qint16(1));
        keptAside = reg.KeptAside();
        // The second save finds a readable file: nothing more is kept.
        QCOMPARE(reg.GrabarRelojes(), qint16(1));
        QVERIFY(reg.KeptAside().isEmpty());
    } else {
        QCOMPARE(ClsTarjetas::DamageOf(path).isEmpty(), !damaged);
        ClsTarjetas tags;
        tags.Iniciar(path);
        tags.CargarTarjetas();
        QCOMPARE(tags.GrabarTarjetas({}, 2), qint16(1));
        keptAside = tags.KeptAside();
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

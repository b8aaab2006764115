/*
 * Checks how StoredPunch::Read turns a stored row into a usable reading or a named defect. The
 * rows start from sound, spoil one or more columns and give the defect and the Spanish message
 * expected; the test then reads each row and, where it is usable, checks the day, minute and tag
 * as well. Some wrong values are scrambled with the right key first, so that it is the restored
 * value, not the hex, that is wrong.
 */
#include "app/FGrales.h"
#include "app/StoredPunch.h"

#include <QTest>

Q_DECLARE_METATYPE(StoredColumns)

// The one rule by which a stored reading is read back: each way a row can be wrong, named.
class TestStoredPunch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rows_data();
    void rows();
};

namespace {

constexpr qint16 kKey = 41;

QByteArray s(const QByteArray& text) { return FGrales::ScrambleKeyed(text, kKey); }

// A row as the download stores it: filed under 2026-12-17 12:00, tag 1A2B, collector 3.
StoredColumns sound()
{
    StoredColumns c;
    // Fyh and Nun are plain text and repeat the moment and the tag that Fec, Hor and Num hold
    // scrambled. Read compares Fyh with the scrambled moment, and a copy without one has to rely
    // on both.
    c.Fyh = "202612171200";
    c.Nun = "1A2B";
    c.Fec = s("20261217");
    c.Hor = s("1200");
    c.Rel = s("3");
    c.Num = s("1A2B");
    c.Des = s("ANA GOMEZ");
    c.Key = kKey;
    return c;
}

} // namespace

void TestStoredPunch::rows_data()
{
    QTest::addColumn<StoredColumns>("columns");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    using D = StoredPunch::Defect;
    QTest::newRow("sound") << sound() << int(D::None) << QString();
    StoredColumns c = sound();
    c.Fec = "ZZ";
    QTest::newRow("date not hexadecimal") << c << int(D::DamagedDate)
                                          << "lectura dañada: la fecha no se puede leer (guardada como 202612171200)";
    c = sound();
    c.Fec = s("20261317");
    QTest::newRow("date restores to no day") << c << int(D::DamagedDate)
                                             << "lectura dañada: la fecha no se puede leer (guardada como 202612171200)";
    c = sound();
    c.Hor = s("2460");
    QTest::newRow("time restores to no minute") << c << int(D::DamagedDate)
                                                << "lectura dañada: la fecha no se puede leer (guardada como 202612171200)";
    c = sound();
    // 41 ^ 0x40 is 105, while the columns stay scrambled with 41. The date no longer restores, and
    // that is the defect reported.
    c.Key = kKey ^ 0x40;
    QTest::newRow("row key changed") << c << int(D::DamagedDate)
                                     << "lectura dañada: la fecha no se puede leer (guardada como 202612171200)";
    c = sound();
    c.Fyh = "202612171201";
    QTest::newRow("filed under another minute") << c << int(D::OtherMinute)
                                                << "lectura dañada: su fecha es 20261217 1200 (guardada como 202612171201)";
    c = sound();
    c.Num = "1A2";
    QTest::newRow("tag not hexadecimal text") << c << int(D::DamagedTag)
                                              << "lectura dañada: el tag no se puede leer (guardada como 202612171200)";
    c = sound();
    c.Num = s("1G2B");
    QTest::newRow("tag restores to no number") << c << int(D::DamagedTag)
                                               << "lectura dañada: el tag no se puede leer (guardada como 202612171200)";
    c = sound();
    // Only the tag is empty here; with the scrambled date still there, the row is not taken for a
    // copy like the one further down.
    c.Num = s("");
    QTest::newRow("tag empty") << c << int(D::DamagedTag)
                               << "lectura dañada: el tag no se puede leer (guardada como 202612171200)";
    c = sound();
    c.Des = "X";
    QTest::newRow("description damaged") << c << int(D::DamagedText)
                                         << "lectura dañada: el adquisidor o la descripción no se pueden leer (guardada "
                                            "como 202612171200)";
    c = sound();
    c.Num = s("0000");
    c.Nun = "0000";
    c.Des = s(StoredPunch::kOpenedCollector);
    QTest::newRow("opened-collector mark") << c << int(D::OpenedCollector) << QString();
    // c still has the all-zero tag from the row above; that alone is enough to mark an opened
    // collector.
    c.Des = s("");
    QTest::newRow("all-zero tag without the description") << c << int(D::OpenedCollector) << QString();
    c = sound();
    // The tag is 1A2B again: the description is enough by itself, even with spaces after it.
    c.Des = s(QByteArray(StoredPunch::kOpenedCollector) + "   ");
    QTest::newRow("the mark's description on another tag") << c << int(D::OpenedCollector) << QString();
    // The queue's copy has no scrambled moment: its key is its moment.
    c = sound();
    c.Fec = c.Hor = c.Rel = c.Num = QByteArray();
    QTest::newRow("a copy without scrambled moment") << c << int(D::None) << QString();
    // Ten digits give a date and an hour but no minutes.
    c.Fyh = "2026121712";
    QTest::newRow("a copy whose key is no moment") << c << int(D::DamagedDate)
                                                   << "lectura dañada: la fecha no se puede leer (guardada como 2026121712)";
}

void TestStoredPunch::rows()
{
    QFETCH(StoredColumns, columns);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    const StoredPunch p = StoredPunch::Read(columns);
    QCOMPARE(int(p.Kind), kind);
    QCOMPARE(p.Reason(), reason);
    // An opened-collector row has no reason and yet is not usable, so an empty Reason does not
    // mean a sound row.
    QCOMPARE(p.Usable(), kind == int(StoredPunch::Defect::None));
    if (p.Usable()) {
        QCOMPARE(p.Day, QDate(2026, 12, 17));
        QCOMPARE(p.MinuteOfDay, 12 * 60);
        // In the copy row Num is empty, so this tag can only have come from Nun.
        QCOMPARE(p.TagNumber, quint64(0x1A2B));
    }
}

QTEST_GUILESS_MAIN(TestStoredPunch)
#include "tst_storedpunch.moc"

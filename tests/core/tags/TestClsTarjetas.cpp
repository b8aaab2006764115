/*
 * Checks how ClsTarjetas loads, searches and saves the tag file quento.tar, comparing results with
 * fixtures and with records built here byte by byte. Loading fills one table shared by all objects
 * and closes it with an extra entry whose tag is zero, so sizes are one more than the records
 * read. A search copies the entry it finds into the searching object, and the getters read that
 * copy. Saving writes the file but leaves the table as it was, so a test must load again to see
 * what it saved.
 */
#include "tags/ClsTarjetas.h"

#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

using TestSupport::DataFile;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

// Fixed-width field: longer text is cut and shorter text is padded with spaces, so Text("7", 20)
// is a 7 and 19 spaces.
QByteArray Text(const QByteArray& s, int width) { return s.left(width) + QByteArray(qMax(0, width - int(s.size())), ' '); }

// Writes the value in little-endian order whatever the host's own order, as the file format needs.
template <typename T> QByteArray Le(T v)
{
    QByteArray b(sizeof(T), '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// One record of quento.tar, field by field; version 1 keeps the tag number as a 32-bit integer.
QByteArray TagRecord(qint16 version, double tag, const QByteArray& descrip = {}, qint16 grupo = 0, qint16 resaltar = 0,
                     qint16 novedad = 0, const QByteArray& legajo = {})
{
    // Version 2 takes 2 + 8 + 40 + 6 + 20 + 20 + 6 = 102 bytes. Version 1 has a 4-byte tag number
    // and so takes 98, with each later field four bytes earlier.
    QByteArray b = Le<qint16>(version);
    b += version == 1 ? Le<qint32>(qint32(tag)) : Le<double>(tag);
    b += Text(descrip, 40) + Le<qint16>(grupo) + Le<qint16>(resaltar) + Le<qint16>(novedad) + Text(legajo, 20);
    b += Text({}, 20) + Le<qint16>(0) + Le<qint16>(0) + Le<qint16>(0);
    return b;
}

QByteArray Tags(const QList<double>& tags)
{
    QByteArray all;
    for (const double t : tags) all += TagRecord(2, t, "Tag " + QByteArray::number(t));
    return all;
}

// The tag numbers are compared by their bytes, because == would treat 0 and -0 as equal and a NaN
// as different from itself.
bool SameEntry(const TagEntry& a, const TagEntry& b)
{
    return a.Version == b.Version && std::memcmp(&a.Tarjeta, &b.Tarjeta, sizeof(double)) == 0 && a.Descrip == b.Descrip
        && a.Grupo == b.Grupo && a.Resaltar == b.Resaltar && a.Novedad == b.Novedad && a.Legajo == b.Legajo
        && a.Reservado1 == b.Reservado1 && a.Reservado2 == b.Reservado2 && a.Reservado3 == b.Reservado3
        && a.Reservado4 == b.Reservado4 && a.Reservado5 == b.Reservado5;
}

// A row as the editor hands it over, with each field still text. The defaults are acceptable to
// the save, so a test spells out just the field it is about.
TagRow Row(const QByteArray& tag, const QByteArray& descrip = "D", const QByteArray& grupo = "0", const QByteArray& resaltar = {},
           const QByteArray& novedad = {}, const QByteArray& legajo = "L")
{
    return TagRow{tag, descrip, grupo, resaltar, novedad, legajo};
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

// Each case gets its own temporary folder, but the tag table is static and outlives a case, so
// cleanup() has to empty it.
class TestClsTarjetas : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void version2Fixture();
    void version1LoadsLikeVersion2();
    void missingFile();
    void oddFiles_data();
    void oddFiles();
    void unreadableFileRaises();
    void searches_data();
    void searches();
    void indexAgreesWithLinearSearch_data();
    void indexAgreesWithLinearSearch();
    void currentEntryLifecycle();
    void tableIsShared();
    void saveTagNumbers_data();
    void saveTagNumbers();
    void saveRefusals_data();
    void saveRefusals();
    void saveGroup_data();
    void saveGroup();
    void saveRecordBytes();
    void saveEmptyList();
    void saveLeavesTableAlone();
    void saveToUnwritablePath();
    void saveEntriesAsLoaded();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Replaces quento.tar with the given bytes and loads it through the given object, which also
    // replaces the table seen by the others. Returns the result of the load.
    qint16 load(const QByteArray& bytes, ClsTarjetas& tags)
    {
        WriteFile(path("quento.tar"), bytes);
        tags.Iniciar(path("quento.tar"));
        return tags.CargarTarjetas();
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestClsTarjetas::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failed check in init() makes Qt Test skip the case, so no test runs without a folder.
    QVERIFY(m_dir->isValid());
}

// Destroying any object empties the shared table, so no case sees the one before.
void TestClsTarjetas::cleanup() { ClsTarjetas emptier; }

void TestClsTarjetas::version2Fixture()
{
    ClsTarjetas tags;
    tags.Iniciar(DataFile("tags_v2_three_records.tar"));
    QCOMPARE(tags.CargarTarjetas(), qint16(1));
    // Three records and the closing entry, which sits at index 3 with tag zero and an empty
    // description.
    QVERIFY(ClsTarjetas::Table().size() >= 4);
    QCOMPARE(ClsTarjetas::Table()[3].Tarjeta, 0.0);
    QCOMPARE(ClsTarjetas::Table()[3].DescripText(), QByteArray());

    QCOMPARE(tags.FindRecord(305419896), qint16(1));
    QCOMPARE(tags.CurrentIndex(), qsizetype(1));
    // The literal is split because a hex escape takes as many hex digits as follow: without the
    // break, the e of "ez" would be read as part of \xF1. The text is single-byte, so each
    // accented letter is one byte.
    QCOMPARE(tags.Description(0), QByteArray("Ana N\xFA\xF1" "ez"));
    QCOMPARE(tags.Legajo(), QByteArray("A-77"));
    QCOMPARE(tags.Grupo(), qint16(12));
    QCOMPARE(tags.Resaltar(), qint16(0));
    QCOMPARE(tags.Novedad(), qint16(1));

    // The largest signed 32-bit value. Version 1 could hold it too, and as a double it is still
    // exact.
    QCOMPARE(tags.FindRecord(2147483647), qint16(1));
    QCOMPARE(tags.Description(0), QByteArray("\xDAltimo"));
    QCOMPARE(tags.Grupo(), qint16(-1));
    QCOMPARE(tags.Resaltar(), qint16(1));
    QCOMPARE(tags.Novedad(), qint16(1));
    QCOMPARE(tags.Legajo(), QByteArray("999"));
}

void TestClsTarjetas::version1LoadsLikeVersion2()
{
    ClsTarjetas tags;
    tags.Iniciar(DataFile("tags_v2_three_records.tar"));
    tags.CargarTarjetas();
    // A copy, since the next load overwrites the shared table. The later v1 is a reference to the
    // live table.
    const std::vector<TagEntry> v2 = ClsTarjetas::Table();
    tags.Iniciar(DataFile("tags_v1_three_records.tar"));
    QCOMPARE(tags.CargarTarjetas(), qint16(1));
    const std::vector<TagEntry>& v1 = ClsTarjetas::Table();
    QCOMPARE(v1.size(), v2.size());
    for (std::size_t i = 0; i < v1.size(); ++i) QVERIFY2(SameEntry(v1[i], v2[i]), qPrintable(QString::number(i)));
    // Records are converted while loading, so the entry says version 2 although the file said 1.
    QCOMPARE(v1[0].Version, qint16(2));
    QCOMPARE(tags.FindRecord(6699), qint16(1));
    QCOMPARE(tags.Description(0), QByteArray("Juan P\xE9rez"));
}

// A missing file is not an error: the load returns 0 and drops the rows loaded earlier, leaving
// the closing entry. That entry is now at index 0, which is where a search for zero lands.
void TestClsTarjetas::missingFile()
{
    ClsTarjetas tags;
    tags.Iniciar(DataFile("tags_v2_three_records.tar"));
    tags.CargarTarjetas();
    tags.Iniciar(path("quento.tar"));
    QCOMPARE(tags.CargarTarjetas(), qint16(0));
    QCOMPARE(ClsTarjetas::Table().size(), std::size_t(1));
    QCOMPARE(tags.FindRecord(6699), qint16(0));
    QCOMPARE(tags.FindRecord(0), qint16(1));
    QCOMPARE(tags.CurrentIndex(), qsizetype(0));
}

void TestClsTarjetas::oddFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("entries");
    // The rows below swap the first two bytes of this pair for another version number. An unknown
    // version gives no entries, however much data follows.
    const QByteArray two = TagRecord(2, 11) + TagRecord(2, 22);
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("one byte") << TestSupport::Hex("02") << 0;
    QTest::newRow("version only") << TestSupport::Hex("0200") << 0;
    QTest::newRow("version 0") << QByteArray(Le<qint16>(0) + two.mid(2)) << 0;
    QTest::newRow("version 3") << QByteArray(Le<qint16>(3) + two.mid(2)) << 0;
    QTest::newRow("version 9000") << QByteArray(Le<qint16>(9000) + two.mid(2)) << 0;
    // One byte short of a whole record: 102 + 101 bytes give two entries from the first pair and
    // nothing from the cut one.
    QTest::newRow("v2 partial trailing record") << QByteArray(two + TagRecord(2, 33).left(101)) << 2;
    // 98 + 50 bytes hold one whole version-1 record.
    QTest::newRow("v1 partial trailing record") << QByteArray(TagRecord(1, 11) + TagRecord(1, 22).left(50)) << 1;
    // A version-1 file read in 98-byte steps, not 102.
    QTest::newRow("v1 five records") << QByteArray(TagRecord(1, 1) + TagRecord(1, 2) + TagRecord(1, 3) + TagRecord(1, 4) + TagRecord(1, 5)) << 5;
}

void TestClsTarjetas::oddFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, entries);
    ClsTarjetas tags;
    // The load returns 1 for a file that exists, even if it is empty or has an unknown version; 0
    // is for a missing one.
    QCOMPARE(load(bytes, tags), qint16(1));
    QCOMPARE(ClsTarjetas::Table().size(), std::size_t(entries + 1));
    // The tags in each row differ and none is zero, so each must be found at its own position.
    for (int i = 0; i < entries; ++i) QCOMPARE(ClsTarjetas::IndexOf(ClsTarjetas::Table()[std::size_t(i)].Tarjeta), qsizetype(i));
    // Loading must not rewrite the file, not even to convert version 1 or to drop a partial
    // record.
    QCOMPARE(ReadFile(path("quento.tar")), bytes);
}

// A folder by the file's name exists but cannot be read as a file, so the load throws instead of
// returning 0. The old rows are gone even so: the table must not keep tags from another file after
// a failed load.
void TestClsTarjetas::unreadableFileRaises()
{
    ClsTarjetas tags;
    tags.Iniciar(DataFile("tags_v2_three_records.tar"));
    tags.CargarTarjetas();
    QVERIFY(QDir(m_dir->path()).mkdir("quento.tar"));
    tags.Iniciar(path("quento.tar"));
    QVERIFY_THROWS_EXCEPTION(TagBaseError, tags.CargarTarjetas());
    QCOMPARE(ClsTarjetas::Table().size(), std::size_t(1));
    QCOMPARE(tags.FindRecord(6699), qint16(0));
}

// The wanted index is the position in the file, or -1 when nothing is found. Index 3 on the plain
// list is the closing entry.
void TestClsTarjetas::searches_data()
{
    QTest::addColumn<QList<double>>("file");
    QTest::addColumn<double>("wanted");
    QTest::addColumn<qint16>("found");
    QTest::addColumn<qsizetype>("index");
    const QList<double> plain{10, 20, 30};
    QTest::newRow("first") << plain << 10.0 << qint16(1) << qsizetype(0);
    QTest::newRow("second") << plain << 20.0 << qint16(1) << qsizetype(1);
    QTest::newRow("absent") << plain << 25.0 << qint16(0) << qsizetype(-1);
    QTest::newRow("zero finds the end entry") << plain << 0.0 << qint16(1) << qsizetype(3);
    QTest::newRow("negative zero finds it too") << plain << -0.0 << qint16(1) << qsizetype(3);
    // NaN is not equal to anything, itself included, so a search for it finds nothing.
    QTest::newRow("NaN") << plain << kNaN << qint16(0) << qsizetype(-1);
    // A zero tag ends the search wherever it stands. Here it is at index 1, so 30 at index 2
    // cannot be reached, while 10 is still found at index 0.
    const QList<double> hidden{10, 0, 30, 10};
    QTest::newRow("zero hides the rest") << hidden << 30.0 << qint16(0) << qsizetype(-1);
    QTest::newRow("before the zero") << hidden << 10.0 << qint16(1) << qsizetype(0);
    QTest::newRow("zero in the middle found") << hidden << 0.0 << qint16(1) << qsizetype(1);
    // With repeated tags the earliest record wins, so an index that kept the last one would fail
    // here.
    const QList<double> twice{5, 7, 5, 7};
    QTest::newRow("first of duplicates") << twice << 5.0 << qint16(1) << qsizetype(0);
    QTest::newRow("first of duplicates 7") << twice << 7.0 << qint16(1) << qsizetype(1);
    // Tags are compared as doubles with no rounding: 6699.5 in the file does not answer for 6699.
    QTest::newRow("fraction is not a whole match") << QList<double>{6699.5} << 6699.0 << qint16(0) << qsizetype(-1);
}

void TestClsTarjetas::searches()
{
    QFETCH(QList<double>, file);
    QFETCH(double, wanted);
    ClsTarjetas tags;
    load(Tags(file), tags);
    // FindRecord() has to run first, because it sets the index that CurrentIndex() reports.
    // LinearIndexOf() is then held to the same expected position.
    QTEST(tags.FindRecord(wanted), "found");
    QTEST(tags.CurrentIndex(), "index");
    QTEST(ClsTarjetas::LinearIndexOf(wanted), "index");
}

void TestClsTarjetas::indexAgreesWithLinearSearch_data()
{
    QTest::addColumn<QList<double>>("file");
    // The -0 at index 9 ends the search, so the 4 and 9 behind it are not found and zero is found
    // at 9. The three 3s all resolve to index 0.
    QTest::newRow("duplicates, NaN, -0 in the middle")
        << QList<double>{3, kNaN, 3, 1e9, -5, kInf, 7.25, -kInf, 2147483647, -0.0, 4, 3, kNaN, 0, 9};
    // With no zero among the seven records, a search for zero reaches the closing entry at index
    // 7.
    QTest::newRow("NaN first, no zero") << QList<double>{kNaN, kNaN, 1, 2, 1, -1, 2e300};
    QTest::newRow("zero first") << QList<double>{0, 1, 2, 3};
    QTest::newRow("negative zero first") << QList<double>{-0.0, 1, 0};
    QTest::newRow("only NaN") << QList<double>{kNaN};
    QTest::newRow("nothing") << QList<double>{};
}

// The index built at load answers every search exactly as walking the table does.
void TestClsTarjetas::indexAgreesWithLinearSearch()
{
    QFETCH(QList<double>, file);
    ClsTarjetas tags;
    load(Tags(file), tags);
    // Each number in the file is looked up, then a fixed set that adds absent values and edge
    // cases. The smallest positive double is there because it must not be taken for zero.
    QList<double> queries = file;
    queries += {0.0, -0.0, kNaN, kInf, -kInf, 1.0, 2.0, 3.0, 4.0, 9.0, 6.0, 7.0, 7.25, 1e9, 2147483647.0, -5.0,
                std::numeric_limits<double>::denorm_min(), 2e300};
    for (const double q : queries) {
        const qsizetype linear = ClsTarjetas::LinearIndexOf(q);
        // LinearIndexOf() serves as the reference answer; FindRecord() and CurrentIndex() must
        // agree with it too, including -1 on a miss.
        QVERIFY2(ClsTarjetas::IndexOf(q) == linear, qPrintable(QString::number(q)));
        QCOMPARE(tags.FindRecord(q), qint16(linear >= 0 ? 1 : 0));
        QCOMPARE(tags.CurrentIndex(), linear);
    }
}

void TestClsTarjetas::currentEntryLifecycle()
{
    ClsTarjetas tags;
    tags.Iniciar(DataFile("tags_v2_three_records.tar"));
    tags.CargarTarjetas();
    // After a load the index is 0 but no entry has been copied yet, so the getters give empty text
    // and zeros, not the first record.
    QCOMPARE(tags.CurrentIndex(), qsizetype(0));
    QCOMPARE(tags.Legajo(), QByteArray());
    QCOMPARE(tags.Description(0), QByteArray());
    QCOMPARE(tags.Grupo(), qint16(0));

    QCOMPARE(tags.FindRecord(6699), qint16(1));
    QCOMPARE(tags.Description(0), QByteArray("Juan P\xE9rez"));
    QCOMPARE(tags.Description(1), QByteArray()); // virtual mode keeps descriptions out
    QCOMPARE(tags.Description(2), QByteArray("Juan P\xE9rez"));
    QCOMPARE(tags.Legajo(), QByteArray("00123"));
    QCOMPARE(tags.Grupo(), qint16(3));
    QCOMPARE(tags.Resaltar(), qint16(1));
    QCOMPARE(tags.Novedad(), qint16(0));

    // A miss clears the current entry, so the details of the last tag found cannot be shown for an
    // unknown one.
    QCOMPARE(tags.FindRecord(6698), qint16(0));
    QCOMPARE(tags.CurrentIndex(), qsizetype(-1));
    QCOMPARE(tags.Legajo(), QByteArray());
    QCOMPARE(tags.Description(0), QByteArray());
    QCOMPARE(tags.Grupo(), qint16(0));
    QCOMPARE(tags.Resaltar(), qint16(0));
    QCOMPARE(tags.Novedad(), qint16(0));
}

void TestClsTarjetas::tableIsShared()
{
    ClsTarjetas reader;
    ClsTarjetas editor;
    reader.Iniciar(DataFile("tags_v2_three_records.tar"));
    reader.CargarTarjetas();
    editor.Iniciar(path("none.tar"));
    // This object has loaded nothing itself, and its own path names no file; the row comes from
    // the table the reader filled.
    QCOMPARE(editor.FindRecord(6699), qint16(1));

    // The current entry is each object's own copy.
    QCOMPARE(reader.FindRecord(2147483647), qint16(1));
    QCOMPARE(editor.Legajo(), QByteArray("00123"));

    // Loading through another object replaces the table for all.
    QCOMPARE(load(Tags({77}), editor), qint16(1));
    QCOMPARE(reader.FindRecord(6699), qint16(0));
    QCOMPARE(reader.FindRecord(77), qint16(1));

    // Destroying any object empties it.
    {
        // Its destructor runs at the closing brace, and that is what empties the table.
        ClsTarjetas passing;
    }
    QCOMPARE(ClsTarjetas::Table().size(), std::size_t(1));
    QCOMPARE(reader.FindRecord(77), qint16(0));
    QCOMPARE(editor.Legajo(), QByteArray()); // the object's copy stays until its next search
    // Even an emptied table keeps its closing entry, so zero is still found.
    QCOMPARE(editor.FindRecord(0), qint16(1));
}

// Type 2 reads the text as hexadecimal, 1 and 0 as decimal. For example 1A2B is 4096 + 2560 + 32 +
// 11 = 6699.
void TestClsTarjetas::saveTagNumbers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint16>("tipoNumero");
    QTest::addColumn<double>("tag");
    QTest::newRow("hex 1A2B") << QByteArray("1A2B") << qint16(2) << 6699.0;
    QTest::newRow("decimal 6699") << QByteArray("6699") << qint16(1) << 6699.0;
    QTest::newRow("decimal with type 0") << QByteArray("6699") << qint16(0) << 6699.0;
    QTest::newRow("hex lower case") << QByteArray("1a2b") << qint16(2) << 6699.0;
    // Outer spaces and leading zeros are dropped before the number is read.
    QTest::newRow("hex spaces and zeros") << QByteArray("  000F ") << qint16(2) << 15.0;
    QTest::newRow("hex largest") << QByteArray("7FFFFFFF") << qint16(2) << 2147483647.0;
    QTest::newRow("decimal largest") << QByteArray("2147483647") << qint16(1) << 2147483647.0;
    // There are 22 digits, but only the value counts against the limit, not the length of the
    // text.
    QTest::newRow("decimal many zeros") << QByteArray("0000000000000000000012") << qint16(1) << 12.0;
    QTest::newRow("zero") << QByteArray("0") << qint16(2) << 0.0;
}

void TestClsTarjetas::saveTagNumbers()
{
    QFETCH(QByteArray, text);
    QFETCH(qint16, tipoNumero);
    QFETCH(double, tag);
    ClsTarjetas tags;
    tags.Iniciar(path("quento.tar"));
    QCOMPARE(tags.GrabarTarjetas({Row(text)}, tipoNumero), qint16(1));
    const QByteArray saved = ReadFile(path("quento.tar"));
    QCOMPARE(saved.size(), qsizetype(102));
    // The tag follows the two-byte version and is stored as an 8-byte double, even though the text
    // must be a whole number.
    QCOMPARE(qFromLittleEndian<double>(saved.constData() + 2), tag);
}

void TestClsTarjetas::saveRefusals_data()
{
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("grupo");
    QTest::addColumn<qint16>("tipoNumero");
    // Hex 80000000 is 2147483648, one more than the largest tag accepted.
    QTest::newRow("hex too large") << QByteArray("80000000") << QByteArray("1") << qint16(2);
    QTest::newRow("hex very long") << QByteArray("FFFFFFFFFFFFFFFFFFFFFFFF") << QByteArray("1") << qint16(2);
    QTest::newRow("hex bad digit") << QByteArray("1G") << QByteArray("1") << qint16(2);
    QTest::newRow("hex inner space") << QByteArray("1A 2B") << QByteArray("1") << qint16(2);
    QTest::newRow("hex prefix") << QByteArray("&H1A") << QByteArray("1") << qint16(2);
    QTest::newRow("empty") << QByteArray("") << QByteArray("1") << qint16(2);
    QTest::newRow("blank") << QByteArray("   ") << QByteArray("1") << qint16(1);
    QTest::newRow("negative") << QByteArray("-1") << QByteArray("1") << qint16(1);
    // The same text is accepted as type 2, so the refusal depends on the number type and not on
    // the characters alone.
    QTest::newRow("decimal with hex digits") << QByteArray("1A2B") << QByteArray("1") << qint16(1);
    QTest::newRow("decimal fraction") << QByteArray("12.5") << QByteArray("1") << qint16(1);
    QTest::newRow("decimal exponent") << QByteArray("1e3") << QByteArray("1") << qint16(1);
    QTest::newRow("decimal too large") << QByteArray("2147483648") << QByteArray("1") << qint16(1);
    // In Latin-1 the byte B2 is a superscript two, which must not pass for a digit.
    QTest::newRow("8-bit byte") << QByteArray("1\xB2") << QByteArray("1") << qint16(1);
    // A number outside the signed 16-bit range is refused, unlike text that is no number at all,
    // which is saved as group 0.
    QTest::newRow("group too large") << QByteArray("1") << QByteArray("32768") << qint16(1);
    QTest::newRow("group too small") << QByteArray("1") << QByteArray("-32769") << qint16(1);
}

// A refused row, even the last, leaves the previous file exactly as it was.
void TestClsTarjetas::saveRefusals()
{
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, grupo);
    QFETCH(qint16, tipoNumero);
    const QByteArray old = ReadFile(DataFile("tags_v2_three_records.tar"));
    WriteFile(path("quento.tar"), old);
    ClsTarjetas tags;
    tags.Iniciar(path("quento.tar"));
    // The bad row comes after two good ones, so a save that wrote rows as it went would already
    // have damaged the file.
    const QList<TagRow> rows{Row("10"), Row("11"), Row(tag, "D", grupo)};
    QCOMPARE(tags.GrabarTarjetas(rows, tipoNumero), qint16(0));
    QVERIFY(!tags.LastError().isEmpty());
    QCOMPARE(ReadFile(path("quento.tar")), old);
    // The folder must hold nothing but the old file, so a refused save may leave no temporary file
    // behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"quento.tar"});
}

void TestClsTarjetas::saveGroup_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint16>("grupo");
    QTest::newRow("whole") << QByteArray("7") << qint16(7);
    QTest::newRow("leading zero") << QByteArray("00") << qint16(0);
    QTest::newRow("spaces") << QByteArray(" 12 ") << qint16(12);
    QTest::newRow("2.5 to even") << QByteArray("2.5") << qint16(2);
    QTest::newRow("3.5 to even") << QByteArray("3.5") << qint16(4);
    QTest::newRow("0.5 to even") << QByteArray("0.5") << qint16(0);
    QTest::newRow("-2.5 to even") << QByteArray("-2.5") << qint16(-2);
    QTest::newRow("-3.5 to even") << QByteArray("-3.5") << qint16(-4);
    QTest::newRow("2.51 up") << QByteArray("2.51") << qint16(3);
    QTest::newRow("2.49 down") << QByteArray("2.49") << qint16(2);
    // The range applies after rounding: 32767.4 is above the limit as written but rounds down to
    // 32767.
    QTest::newRow("largest") << QByteArray("32767.4") << qint16(32767);
    QTest::newRow("smallest") << QByteArray("-32768") << qint16(-32768);
    // From here on the text is not a usable number, and the save stores 0 without refusing the
    // row. A number with letters after it counts as none, so 12abc is not 12.
    QTest::newRow("empty") << QByteArray() << qint16(0);
    QTest::newRow("letters") << QByteArray("abc") << qint16(0);
    QTest::newRow("number then letters") << QByteArray("12abc") << qint16(0);
    QTest::newRow("nan") << QByteArray("nan") << qint16(0);
    QTest::newRow("inf") << QByteArray("inf") << qint16(0);
}

void TestClsTarjetas::saveGroup()
{
    QFETCH(QByteArray, text);
    ClsTarjetas tags;
    tags.Iniciar(path("quento.tar"));
    QCOMPARE(tags.GrabarTarjetas({Row("1", "D", text)}, 2), qint16(1));
    // The group starts at byte 50, after 2 bytes of version, 8 of tag and 40 of description.
    QTEST(qFromLittleEndian<qint16>(ReadFile(path("quento.tar")).constData() + 50), "grupo");
}

void TestClsTarjetas::saveRecordBytes()
{
    ClsTarjetas tags;
    tags.Iniciar(path("quento.tar"));
    const QByteArray longDescrip = "Descripci\xF3n de cuarenta y cinco caracteres!!!";
    QCOMPARE(longDescrip.size(), qsizetype(45));
    const QList<TagRow> rows{
        Row("1A2B", longDescrip, "3", "X", "x", "LEGAJO-1234567890-EXTRA"),
        Row("00FF", "  Corta", "", "X ", "X", " 7 "),
    };
    QCOMPARE(tags.GrabarTarjetas(rows, 2), qint16(1));
    const QByteArray saved = ReadFile(path("quento.tar"));
    QCOMPARE(saved.size(), qsizetype(204));

    // The 45-character description is cut to its first 40 bytes.
    QByteArray first = Le<qint16>(2) + Le<double>(6699) + longDescrip.left(40);
    // Group 3, then a highlight of 1 from "X" and a novelty of 0 from the lower-case "x". The
    // 24-character legajo keeps its first 20.
    first += TestSupport::Hex("0300 0100 0000") + QByteArray("LEGAJO-1234567890-EX") + QByteArray(20, ' ');
    first += TestSupport::Hex("0000 0000 0000");
    QCOMPARE(saved.left(102), first);

    QByteArray second = Le<qint16>(2) + Le<double>(255) + Text("  Corta", 40);
    // The flag must be exactly "X": with a trailing space it is stored as 0, while the plain one
    // gives 1. The empty group becomes 0.
    second += TestSupport::Hex("0000 0000 0100") + Text(" 7 ", 20) + QByteArray(20, ' ') + QByteArray(6, '\0');
    QCOMPARE(saved.mid(102), second);

    // And it loads back as the editor wrote it.
    tags.CargarTarjetas();
    QCOMPARE(ClsTarjetas::Table().size(), std::size_t(3));
    QCOMPARE(tags.FindRecord(255), qint16(1));
    // The file keeps the outer spaces of both texts; they are trimmed when the fields are read
    // back.
    QCOMPARE(tags.Description(0), QByteArray("Corta"));
    QCOMPARE(tags.Legajo(), QByteArray("7"));
    QCOMPARE(tags.Novedad(), qint16(1));
    QCOMPARE(tags.Resaltar(), qint16(0));
}

// An empty list is a valid save that leaves a file of zero bytes. Loading it returns 1, since the
// file exists, and gives just the closing entry.
void TestClsTarjetas::saveEmptyList()
{
    ClsTarjetas tags;
    WriteFile(path("quento.tar"), ReadFile(DataFile("tags_v2_three_records.tar")));
    tags.Iniciar(path("quento.tar"));
    QCOMPARE(tags.GrabarTarjetas({}, 2), qint16(1));
    QCOMPARE(ReadFile(path("quento.tar")), QByteArray());
    QCOMPARE(tags.CargarTarjetas(), qint16(1));
    QCOMPARE(ClsTarjetas::Table().size(), std::size_t(1));
}

void TestClsTarjetas::saveLeavesTableAlone()
{
    ClsTarjetas tags;
    WriteFile(path("quento.tar"), ReadFile(DataFile("tags_v2_three_records.tar")));
    tags.Iniciar(path("quento.tar"));
    tags.CargarTarjetas();
    // Type 2 makes this tag hex 99, which is 153. It goes to the file, while the table still holds
    // the three fixture rows and the closing entry.
    QCOMPARE(tags.GrabarTarjetas({Row("99")}, 2), qint16(1));
    QCOMPARE(ClsTarjetas::Table().size(), std::size_t(4));
    QCOMPARE(tags.FindRecord(6699), qint16(1));
    QCOMPARE(tags.FindRecord(0x99), qint16(0));
}

// Saving reports a path it cannot write by returning 0 and setting LastError(), where loading
// throws. The second half checks that a folder standing at the path is not replaced by a file.
void TestClsTarjetas::saveToUnwritablePath()
{
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    ClsTarjetas tags;
    tags.Iniciar(path("no/such/folder/quento.tar"));
    QCOMPARE(tags.GrabarTarjetas({Row("1")}, 2), qint16(0));
    QVERIFY(!tags.LastError().isEmpty());
    tags.Iniciar(path("folder"));
    QCOMPARE(tags.GrabarTarjetas({Row("1")}, 2), qint16(0));
    QVERIFY(QFileInfo(path("folder")).isDir());
}

// Entries saved as numbers come back byte for byte, whatever the digit count or number
// type of a collector would make of their text; a version-1 file is written as version 2.
void TestClsTarjetas::saveEntriesAsLoaded()
{
    for (const char* fixture : {"tags_v2_three_records.tar", "tags_v1_three_records.tar"}) {
        // The first byte of the fixture is the low byte of its version, so the added record has
        // the same version as the rest. Its tag, 305419896, is already in the fixture, which shows
        // that duplicates are kept when saving.
        WriteFile(path("quento.tar"), ReadFile(DataFile(fixture)) + TagRecord(ReadFile(DataFile(fixture)).at(0), 0x12345678, "Ancho"));
        ClsTarjetas tags;
        tags.Iniciar(path("quento.tar"));
        QCOMPARE(tags.CargarTarjetas(), qint16(1));
        // The closing entry belongs to the table and not to the file. Without the - 1 it would be
        // saved as a further record with tag zero.
        std::vector<TagEntry> loaded(ClsTarjetas::Table().begin(), ClsTarjetas::Table().end() - 1);
        QCOMPARE(tags.GrabarEntradas(loaded), qint16(1));
        // Both fixtures must end as the same version-2 bytes, so reserved fields and padding have
        // to survive the trip through the table.
        QCOMPARE(ReadFile(path("quento.tar")),
                 ReadFile(DataFile("tags_v2_three_records.tar")) + TagRecord(2, 0x12345678, "Ancho"));
    }
}

QTEST_GUILESS_MAIN(TestClsTarjetas)
#include "TestClsTarjetas.moc"

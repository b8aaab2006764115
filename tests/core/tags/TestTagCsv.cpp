#include "tags/TagCsv.h"

#include <QtTest>

// The tag base as CSV: what an export holds, that it reads back as the same entries, and
// that every bad row of an import is reported by its line while nothing is imported.
class TestTagCsv : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void badRows_data();
    void badRows();
    void everyBadRowIsReported();
};

namespace {

TagEntry entry(double tag, const QByteArray& descrip, qint16 grupo, qint16 resaltar, qint16 novedad,
               const QByteArray& legajo)
{
    TagEntry e = TagEntry::Blank(tag);
    TagEntry::Fit(e.Descrip, descrip);
    e.Grupo = grupo;
    e.Resaltar = resaltar;
    e.Novedad = novedad;
    TagEntry::Fit(e.Legajo, legajo);
    return e;
}

QByteArray records(const std::vector<TagEntry>& entries)
{
    QByteArray out;
    for (const TagEntry& e : entries) e.AppendRecord(out);
    return out;
}

const QByteArray kHeader = "Tag,Descripci\xC3\xB3n,Grupo,Resaltar,Novedad,Legajo\r\n";

} // namespace

void TestTagCsv::roundTrip()
{
    const std::vector<TagEntry> entries{entry(0x1A2B, "P\xC9REZ, \"EL\" JOS\xC9", 7, 1, 0, "1045"),
                                        entry(0x7FFFFFFF, "  espacios  ", 999, 0, 1, ""),
                                        entry(0xF, "Uno", 0, 1, 1, "00012")};
    const TagCsv::Imported back = TagCsv::Import(TagCsv::Export(entries, 4));
    QVERIFY(back.errors.isEmpty());
    std::vector<TagEntry> expected = entries;
    TagEntry::Fit(expected[1].Descrip, "espacios"); // texts are kept without spaces around them
    QCOMPARE(records(back.entries), records(expected));
}

void TestTagCsv::badRows_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("error");
    QTest::newRow("tag not hexadecimal") << QByteArray("12G4,A,1,,,1") << "el tag \"12G4\" no es un número hexadecimal";
    QTest::newRow("no tag") << QByteArray(",A,1,,,1") << "el tag \"\" no es un número hexadecimal";
    QTest::newRow("tag 0") << QByteArray("0,A,1,,,1") << "el tag 0 está fuera de rango (1 a 7FFFFFFF)";
    QTest::newRow("tag 80000000") << QByteArray("80000000,A,1,,,1") << "el tag 80000000 está fuera de rango (1 a 7FFFFFFF)";
    QTest::newRow("repeated tag") << QByteArray("1A2B,A,1,,,1") << "el tag 1A2B ya figura en la línea 2";
    QTest::newRow("no description") << QByteArray("1,  ,1,,,1") << "la descripción está vacía";
    QTest::newRow("long description") << QByteArray("1," + QByteArray(41, 'a') + ",1,,,1")
                                      << "la descripción tiene más de 40 caracteres";
    QTest::newRow("description outside Windows-1252") << QByteArray("1,\xE2\x82\xAC\xE2\x88\x9E,1,,,1")
                                                      << "la descripción tiene caracteres que no se pueden grabar";
    QTest::newRow("group letters") << QByteArray("1,A,x,,,1") << "el grupo \"x\" no es un número de hasta tres cifras";
    QTest::newRow("group four digits") << QByteArray("1,A,1000,,,1") << "el grupo \"1000\" no es un número de hasta tres cifras";
    QTest::newRow("mark") << QByteArray("1,A,1,Y,,1") << "Resaltar debe ser X o quedar vacío";
    QTest::newRow("long legajo") << QByteArray("1,A,1,,," + QByteArray(21, '9')) << "el legajo tiene más de 20 caracteres";
    QTest::newRow("columns missing") << QByteArray("1,A,1") << "tiene 3 columnas y deben ser 6";
    QTest::newRow("two faults") << QByteArray("1,,1,,Q,1") << "la descripción está vacía; Novedad debe ser X o quedar vacío";
}

void TestTagCsv::badRows()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, error);
    const TagCsv::Imported got = TagCsv::Import(kHeader + "1A2B,Bien,1,X,,1\r\n" + row + "\r\n5,Bien,2,,,2\r\n");
    QCOMPARE(got.errors.size(), 1);
    QCOMPARE(got.errors[0].line, 3);
    QCOMPARE(got.errors[0].text, error);
    QVERIFY(got.entries.empty());
}

void TestTagCsv::everyBadRowIsReported()
{
    // A quoted description over two lines moves the line numbers of the rows after it.
    const QByteArray file = kHeader + "1,\"dos\nlíneas\",1,,,1\n\n2,,1,,,2\n3,C,1,,,3\nZZ,D,1,,,4\n";
    const TagCsv::Imported got = TagCsv::Import(file);
    QCOMPARE(got.errors.size(), 2);
    QCOMPARE(got.errors[0].line, 5);
    QCOMPARE(got.errors[1].line, 7);
    QVERIFY(got.entries.empty());

    QCOMPARE(TagCsv::Import("1,A,1,,,1\n").errors.value(0).line, 1); // no header
    QCOMPARE(TagCsv::Import("Tag,Descripcion\n").errors.value(0).line, 1);
    QVERIFY(TagCsv::Import("\xFF\xFE" "T\0a\0").errors.value(0).text.contains(QStringLiteral("UTF-8")));
}

QTEST_GUILESS_MAIN(TestTagCsv)
#include "TestTagCsv.moc"

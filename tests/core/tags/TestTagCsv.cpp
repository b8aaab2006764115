/*
 * Runs tag entries through TagCsv::Export and TagCsv::Import and compares what comes out with
 * known bytes, entries or error lines. Import returns an encoding, a list of entries and a list of
 * errors, and the bad-row tests expect the entries to be empty as soon as one error exists. Entry
 * lists are compared by their serialised records. The table-driven tests take their rows from the
 * slot of the same name ending in _data. Error texts are compared word for word, so rewording a
 * message in the importer means changing it here as well.
 */
#include "tags/TagCsv.h"

#include <QtTest>

// The tag base as CSV: what an export holds, that it reads back as the same entries (what
// an import accepts comes back from its export unchanged), that every bad row of an import
// is reported by its line while nothing is imported, and which encoding a file is read in.
class TestTagCsv : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order declared. A slot ending in _data fills a table first,
    // and the slot it is named after then runs once for each row of it.
    void roundTrip();
    void acceptedRowsComeBack_data();
    void acceptedRowsComeBack();
    void formulaCellsAreNeutralised();
    void encodings_data();
    void encodings();
    void badRows_data();
    void badRows();
    void everyBadRowIsReported();
};

namespace {

// Texts are given as the tag base stores them, in Windows-1252, so \xC9 is one byte for É. Both
// texts go in through TagEntry::Fit, on top of a blank entry that already holds the tag.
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

// Joins the records of the entries in order, so two lists compare equal only if they serialise to
// the same bytes in the same order.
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
    // The first description holds the separator and quotes, so it must be quoted and its quotes
    // doubled to survive. 7FFFFFFF is the highest tag accepted, and the legajo 00012 must keep its
    // leading zeros, as a text and not a number.
    const std::vector<TagEntry> entries{entry(0x1A2B, "P\xC9REZ, \"EL\" JOS\xC9", 7, 1, 0, "1045"),
                                        entry(0x7FFFFFFF, "  espacios  ", 999, 0, 1, ""),
                                        entry(0xF, "Uno", 0, 1, 1, "00012")};
    // The 4 is the least number of hexadecimal digits written for a tag: 1A goes out as 001A,
    // while 7FFFFFFF keeps its eight.
    const TagCsv::Imported back = TagCsv::Import(TagCsv::Export(entries, 4, ','));
    QVERIFY(back.errors.isEmpty());
    std::vector<TagEntry> expected = entries;
    TagEntry::Fit(expected[1].Descrip, "espacios"); // texts are kept without spaces around them
    QCOMPARE(records(back.entries), records(expected));
}

void TestTagCsv::acceptedRowsComeBack_data()
{
    // A row as someone wrote it, after the comma header, that the import accepts.
    QTest::addColumn<QByteArray>("row");
    QTest::newRow("group -1") << QByteArray("1A,Uno,-1,,,");
    QTest::newRow("group -001, as exported") << QByteArray("1A,Uno,-001,,,");
    QTest::newRow("group +5") << QByteArray("1A,Uno,+5,,,");
    // The two ends of a qint16. Rows that hold several entries part them with a bare line feed, so
    // these files mix both line ends.
    QTest::newRow("16-bit groups") << QByteArray("1A,Uno,-32768,,,\n1B,Dos,32767,,,");
    // The cell is not quoted as a whole: quotes further inside it, and semicolons under a comma
    // header, are accepted as plain text.
    QTest::newRow("a formula") << QByteArray("1A,=HYPERLINK(\"http://x\";\"y\"),1,,,");
    QTest::newRow("signs and at") << QByteArray("1A,-5 grados,1,,,=1+1\n1B,+34 600,,,,@a\n1C,@SUM(1),,,,-12");
    QTest::newRow("neutralised on the way in") << QByteArray("1A,'=1+1,1,,,'-7");
    QTest::newRow("apostrophes") << QByteArray("1A,'=x',1,,,''-1\n1B,'abc,2,,,'\n1C,'',3,,,''");
    QTest::newRow("separators and quotes") << QByteArray("1A,\"a;b,c ok? no: \"\"d\"\"\",1,,,\"1,2\"");
    // Spaces are dropped even inside quotes, which leaves =x. That text now starts with a formula
    // sign, so its export needs the apostrophe although the imported cell began with a space.
    QTest::newRow("spaces around") << QByteArray("1A,\"  =x  \",1,,,\" 9 \"");
    // An empty group and marks such as si, N and no are accepted, but the export writes a set mark
    // as X and a clear one as nothing. The entries must match after that, not the original text.
    QTest::newRow("marks spelled otherwise") << QByteArray("1A,Uno,,si,1,\n1B,Dos,,N,no,");
    // The literal is split after \x91 because a hexadecimal escape takes in every hexadecimal
    // digit that follows, and the a of "and" is one.
    QTest::newRow("Windows-1252 letters") << QByteArray("1A,\xC3\x91" "and\xC3\xBA \xE2\x82\xAC,1,,,");
    // The cell has 41 characters: the apostrophe, the minus sign and 39 letters. It passes the
    // limit of 40 because the guarding apostrophe is not counted as part of the text.
    QTest::newRow("40 characters after the apostrophe") << QByteArray("1A,'-" + QByteArray(39, 'a') + ",1,,,");
}

void TestTagCsv::acceptedRowsComeBack()
{
    QFETCH(QByteArray, row);
    const TagCsv::Imported first = TagCsv::Import(kHeader + row + "\r\n");
    // The message may be evaluated even when the check passes, so it uses value(0), which gives a
    // default error for an empty list where operator[] would be out of range.
    QVERIFY2(first.errors.isEmpty(), qPrintable(first.errors.value(0).text));
    // Without this, an import that silently yielded nothing would pass the loop below with empty
    // lists on both sides.
    QVERIFY(!first.entries.empty());
    // Import is not told the separator, so it has to find out from the exported file itself which
    // of the three was used.
    for (const char separator : {',', ';', '\t'}) {
        const QByteArray exported = TagCsv::Export(first.entries, 4, separator);
        const TagCsv::Imported again = TagCsv::Import(exported);
        QVERIFY2(again.errors.isEmpty(), qPrintable(again.errors.value(0).text + "\n" + exported));
        QVERIFY2(records(again.entries) == records(first.entries), exported.constData());
        // And once more: the second export is the first, byte for byte.
        QCOMPARE(TagCsv::Export(again.entries, 4, separator), exported);
    }
}

// A text starting with =, @, + or - gets an apostrophe in front and is quoted, so that a
// spreadsheet shows it and does not calculate it. The text '=ya gets a second apostrophe, which
// keeps it apart from a guarded =ya, while 'abc stays as it is. The group -001 is a number, padded
// to three digits, and gets no apostrophe.
void TestTagCsv::formulaCellsAreNeutralised()
{
    const std::vector<TagEntry> entries{entry(0x1A, "=CMD|' /C calc'!A0", -1, 1, 0, "-12"),
                                        entry(0x1B, "@SUM(1)", 7, 0, 0, "+5"),
                                        entry(0x1C, "'=ya", 0, 0, 1, "'abc")};
    QCOMPARE(TagCsv::Export(entries, 4, ';'),
             QByteArray("\xEF\xBB\xBFTag;Descripci\xC3\xB3n;Grupo;Resaltar;Novedad;Legajo\r\n"
                        "001A;\"'=CMD|' /C calc'!A0\";-001;X;;\"'-12\"\r\n"
                        "001B;\"'@SUM(1)\";007;;;\"'+5\"\r\n"
                        "001C;\"''=ya\";000;;X;'abc\r\n"));
    // A tab as separator: a text with a tab in it is quoted.
    QCOMPARE(TagCsv::Export({entry(0x1A, "a\tb", 0, 0, 0, "")}, 4, '\t'),
             QByteArray("\xEF\xBB\xBFTag\tDescripci\xC3\xB3n\tGrupo\tResaltar\tNovedad\tLegajo\r\n"
                        "001A\t\"a\tb\"\t000\t\t\t\r\n"));
}

void TestTagCsv::encodings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("descrip"); // as stored, Windows-1252; null: the file is refused
    QTest::addColumn<int>("line");            // of the refusal
    // These bytes serve both UTF-8 cases. The euro sign takes three bytes here and is the single
    // byte 80 in the stored description.
    const QByteArray rows = "1A;P\xC3\xA9rez Nu\xC3\xB1" "ez \xE2\x82\xAC;1;;;\r\n";
    QTest::newRow("UTF-8 with its mark") << QByteArray("\xEF\xBB\xBFTag;Descripci\xC3\xB3n;Grupo;Resaltar;Novedad;Legajo\r\n" + rows)
                                         << "UTF-8" << QByteArray("P\xE9rez Nu\xF1" "ez \x80") << 0;
    QTest::newRow("UTF-8 without it") << QByteArray("Tag;Descripci\xC3\xB3n;Grupo;Resaltar;Novedad;Legajo\r\n" + rows)
                                      << "UTF-8" << QByteArray("P\xE9rez Nu\xF1" "ez \x80") << 0;
    // The byte F3 followed by n is not valid UTF-8, which is what makes the import read the file
    // as Windows-1252.
    QTest::newRow("Windows-1252") << QByteArray("Tag;Descripci\xF3n;Grupo;Resaltar;Novedad;Legajo\r\n"
                                                "1A;P\xE9rez Nu\xF1" "ez \x80;1;;;\r\n")
                                  << "Windows-1252" << QByteArray("P\xE9rez Nu\xF1" "ez \x80") << 0;
    // The header is plain ASCII and only the row has a foreign byte, so the encoding cannot be
    // judged from the first line alone. The caption without its accent is accepted too.
    QTest::newRow("Windows-1252 with ASCII captions") << QByteArray("Tag,Descripcion,Grupo,Resaltar,Novedad,Legajo\n"
                                                                    "1A,Pe\xF1" "a,1,,,\n")
                                                      << "Windows-1252" << QByteArray("Pe\xF1" "a") << 0;
    QTest::newRow("ASCII only") << QByteArray(kHeader + "1A,Pena,1,,,\r\n") << "UTF-8" << QByteArray("Pena") << 0;
    // The mark says UTF-8: a line that is not is a damaged file, refused by its line.
    QTest::newRow("the mark, then Windows-1252") << QByteArray("\xEF\xBB\xBF" + kHeader + "1A,Uno,1,,,\r\n1B,Pe\xF1" "a,1,,,\r\n")
                                                 << "UTF-8" << QByteArray() << 3;
}

void TestTagCsv::encodings()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, encoding);
    QFETCH(QByteArray, descrip);
    QFETCH(int, line);
    const TagCsv::Imported got = TagCsv::Import(file);
    QCOMPARE(TagCsv::EncodingName(got.encoding), encoding);
    // Null and empty differ here: QByteArray() is null and marks a refused file, while
    // QByteArray("") would be an empty description to compare.
    if (descrip.isNull()) {
        QCOMPARE(got.errors.size(), 1);
        QCOMPARE(got.errors[0].line, line);
        QVERIFY(got.errors[0].text.contains(QStringLiteral("UTF-8")));
        return;
    }
    QVERIFY2(got.errors.isEmpty(), qPrintable(got.errors.value(0).text));
    QCOMPARE(got.entries.size(), std::size_t(1));
    QCOMPARE(got.entries[0].DescripText(), descrip);
}

void TestTagCsv::badRows_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("error");
    QTest::newRow("tag not hexadecimal") << QByteArray("12G4,A,1,,,1") << "el tag \"12G4\" no es un número hexadecimal";
    QTest::newRow("no tag") << QByteArray(",A,1,,,1") << "el tag \"\" no es un número hexadecimal";
    QTest::newRow("tag 0") << QByteArray("0,A,1,,,1") << "el tag 0 está fuera de rango (1 a 7FFFFFFF)";
    // 80000000 is one above 7FFFFFFF, the highest value of a signed 32-bit number.
    QTest::newRow("tag 80000000") << QByteArray("80000000,A,1,,,1") << "el tag 80000000 está fuera de rango (1 a 7FFFFFFF)";
    QTest::newRow("repeated tag") << QByteArray("1A2B,A,1,,,1") << "el tag 1A2B ya figura en la línea 2";
    // Two spaces count as empty, since texts lose the spaces around them before they are checked.
    QTest::newRow("no description") << QByteArray("1,  ,1,,,1") << "la descripción está vacía";
    QTest::newRow("long description") << QByteArray("1," + QByteArray(41, 'a') + ",1,,,1")
                                      << "la descripción tiene más de 40 caracteres";
    // The euro sign exists in Windows-1252 as byte 80, but the infinity sign after it has no code
    // there, so that one causes the refusal.
    QTest::newRow("description outside Windows-1252") << QByteArray("1,\xE2\x82\xAC\xE2\x88\x9E,1,,,1")
                                                      << "la descripción tiene caracteres que no se pueden grabar";
    QTest::newRow("group letters") << QByteArray("1,A,x,,,1") << "el grupo \"x\" no es un número entero de -32768 a 32767";
    QTest::newRow("group beyond 16 bits") << QByteArray("1,A,32768,,,1")
                                          << "el grupo \"32768\" no es un número entero de -32768 a 32767";
    // Quoted because the comma is also the separator; bare, it would make a seventh column and
    // test another error.
    QTest::newRow("group with decimals") << QByteArray("1,A,\"1,5\",,,1")
                                         << "el grupo \"1,5\" no es un número entero de -32768 a 32767";
    QTest::newRow("group of two signs") << QByteArray("1,A,--1,,,1")
                                        << "el grupo \"--1\" no es un número entero de -32768 a 32767";
    // Texts the tag base would not give back as they were: a NUL reads as the end of the
    // text, a tab or a line end would break the readings files' lines.
    QTest::newRow("description of one NUL") << QByteArray("1,\"\0\",1,,,1", 11)
                                            << "la descripción tiene tabuladores, fines de línea u otros caracteres de control";
    QTest::newRow("tab inside the description") << QByteArray("1,\"a\tb\",1,,,1")
                                                << "la descripción tiene tabuladores, fines de línea u otros caracteres de control";
    QTest::newRow("line end inside the legajo") << QByteArray("1,A,1,,,\"1\n2\"")
                                                << "el legajo tiene tabuladores, fines de línea u otros caracteres de control";
    QTest::newRow("mark") << QByteArray("1,A,1,Y,,1") << "Resaltar debe ser X o quedar vacío";
    QTest::newRow("long legajo") << QByteArray("1,A,1,,," + QByteArray(21, '9')) << "el legajo tiene más de 20 caracteres";
    QTest::newRow("columns missing") << QByteArray("1,A,1") << "tiene 3 columnas y deben ser 6";
    // One row gives one error: its faults are joined by a semicolon in column order.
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
    QCOMPARE(got.errors.size(), 3);
    QCOMPARE(got.errors[0].line, 2);
    QCOMPARE(got.errors[1].line, 5);
    QCOMPARE(got.errors[2].line, 7);
    QVERIFY(got.entries.empty());

    QCOMPARE(TagCsv::Import("1,A,1,,,1\n").errors.value(0).line, 1); // no header
    QCOMPARE(TagCsv::Import("Tag,Descripcion\n").errors.value(0).line, 1);
    // UTF-16 is neither encoding: its header does not read.
    QVERIFY(TagCsv::Import(QByteArray("\xFF\xFE" "T\0a\0g\0", 8)).errors.value(0).text.startsWith(QStringLiteral("la primera fila")));
}

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file; without
// it the program does not link.
QTEST_GUILESS_MAIN(TestTagCsv)
#include "TestTagCsv.moc"

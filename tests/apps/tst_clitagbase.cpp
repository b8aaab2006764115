/*
 * Runs the built command-line program on a scratch folder and compares, byte for byte, what it
 * leaves in quento.tar and in the spreadsheet files, besides its messages and exit codes. Every
 * test makes its own CliRunner, so no state passes from one to the next. The import and export
 * tests write a starting base made by entry() and base(), run "base-tags" through Admin(), and
 * read the files back. The refusal tests keep a copy of the bytes from before the run, since a
 * refused command has to leave them as they were.
 */
#include "CliRunner.h"

#include "TestSupport.h"
#include "tags/TagEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// "base-tags exportar|importar": the tag base as a spreadsheet file from a terminal, the
// export reading back into the same base, and the import saying which encoding it read.
class TestCliTagBase : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exportThenImportKeepsTheBase();
    void importsWindows1252AndSaysSo();
    void badRowsChangeNothing();
    void unreadableFileChangesNothing();
    void usage_data();
    void usage();
};

namespace {

// Joins the records in list order with nothing between them, so a comparison with quento.tar also
// checks the order of the tags. An empty list gives an empty array.
QByteArray base(const QList<TagEntry>& entries)
{
    QByteArray out;
    for (const TagEntry& e : entries) e.AppendRecord(out);
    return out;
}

// Starts from Blank(), so the fields not passed here keep its values; a test that needs another
// one, such as Resaltar, sets it on the returned entry.
TagEntry entry(double tag, const QByteArray& descrip, qint16 grupo, const QByteArray& legajo)
{
    TagEntry e = TagEntry::Blank(tag);
    TagEntry::Fit(e.Descrip, descrip);
    e.Grupo = grupo;
    TagEntry::Fit(e.Legajo, legajo);
    return e;
}

// UTF-8 without a byte order mark: the export test puts the mark in front itself, and
// badRowsChangeNothing() expects the header to be read as UTF-8 without it.
const QByteArray kHeader = "Tag;Descripci\xC3\xB3n;Grupo;Resaltar;Novedad;Legajo\r\n";

} // namespace

void TestCliTagBase::exportThenImportKeepsTheBase()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    // Values that are hard to carry through a spreadsheet: a single-byte accented letter (D3), a
    // comma and quotes inside the text, a negative group, and texts beginning with "=" or "-",
    // which a spreadsheet could take for a formula.
    const QByteArray stored = base({entry(0x1A2B, "G\xD3MEZ, \"ANA\"", 7, "1045"), entry(0x7F, "=1+1", -1, "-5")});
    TestSupport::WriteFile(cli.Path("quento.tar"), stored);
    CliResult r = cli.Admin({"base-tags", "exportar", "tags.csv"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    QCOMPARE(r.Out, QByteArray("Tags exportados (2) a tags.csv\n"));
    // Tag 0x7F is padded to 007F, group 7 to 007 and -1 to -001. Inner quotes are doubled, and the
    // texts "=1+1" and "-5" get an apostrophe in front, while the numeric group -001 gets none. D3
    // becomes the two UTF-8 bytes C3 93.
    QCOMPARE(TestSupport::ReadFile(cli.Path("tags.csv")),
             QByteArray("\xEF\xBB\xBF" + kHeader + "1A2B;\"G\xC3\x93MEZ, \"\"ANA\"\"\";007;;;1045\r\n"
                                                   "007F;\"'=1+1\";-001;;;\"'-5\"\r\n"));
    r = cli.Admin({"base-tags", "importar", "tags.csv"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    // Both tags are already in the base, hence 0 new and 2 updated. The literal is split before
    // "do" because "d" is a hexadecimal digit and would be taken into the \xAD escape.
    QCOMPARE(r.Out, QByteArray("Tags importados (archivo le\xC3\xAD" "do como UTF-8): 0 nuevos, 2 actualizados\n"));
    // Equal bytes show that the import takes off the added apostrophes and turns UTF-8 back into
    // the single-byte text of the base.
    QCOMPARE(TestSupport::ReadFile(cli.Path("quento.tar")), stored);
    r = cli.Admin({"base-tags", "exportar", "comas.csv", "--separador", "coma"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    QVERIFY(TestSupport::ReadFile(cli.Path("comas.csv")).contains("\r\n1A2B,\"G\xC3\x93MEZ, \"\"ANA\"\"\",007,,,1045\r\n"));
    // (Listing the trail adds its own line last.)
    const QList<QByteArray> audit = cli.AuditToday();
    // With the listing's own line last, the three commands stand at size - 4 to size - 2, oldest
    // first.
    QCOMPARE(audit.mid(audit.size() - 4, 3),
             (QList<QByteArray>{"Base de Tags:Exportar", "Base de Tags:Importar", "Base de Tags:Exportar"}));
}

void TestCliTagBase::importsWindows1252AndSaysSo()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    TestSupport::WriteFile(cli.Path("quento.tar"), base({entry(0x1A2B, "VIEJO", 1, "")}));
    // F3 followed by "n" is not valid UTF-8, so the file cannot pass for it. Byte 80 is the euro
    // sign in Windows-1252 but a control character in Latin-1, which tells those two apart.
    TestSupport::WriteFile(cli.Path("oficina.csv"), "Tag;Descripci\xF3n;Grupo;Resaltar;Novedad;Legajo\r\n"
                                                   "ABCD;Pe\xF1" "a \x80;1;X;;300\r\n");
    CliResult r = cli.Admin({"base-tags", "importar", "oficina.csv"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    QCOMPARE(r.Out, QByteArray("Tags importados (archivo le\xC3\xAD" "do como Windows-1252): 1 nuevos, 0 actualizados\n"));
    TagEntry added = entry(0xABCD, "Pe\xF1" "a \x80", 1, "300");
    // The "X" in the Resaltar column is stored as 1.
    added.Resaltar = 1;
    // The new tag goes after the stored one, which stays though the file does not name it.
    QCOMPARE(TestSupport::ReadFile(cli.Path("quento.tar")), base({entry(0x1A2B, "VIEJO", 1, ""), added}));
    // --reemplazar leaves only the file's tags.
    r = cli.Admin({"base-tags", "importar", "oficina.csv", "--reemplazar"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    QCOMPARE(TestSupport::ReadFile(cli.Path("quento.tar")), base({added}));
}

void TestCliTagBase::badRowsChangeNothing()
{
    CliRunner cli;
    QVERIFY(cli.Ready());
    const QByteArray stored = base({entry(0x1A2B, "VIEJO", 1, "")});
    TestSupport::WriteFile(cli.Path("quento.tar"), stored);
    // The explicit length of 13 keeps the zero byte inside the description; without it the array
    // would end there. Tag 1 is a good row, and must not be stored either when others fail.
    TestSupport::WriteFile(cli.Path("malo.csv"), kHeader + "1;Bien;1;;;\r\nZZ;Mal;1;;;\r\n" + QByteArray("2;\"\0\";-1;;;\r\n", 13));
    const CliResult r = cli.Admin({"base-tags", "importar", "malo.csv"});
    QCOMPARE(r.Code, 1);
    QCOMPARE(QString::fromUtf8(r.Err),
             QStringLiteral("No se importó ningún tag: malo.csv (leído como UTF-8) tiene filas con errores.\n\n"
                            "Línea 3: el tag \"ZZ\" no es un número hexadecimal\n"
                            "Línea 4: la descripción tiene tabuladores, fines de línea u otros caracteres de control\n"));
    QCOMPARE(TestSupport::ReadFile(cli.Path("quento.tar")), stored);
}

// A file that opens but fails part way is told as unread, never imported as shorter or empty.
void TestCliTagBase::unreadableFileChangesNothing()
{
    if (!QFileInfo(QStringLiteral("/proc/self/mem")).isReadable()) QSKIP("/proc/self/mem is not available");
    CliRunner cli;
    QVERIFY(cli.Ready());
    // With --reemplazar a failed read taken for an empty list would wipe this record, so the
    // comparison at the end would show it.
    const QByteArray stored = base({entry(0x1A2B, "VIEJO", 1, "")});
    TestSupport::WriteFile(cli.Path("quento.tar"), stored);
    // Reading a process's memory from address 0 fails with an input error.
    const CliResult r = cli.Admin({"base-tags", "importar", "/proc/self/mem", "--reemplazar"});
    QCOMPARE(r.Code, 1);
    QVERIFY2(r.Err.startsWith("No se puede leer /proc/self/mem: "), r.Err.constData());
    QCOMPARE(TestSupport::ReadFile(cli.Path("quento.tar")), stored);
}

// Code 2 is for command lines refused for their form, code 1 for files that cannot be used.
// usage() picks its extra check by the last argument, so a row for one of the program's own files
// must end with that file's name.
void TestCliTagBase::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::newRow("no file") << QStringList{"base-tags", "exportar"} << 2;
    QTest::newRow("unknown verb") << QStringList{"base-tags", "borrar", "x.csv"} << 2;
    QTest::newRow("--separador is for exportar") << QStringList{"base-tags", "importar", "x.csv", "--separador", "coma"}
                                                 << 2;
    QTest::newRow("unknown separator") << QStringList{"base-tags", "exportar", "x.csv", "--separador", "|"} << 2;
    QTest::newRow("--reemplazar is for importar") << QStringList{"base-tags", "exportar", "x.csv", "--reemplazar"} << 2;
    QTest::newRow("a file that is not there") << QStringList{"base-tags", "importar", "no-existe.csv"} << 1;
    QTest::newRow("an own file") << QStringList{"base-tags", "exportar", "quento.ini"} << 1;
    // Reading the database or its journal as a list would drop this process's locks on it.
    QTest::newRow("importing the database") << QStringList{"base-tags", "importar", "quento.qdf"} << 1;
    QTest::newRow("importing it through a link and ..")
        << QStringList{"base-tags", "importar", "sub/deep/../quento.qdf"} << 1;
    QTest::newRow("importing its journal") << QStringList{"base-tags", "importar", "quento.qdf-wal"} << 1;
}

void TestCliTagBase::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    CliRunner cli;
    QVERIFY(cli.Ready());
    const QByteArray ini = TestSupport::ReadFile(cli.Path("quento.ini"));
    // sub/deep leads to lecturas/, so the system takes sub/deep/.. for the folder itself.
    QVERIFY(QDir(cli.Path(QString())).mkpath(QStringLiteral("lecturas")));
    QVERIFY(QDir(cli.Path(QString())).mkpath(QStringLiteral("sub")));
    // Cleaning up the text of sub/deep/../quento.qdf would give sub/quento.qdf, which is not the
    // database; following the link gives lecturas/../quento.qdf, which is.
    QVERIFY(QFile::link(cli.Path(QStringLiteral("lecturas")), cli.Path(QStringLiteral("sub/deep"))));
    const CliResult r = cli.Admin(args);
    QVERIFY2(r.Code == code, r.Err.constData());
    QVERIFY(!r.Err.isEmpty());
    if (args.last().contains(QLatin1String("quento")))
        QVERIFY2(r.Err.contains("es un archivo propio del programa"), r.Err.constData());
    // One row names quento.ini as the export's target, so it must come out unchanged.
    QCOMPARE(TestSupport::ReadFile(cli.Path("quento.ini")), ini);
}

QTEST_GUILESS_MAIN(TestCliTagBase)
#include "tst_clitagbase.moc"

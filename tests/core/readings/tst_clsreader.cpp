/*
 * Runs ClsReader end to end and checks what a download leaves behind. A Simulador serves prepared
 * readings over TCP, a ClsKairon engine fetches them, and the reader turns them into text lines
 * and rows of the reg table. The tests compare the files, the rows, the signals and the return
 * code, then exercise reports, deletion and the duplicate check on stored rows. init builds a new
 * folder, database, engine and reader for each run, and startSim must come before download because
 * it also points the engine at the simulator's port.
 */
#include "readings/ClsReader.h"
#include "readings/ReadingStore.h"

#include "app/FGrales.h"
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "protocol/ClsKairon.h"
#include "tags/ClsTarjetas.h"
#include "transport/ResultCode.h"

#include "Simulador.h"
#include "TestEngine.h"
#include "TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::ReadFile;

namespace {
// The moment is month, day, hour and minute without a year, so 03150830 is 15 March 08:30. The tag
// is decimal text that the host writes as four hex digits: 6699 becomes 1A2B.
LecturaSim reading(const char* moment, const char* tag, const char* reader = "01")
{
    return LecturaSim{moment, reader, tag, false};
}
} // namespace

// Downloads from a simulated collector over TCP on loopback into a scratch start folder,
// storing into quento.qdf or into a database on the test server.
class TestClsReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Global data: QtTest runs each test function once for every row added here, on top of the
    // function's own rows.
    void initTestCase_data() { TestEngine::AddRows(); }
    void init();
    void cleanup();
    void validAndErrorReadingsGoToTheirFiles();
    void noErrorFileWithoutErrorReadings();
    void repeatedRawReadingsAreSkipped_data();
    void repeatedRawReadingsAreSkipped();
    void secondDownloadWithDuplicateCheckStoresNothing();
    void tagBaseGivesDescriptionLegajoAndMarks();
    void virtualModeStoresNoDescription();
    void openedCollectorReading();
    void garbledTagBecomesAnErrorLineAndTheRunGoesOn_data();
    void garbledTagBecomesAnErrorLineAndTheRunGoesOn();
    void backupFileGetsEveryLine();
    void replacementThatCannotBePutInPlaceKeepsTheStoredLines();
    void collectorWithoutReadingsWritesNothing();
    void linkDroppedMidwayStoresNothing();
    void missingFolderFailsAndSaysWhy();
    void refusedRowFailsTheDownload_data();
    void refusedRowFailsTheDownload();
    void reportFilters_data();
    void reportFilters();
    void reportKeepsTheLast5001();
    void reportReportsDamagedRows();
    void deleteRemovesWholeDays();
    void duplicateCheckAcrossBatches();

private:
    // cutAfter makes the simulator drop the link partway; linkDroppedMidwayStoresNothing passes 2
    // for three readings.
    void startSim(const QList<LecturaSim>& readings, int cutAfter = -1);
    // The argument skips raw readings that repeat the one before. It is separate from
    // m_cfg->EliminarDuplicados, which looks for the reading among the stored rows.
    qint16 download(qint16 eliminarDuplicados = 0);
    QByteArray collectorFile() const { return ReadFile(m_folder + "ADQ.TXT"); }
    int rowCount();
    void writeTagBase(const QList<TagRow>& rows);
    // Every row of reg, column by column, and back.
    QList<QList<QByteArray>> copyRowsOut();
    void copyRowsIn(const QList<QList<QByteArray>>& rows);

    TestEngine m_base;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Ends with a separator, so file names are simply appended to it.
    QString m_folder;
    std::unique_ptr<TestSupport::FixedNow> m_now;
    std::unique_ptr<DatabaseConnection> m_db;
    // Tests change these settings after the reader was built and expect the next download to
    // follow them, so the reader must be given this very object and not a copy.
    std::unique_ptr<ClsCfgFile> m_cfg;
    std::unique_ptr<Simulador> m_sim;
    std::unique_ptr<ClsKairon> m_engine;
    std::unique_ptr<ClsReader> m_reader;
};

void TestClsReader::init()
{
    // First: a row that skips must leave nothing behind (the fixed clock above all).
    QUENTO_TEST_ENGINE(m_base);
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = QDir::toNativeSeparators(m_dir->path()) + QDir::separator();
    // The year of a reading is worked out from this clock, and it is also the download time stored
    // in regdow. Changing it changes the expected lines and rows below.
    m_now = std::make_unique<TestSupport::FixedNow>(QDateTime(QDate(2024, 3, 20), QTime(10, 0)));
    m_db = std::make_unique<DatabaseConnection>();
    m_base.Open(*m_db, m_folder + "quento.qdf");
    DatabaseSchema::Create(*m_db);
    m_cfg = std::make_unique<ClsCfgFile>();
    m_cfg->Delimitador = ",";
    m_engine = std::make_unique<ClsKairon>();
    // A short timeout, so that a test with a dropped link does not wait long.
    m_engine->SetTimeOut(1);
    m_reader = std::make_unique<ClsReader>(*m_db, *m_engine, *m_cfg, m_folder);
}

void TestClsReader::cleanup()
{
    m_reader.reset();
    m_engine.reset();
    m_sim.reset();
    m_db.reset();
    m_base.Reset();
    m_now.reset();
    m_dir.reset();
}

void TestClsReader::startSim(const QList<LecturaSim>& readings, int cutAfter)
{
    OpcionesSim opts;
    opts.modelo = 0;
    opts.id = "1";
    opts.cortarTras = cutAfter;
    m_sim = std::make_unique<Simulador>(opts);
    // Port 0 lets the system pick a free port. Puerto() then reports it for the selection below,
    // so parallel runs do not collide.
    QVERIFY2(m_sim->EscucharTcp(0), qPrintable(m_sim->UltimoError()));
    m_sim->CargarLecturas(readings);
    m_engine->Select("1", 0, LinkSettings{LinkKind::Tcp, "COM1", "9600", "", 0, "127.0.0.1", 0, m_sim->Puerto(), 5});
}

qint16 TestClsReader::download(qint16 eliminarDuplicados)
{
    return m_reader->BajarRegistros(m_folder, "ADQ.TXT", eliminarDuplicados, 1000);
}

int TestClsReader::rowCount()
{
    // count(*) gives exactly one row, even for an empty table, so a single Step is enough.
    auto st = m_db->Query("select count(*) as n from reg");
    st->Step();
    return int(st->ColumnInt("n"));
}

// Must run before the download, since descriptions and marks are stored with each row as it comes
// in.
void TestClsReader::writeTagBase(const QList<TagRow>& rows)
{
    ClsTarjetas tags;
    tags.Iniciar(m_folder + "quento.tar");
    QCOMPARE(tags.GrabarTarjetas(rows, 2), qint16(1));
}

namespace {
// The order is shared with the insert in copyRowsIn, which binds by position and treats indexes 8
// to 10, regfl1 to regfl3, as integers. A column added or moved here must change there too.
const char* const kRegColumns[] = {"regfyh", "regfec", "reghor", "regrel", "reglec", "regnum", "regnun",
                                   "regdow", "regfl1", "regfl2", "regfl3", "regnre", "regdes"};
}

QList<QList<QByteArray>> TestClsReader::copyRowsOut()
{
    QList<QList<QByteArray>> rows;
    // Sorted by rowid to keep the order in which the rows were stored.
    auto st = m_db->Query("select * from reg order by rowid");
    while (st->Step() == 0) {
        QList<QByteArray> row;
        for (const char* column : kRegColumns) row << st->ColumnText(QString::fromLatin1(column));
        rows << row;
    }
    return rows;
}

void TestClsReader::copyRowsIn(const QList<QList<QByteArray>>& rows)
{
    DatabaseStatement st;
    st.Attach(*m_db);
    st.Prepare("insert into reg(regfyh,regfec,reghor,regrel,reglec,regnum,regnun,regdow,regfl1,regfl2,regfl3,regnre,"
               "regdes) values(?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const QList<QByteArray>& row : rows) {
        // The one prepared statement serves all rows, so it is reset before its values are bound
        // again. Parameters count from 1 while the row counts from 0.
        st.Reset();
        for (int i = 0; i < row.size(); ++i)
            st.Bind(qint16(i + 1), row[i], i >= 8 && i <= 10 ? DatabaseStatement::Integer : DatabaseStatement::Text);
        st.Step();
    }
}

void TestClsReader::validAndErrorReadingsGoToTheirFiles()
{
    // The middle reading has month 13 and is the erroneous one. Its line shows 2023 although the
    // clock says 2024, while 0332 in backupFileGetsEveryLine keeps 2024.
    startSim({reading("03150830", "6699"), reading("13150831", "15"), reading("03150832", "0000042")});
    // The spies must exist before the download, because a spy records only what is emitted after
    // it was made.
    QSignalSpy saved(m_reader.get(), &ClsReader::Grabando);
    QSignalSpy pulled(m_reader.get(), &ClsReader::dowloading);
    QSignalSpy withErrors(m_reader.get(), &ClsReader::LecturasConError);
    QCOMPARE(download(), ResultCode::Success);
    QCOMPARE(collectorFile(), QByteArray("1A2B,15/03/2024,08:30,1,\r\n002A,15/03/2024,08:32,1,\r\n"));
    // Once a run has an error reading, ERRORES.TXT holds all its lines, valid ones included, in
    // the order received. The error line keeps its own layout with spaces and year first.
    QCOMPARE(ReadFile(m_folder + "ERRORES.TXT"), QByteArray("1A2B,15/03/2024,08:30,1,\r\n"
                                                           "000F 2023/13/15 08:31 1 ** Error\r\n"
                                                           "002A,15/03/2024,08:32,1,\r\n"));
    QCOMPARE(rowCount(), 2);
    // Grabando counts the error line too, so it reaches 3 with two rows stored.
    QCOMPARE(saved.last().at(0).toInt(), 3);
    QCOMPARE(pulled.first(), QVariantList({0, 0, 3}));
    // Here the values are 3 readings done, 1 of them erroneous, out of 3.
    QCOMPARE(pulled.last(), QVariantList({3, 1, 3}));
    QCOMPARE(withErrors.size(), 1);
    QVERIFY(!QFile::exists(m_folder + "backup.txt"));

    auto st = m_db->Query("select * from reg order by regfyh");
    QCOMPARE(st->Step(), qint16(0));
    // regfl2 holds the key the row's columns were scrambled with, so it is read first. regfyh,
    // regnun, regnre and regdow are stored in clear, which lets queries sort and search on them.
    const qint16 key = qint16(st->ColumnInt("regfl2"));
    QCOMPARE(st->ColumnText("regfyh"), QByteArray("202403150830"));
    QCOMPARE(st->ColumnText("regnun"), QByteArray("1A2B"));
    QCOMPARE(st->ColumnText("regnre"), QByteArray("1"));
    QCOMPARE(st->ColumnText("regdow"), QByteArray("202403201000"));
    QCOMPARE(st->ColumnText("regfec"), FGrales::ScrambleKeyed("20240315", key));
    QCOMPARE(st->ColumnText("reghor"), FGrales::ScrambleKeyed("0830", key));
    QCOMPARE(st->ColumnText("regnum"), FGrales::ScrambleKeyed("1A2B", key));
    QCOMPARE(st->ColumnText("reglec"), FGrales::ScrambleKeyed("01", key));
    QCOMPARE(st->ColumnInt("regfl1"), 0);
}

void TestClsReader::noErrorFileWithoutErrorReadings()
{
    startSim({reading("03150830", "6699")});
    QCOMPARE(download(), ResultCode::Success);
    QVERIFY(!QFile::exists(m_folder + "ERRORES.TXT"));
}

void TestClsReader::repeatedRawReadingsAreSkipped_data()
{
    QTest::addColumn<int>("eliminar");
    QTest::addColumn<int>("setting");
    // The values Grabando should report in turn. A raw repeat is skipped before any signal, giving
    // 0, 1. One found in the database still reports but does not raise the count, giving 0, 1, 1,
    // 1. The last value is also the number of rows and of lines.
    QTest::addColumn<QList<int>>("counts");
    QTest::newRow("repeats skipped") << 1 << 0 << QList<int>{0, 1};
    QTest::newRow("found in the database") << 0 << 1 << QList<int>{0, 1, 1, 1};
    QTest::newRow("kept") << 0 << 0 << QList<int>{0, 1, 2, 3};
}

void TestClsReader::repeatedRawReadingsAreSkipped()
{
    QFETCH(int, eliminar);
    QFETCH(int, setting);
    QFETCH(QList<int>, counts);
    m_cfg->EliminarDuplicados = qint16(setting);
    startSim({reading("03150830", "6699"), reading("03150830", "6699"), reading("03150830", "6699")});
    QSignalSpy saved(m_reader.get(), &ClsReader::Grabando);
    QCOMPARE(download(qint16(eliminar)), ResultCode::Success);
    QList<int> seen;
    for (const auto& args : saved) seen << args.at(0).toInt();
    QCOMPARE(seen, counts);
    QCOMPARE(rowCount(), counts.last());
    QCOMPARE(collectorFile().count("\r\n"), counts.last());
}

void TestClsReader::secondDownloadWithDuplicateCheckStoresNothing()
{
    m_cfg->EliminarDuplicados = 1;
    startSim({reading("03150830", "6699"), reading("03150900", "15")});
    QCOMPARE(download(), ResultCode::Success);
    const QByteArray first = collectorFile();
    QCOMPARE(download(), ResultCode::Success);
    QCOMPARE(collectorFile(), first);
    QCOMPARE(rowCount(), 2);
    m_cfg->EliminarDuplicados = 0;
    // The collector still holds both readings, so with the check off they are stored again: 2 + 2
    // = 4.
    QCOMPARE(download(), ResultCode::Success);
    QCOMPARE(rowCount(), 4);
}

void TestClsReader::tagBaseGivesDescriptionLegajoAndMarks()
{
    // The base holds F while the reading 15 arrives as 000F, and the mark on that row shows that
    // the two match without the leading zeros. 77 is 004D, which is not in the base.
    writeTagBase({TagRow{"1A2B", "ANA G\xd3MEZ", "1", "X", "X", "1045"}, TagRow{"F", "", "0", "", "X", ""}});
    startSim({reading("03150830", "6699"), reading("03150831", "15"), reading("03150832", "77")});
    QCOMPARE(download(), ResultCode::Success);
    QCOMPARE(collectorFile(), QByteArray("1A2B,15/03/2024,08:30,1,,ANA G\xd3MEZ\r\n000F,15/03/2024,08:31,1,\r\n"
                                         "004D,15/03/2024,08:32,1,\r\n"));
    auto st = m_db->Query("select regfl1, regdes, regfl2 from reg order by regfyh");
    QList<qint64> marks;
    QList<QByteArray> descriptions;
    while (st->Step() == 0) {
        marks << st->ColumnInt("regfl1");
        descriptions << FGrales::UnscrambleKeyed(st->ColumnText("regdes"), qint16(st->ColumnInt("regfl2")));
    }
    // The first X of a tag row adds 20 and the second adds 1: both give 21, the second alone gives
    // 1, and an unlisted tag gives 0.
    QCOMPARE(marks, QList<qint64>({21, 1, 0}));
    QCOMPARE(descriptions, QList<QByteArray>({"ANA G\xd3MEZ", "", ""}));

    m_cfg->ModoLegajo = 1;
    // Downloads append to the file, so the old one is removed to leave just the lines of the next
    // run.
    QFile::remove(m_folder + "ADQ.TXT");
    QCOMPARE(download(), ResultCode::Success);
    // In this mode the employee number leads the line and the tag moves to the fifth field. Ten X
    // stand in when there is no number, both for a listed tag with an empty one and for a tag the
    // base lacks.
    QCOMPARE(collectorFile(), QByteArray("1045,15/03/2024,08:30,1,1A2B,ANA G\xd3MEZ\r\n"
                                         "XXXXXXXXXX,15/03/2024,08:31,1,000F\r\nXXXXXXXXXX,15/03/2024,08:32,1,004D\r\n"));
}

void TestClsReader::virtualModeStoresNoDescription()
{
    m_cfg->ModoVirtual = 1;
    writeTagBase({TagRow{"1A2B", "ANA", "1", "X", "", "1045"}});
    startSim({reading("03150830", "6699")});
    QCOMPARE(download(), ResultCode::Success);
    QCOMPARE(collectorFile(), QByteArray("1A2B,15/03/2024,08:30,1,\r\n"));
    auto st = m_db->Query("select regdes, regfl1 from reg");
    st->Step();
    QCOMPARE(st->ColumnText("regdes"), QByteArray());
    // Only the text is left out. The marks are still taken from the base, and the first X alone
    // gives 20.
    QCOMPARE(st->ColumnInt("regfl1"), 20);
}

void TestClsReader::openedCollectorReading()
{
    writeTagBase({TagRow{"1A2B", "ANA", "1", "X", "X", "1045"}});
    // 65536 is hex 10000, whose last four digits are 0000. That reading gets a fixed description
    // instead of one from the tag base.
    startSim({reading("03150830", "6699"), reading("03150831", "65536")});
    m_cfg->ModoLegajo = 1;
    QCOMPARE(download(), ResultCode::Success);
    // The opened-collector line carries no employee number and no marks of the reading before it.
    QCOMPARE(collectorFile(), QByteArray("1045,15/03/2024,08:30,1,1A2B,ANA\r\n"
                                         "XXXXXXXXXX,15/03/2024,08:31,1,0000,ADQUISIDOR ABIERTO!\r\n"));
    auto st = m_db->Query("select regdes, regfl1, regfl2 from reg where regnun='0000'");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(FGrales::UnscrambleKeyed(st->ColumnText("regdes"), qint16(st->ColumnInt("regfl2"))),
             QByteArray("ADQUISIDOR ABIERTO!"));
    QCOMPARE(st->ColumnInt("regfl1"), 0);
}

void TestClsReader::garbledTagBecomesAnErrorLineAndTheRunGoesOn_data()
{
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("received");
    QTest::newRow("not digits") << QByteArray("12AB") << QByteArray("12AB");
    // The value does not fit a signed 32-bit integer, so it cannot take the usual path to four hex
    // digits. The line must show the digits as they came, not a wrapped number.
    QTest::newRow("ten digits, past 2147483647") << QByteArray("9999999999") << QByteArray("9999999999");
    QTest::newRow("eleven digits") << QByteArray("99999999999") << QByteArray("99999999999");
}

void TestClsReader::garbledTagBecomesAnErrorLineAndTheRunGoesOn()
{
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, received);
    // The only error reading of the run: the collector did not mark it, the host finds it.
    startSim({reading("03150830", "16"), reading("03150831", tag), reading("03150832", "15")});
    QSignalSpy progress(m_reader.get(), &ClsReader::dowloading);
    QSignalSpy told(m_reader.get(), &ClsReader::LecturasConError);
    QCOMPARE(download(), ResultCode::Success);
    QCOMPARE(collectorFile(), QByteArray("0010,15/03/2024,08:30,1,\r\n000F,15/03/2024,08:32,1,\r\n"));
    // Every digit as received, with the valid lines beside it.
    QCOMPARE(ReadFile(m_folder + "ERRORES.TXT"),
             QByteArray("0010,15/03/2024,08:30,1,\r\n") + received + " 2024/03/15 08:31 1 ** Error\r\n" +
                 "000F,15/03/2024,08:32,1,\r\n");
    QCOMPARE(rowCount(), 2);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0][0].toInt(), 1);
    QCOMPARE(progress.last()[1].toInt(), 1); // counted as erroneous
    // The same count has to agree in three places: the LecturasConError signal, the last progress
    // signal and Erroneas().
    QCOMPARE(m_reader->Erroneas(), 1);
}

void TestClsReader::backupFileGetsEveryLine()
{
    m_cfg->Backup = 1;
    // Day 32 makes the second reading an error. backup.txt takes both kinds of line, in the order
    // received.
    startSim({reading("03150830", "6699"), reading("03320831", "15")});
    QCOMPARE(download(), ResultCode::Success);
    QCOMPARE(ReadFile(m_folder + "backup.txt"),
             QByteArray("1A2B,15/03/2024,08:30,1,\r\n000F 2024/03/32 08:31 1 ** Error\r\n"));
}

// The run committed, so its lines stay even when the new file cannot take the old one's
// place yet: the journal is left for the next start to finish.
void TestClsReader::replacementThatCannotBePutInPlaceKeepsTheStoredLines()
{
    m_cfg->Backup = 1;
    QVERIFY(QDir(m_folder).mkdir("ADQ.TXT")); // a folder where the file should go
    startSim({reading("03150830", "6699"), reading("03150831", "15")});
    m_reader->SetReemplazar(true);
    // Still a success, because the rows are committed; the file that could not be moved is
    // reported through LastWarning instead of the return code.
    QCOMPARE(download(), ResultCode::Success);
    QVERIFY(!m_reader->LastWarning().isEmpty());
    QCOMPARE(rowCount(), 2);
    QCOMPARE(ReadFile(m_folder + "backup.txt").count('\n'), 2);
    // The finished lines wait under this name beside the target, and the journal counted below
    // records that the move is pending.
    QCOMPARE(ReadFile(m_folder + "ADQ.TXT.quento-nuevo").count('\n'), 2);
    QCOMPARE(QDir(m_folder).entryList({"*.jnl"}).size(), 1);
}

void TestClsReader::collectorWithoutReadingsWritesNothing()
{
    startSim({});
    QSignalSpy none(m_reader.get(), &ClsReader::NoHayLecturas);
    QCOMPARE(download(), qint16(0));
    // An empty collector is reported by this signal and not as an error, and the output file is
    // not even created.
    QCOMPARE(none.size(), 1);
    QVERIFY(!QFile::exists(m_folder + "ADQ.TXT"));
    QCOMPARE(rowCount(), 0);
}

void TestClsReader::linkDroppedMidwayStoresNothing()
{
    // The link drops after two of three readings. The two that arrived must not be stored either,
    // because a run counts only when it is complete.
    startSim({reading("03150830", "6699"), reading("03150831", "15"), reading("03150832", "16")}, 2);
    QSignalSpy failed(m_reader.get(), &ClsReader::ErrorDeDescarga);
    QCOMPARE(download(), ResultCode::Failure);
    QCOMPARE(failed.size(), 1);
    QVERIFY(!m_reader->LastError().isEmpty());
    QVERIFY(!QFile::exists(m_folder + "ADQ.TXT"));
    QCOMPARE(rowCount(), 0);
    QCOMPARE(m_sim->Colector().Lecturas().size(), 3); // the collector keeps them
    // No erase was sent, so the same readings can be fetched again.
    QCOMPARE(m_sim->Colector().Borrados(), 0);
}

void TestClsReader::missingFolderFailsAndSaysWhy()
{
    startSim({reading("03150830", "6699")});
    const qint16 rc = m_reader->BajarRegistros(m_folder + "no-existe" + QDir::separator(), "ADQ.TXT", 0, 1000);
    QCOMPARE(rc, ResultCode::Failure);
    // The message has to name the file that could not be written. The rows stay out of the
    // database too, so file and table agree.
    QVERIFY(m_reader->LastError().contains("ADQ.TXT"));
    QCOMPARE(rowCount(), 0);
}

void TestClsReader::refusedRowFailsTheDownload_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("among the first rows") << 1 << 1;
    // A server takes the rows several at a time: rows already sent go back too.
    QTest::newRow("after many rows") << ReadingStore::kRowsPerInsert + 100 << 50;
}

void TestClsReader::refusedRowFailsTheDownload()
{
    QFETCH(int, before);
    QFETCH(int, after);
    // Both branches refuse the row whose tag is 000F with the same text. PostgreSQL needs a
    // function for its trigger, while SQLite takes the RAISE in the trigger body.
    if (m_base.OnServer()) {
        m_db->Execute("CREATE FUNCTION refuse_reg() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.regnun='000F' "
                      "THEN RAISE EXCEPTION 'fila rechazada'; END IF; RETURN NEW; END $$;");
        m_db->Execute("CREATE TRIGGER refuse BEFORE INSERT ON reg FOR EACH ROW EXECUTE FUNCTION refuse_reg();");
    } else {
        m_db->Execute("CREATE TRIGGER refuse BEFORE INSERT ON reg WHEN NEW.regnun='000F' "
                      "BEGIN SELECT RAISE(ABORT, 'fila rechazada'); END;");
    }
    QList<LecturaSim> readings;
    // The filler tags start at 100 and 5000, so none of them is 15, the one tag the trigger
    // refuses.
    for (int i = 0; i < before; ++i) readings << reading("03150830", QByteArray::number(100 + i).constData());
    readings << reading("03150831", "15");
    for (int i = 0; i < after; ++i) readings << reading("03150832", QByteArray::number(5000 + i).constData());
    startSim(readings);
    QCOMPARE(download(), ResultCode::Failure);
    QVERIFY2(m_reader->LastError().contains("fila rechazada"), qPrintable(m_reader->LastError()));
    // All or nothing: the row stored before the refusal is rolled back and its line cut off.
    QCOMPARE(rowCount(), 0);
    QVERIFY(!QFile::exists(m_folder + "ADQ.TXT"));
    // After a rollback no journal may remain, or the next start would find unfinished work. The
    // pattern also catches names that continue after .jnl.
    QVERIFY(QDir(m_folder).entryList({"*.jnl*"}, QDir::Files).isEmpty());
    QCOMPARE(m_sim->Colector().Borrados(), 0);
}

void TestClsReader::reportFilters_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("novedad");
    QTest::addColumn<bool>("resaltar");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("times");
    QTest::newRow("all") << "" << false << false << "Todos"
                         << QStringList{"08:30", "08:31", "08:32", "09:00"};
    QTest::newRow("lower-case tag") << "1a2b" << false << false << "Todos" << QStringList{"08:30", "09:00"};
    QTest::newRow("tag without all its digits") << "A2B" << false << false << "Todos" << QStringList{};
    // Both filters together ask for both marks, so 08:31, which has only the novelty mark, drops
    // out. The next row asks for novelty alone and still accepts 08:30, which has both.
    QTest::newRow("both marks") << "" << true << true << "Todos" << QStringList{"08:30", "09:00"};
    QTest::newRow("novelty") << "" << true << false << "Todos" << QStringList{"08:30", "08:31", "09:00"};
    QTest::newRow("collector 2") << "" << false << false << "2" << QStringList{"09:00"};
    // If the id were pasted into the SQL text, this value would match every row. Finding none
    // shows that it is compared as a plain value.
    QTest::newRow("quote in the id is only data") << "" << false << false << "' OR '1'='1" << QStringList{};
}

void TestClsReader::reportFilters()
{
    QFETCH(QString, tag);
    QFETCH(bool, novedad);
    QFETCH(bool, resaltar);
    QFETCH(QString, id);
    QFETCH(QStringList, times);
    writeTagBase({TagRow{"1A2B", "ANA", "1", "X", "X", "1045"}, TagRow{"F", "LUIS", "0", "", "X", ""}});
    // The two downloads run once per engine; later rows start from a copy of what they left:
    // the file, or the server's rows.
    static QByteArray downloaded;
    // Static, because init and cleanup give every data row a new folder and database; these copies
    // are what survives between rows.
    static QList<QList<QByteArray>> serverRows;
    const QString dbPath = m_folder + "quento.qdf";
    if (m_base.OnServer() && !serverRows.isEmpty()) {
        // init has already created the empty table, so putting the rows back is all that is needed
        // on a server.
        copyRowsIn(serverRows);
    } else if (downloaded.isEmpty() || m_base.OnServer()) {
        startSim({reading("03150830", "6699"), reading("03150831", "15"), reading("03150832", "16")});
        QCOMPARE(download(), ResultCode::Success);
        // A second collector, id 2, at another address.
        OpcionesSim opts;
        opts.id = "2";
        Simulador second(opts);
        // A second loopback address, so both collectors can listen at once. Its reading on the
        // 16th comes last in the expected times.
        QVERIFY(second.EscucharTcp(0, QHostAddress("127.0.0.2")));
        second.CargarLecturas({reading("03160900", "6699")});
        m_engine->Select("2", 0, LinkSettings{LinkKind::Tcp, "COM1", "9600", "", 0, "127.0.0.2", 0, second.Puerto(), 5});
        QCOMPARE(download(), ResultCode::Success);
        if (m_base.OnServer()) {
            serverRows = copyRowsOut();
        } else {
            // The connection is closed while the file is read as bytes, then opened again for the
            // report below.
            m_db->Close();
            downloaded = ReadFile(dbPath);
            m_db->Open(dbPath);
        }
    } else {
        // init left an open, empty database at this path. It has to be closed before the saved
        // bytes replace it.
        m_db->Close();
        TestSupport::WriteFile(dbPath, downloaded);
        m_db->Open(dbPath);
    }

    ClsTarjetas tags;
    tags.Iniciar(m_folder + "quento.tar");
    tags.CargarTarjetas();
    ReportFilter f;
    f.Desde = QDate(2024, 3, 15);
    // Both ends count: the reading of the 16th at 09:00 belongs to the result.
    f.Hasta = QDate(2024, 3, 16);
    f.Tag = tag.toLatin1();
    f.Novedad = novedad;
    f.Resaltar = resaltar;
    f.Identificacion = id.toLatin1();
    const ReportRows got = m_reader->GetRecords(f, tags);
    QVERIFY2(got.Error.isEmpty(), qPrintable(got.Error));
    QStringList seen;
    for (const ReportRow& r : got.Rows) seen << QString::fromLatin1(r.Hora);
    QCOMPARE(seen, times);
    // Only the unfiltered row expects four times, so rows 0 to 2 are known here: tag 1A2B with
    // both marks, 000F with novelty alone, and 0010, which is not in the base and is shown plain.
    if (times.size() == 4) {
        const ReportRow& first = got.Rows[0];
        QCOMPARE(first.Fecha, QByteArray("15/03/2024"));
        QCOMPARE(first.Reloj, QByteArray("1"));
        QCOMPARE(first.Tag, QByteArray("1A2B"));
        QCOMPARE(first.Descripcion, QByteArray("ANA"));
        QVERIFY(first.Bold && first.Red);
        QVERIFY(got.Rows[1].Red && got.Rows[1].Bold);
        QVERIFY(!got.Rows[2].Red && !got.Rows[2].Bold);
    }
}

void TestClsReader::reportKeepsTheLast5001()
{
    // One transaction for all 6000 inserts avoids a commit for each of them.
    m_db->Execute("BEGIN");
    for (int i = 0; i < 6000; ++i) {
        // Minutes run through the day and start over after 1440 rows, so the times repeat. The
        // last row inserted, i = 5999, is 03:59 and not the latest time.
        const QByteArray fyh = "20240315" + QByteArray::number(i / 60 % 24).rightJustified(2, '0') +
                               QByteArray::number(i % 60).rightJustified(2, '0');
        const QByteArray hm = fyh.mid(8);
        // The key 7 used for scrambling is also written to regfl2, where the report looks for it.
        m_db->Execute(QStringLiteral("insert into reg values('%1','%2','%3','%4','%5','%6','0001','202403200000',0,7,7,'1','')")
                          .arg(QString::fromLatin1(fyh))
                          .arg(QString::fromLatin1(FGrales::ScrambleKeyed("20240315", 7)))
                          .arg(QString::fromLatin1(FGrales::ScrambleKeyed(hm, 7)))
                          .arg(QString::fromLatin1(FGrales::ScrambleKeyed("1", 7)))
                          .arg(QString::fromLatin1(FGrales::ScrambleKeyed("01", 7)))
                          .arg(QString::fromLatin1(FGrales::ScrambleKeyed("0001", 7))));
    }
    m_db->Execute("COMMIT");
    ClsTarjetas tags;
    ReportFilter f;
    f.Desde = f.Hasta = QDate(2024, 3, 15);
    const ReportRows got = m_reader->GetRecords(f, tags);
    QVERIFY(got.Error.isEmpty());
    QVERIFY(got.TooMany);
    QCOMPARE(got.Rows.size(), 5001);
    // 23:59 shows that the rows are ordered by time and not by insertion. Of the 6000 rows the 999
    // earliest are left out, and TooMany says so.
    QCOMPARE(got.Rows.last().Hora, QByteArray("23:59"));
}

void TestClsReader::reportReportsDamagedRows()
{
    // regfyh is in range, so the report picks the row up, but regfec holds ZZ instead of a
    // scrambled date. The report must return an error and no rows.
    m_db->Execute("insert into reg values('202403150830','ZZ','00','00','00','00','0001','202403200000',0,7,7,'1','')");
    ClsTarjetas tags;
    ReportFilter f;
    f.Desde = f.Hasta = QDate(2024, 3, 15);
    const ReportRows got = m_reader->GetRecords(f, tags);
    QVERIFY(!got.Error.isEmpty());
    QCOMPARE(got.Rows.size(), 0);
}

void TestClsReader::deleteRemovesWholeDays()
{
    // Readings sit on both edges of the 15th, 00:00 and 23:59, and at midnight on the days either
    // side.
    startSim({reading("03140000", "1"), reading("03150000", "2"), reading("03152359", "3"), reading("03160000", "4")});
    QCOMPARE(download(), ResultCode::Success);
    QCOMPARE(m_reader->Borrar(QDate(2024, 3, 15), QDate(2024, 3, 15)), 2);
    QCOMPARE(m_reader->Borrar(QDate(2024, 3, 15), QDate(2024, 3, 15)), 0);
    // A range with its ends reversed deletes nothing. Were the ends swapped, the rows of the 14th
    // and 16th would go and the count below would fail.
    QCOMPARE(m_reader->Borrar(QDate(2024, 3, 17), QDate(2024, 3, 13)), 0);
    QCOMPARE(rowCount(), 2);
}

void TestClsReader::duplicateCheckAcrossBatches()
{
    // More readings than a server takes in one statement or looks up in one query: the
    // check finds rows stored by an earlier download and rows this run stored a moment ago.
    m_cfg->EliminarDuplicados = 1;
    // The larger of the two batch limits plus 100, so both the inserts and the lookups need more
    // than one round.
    const int stored = qMax(ReadingStore::kRowsPerInsert, ReadingStore::kKeysPerLookup) + 100;
    QList<LecturaSim> first;
    for (int i = 0; i < stored; ++i) first << reading("03150830", QByteArray::number(i + 1).constData());
    startSim(first);
    QCOMPARE(download(), ResultCode::Success);
    QCOMPARE(rowCount(), stored);
    QCOMPARE(collectorFile().count("\r\n"), stored);

    // Again through another reader, so no raw reading repeats the one before it; 600 of them
    // new, each twice.
    QList<LecturaSim> second;
    for (int i = 0; i < stored; ++i) second << reading("03150830", QByteArray::number(i + 1).constData(), "02");
    for (int i = 0; i < 600; ++i) {
        const QByteArray tag = QByteArray::number(2000 + i);
        // Each pair differs only in the reader number, so the raw comparison lets both through and
        // the database check has to stop the second, whose twin was stored moments earlier in the
        // same run.
        second << reading("03160700", tag.constData()) << reading("03160700", tag.constData(), "02");
    }
    startSim(second);
    QCOMPARE(download(), ResultCode::Success);
    // Of stored + 1200 readings sent, the first part is already in the table and half of the rest
    // are twins, which leaves 600 new rows.
    QCOMPARE(rowCount(), stored + 600);
    QCOMPARE(collectorFile().count("\r\n"), stored + 600);
    auto st = m_db->Query("select count(*) as n from reg where regfyh='202403160700'");
    QCOMPARE(st->Step(), qint16(0));
    QCOMPARE(st->ColumnInt("n"), 600);
    // Ends this query before the reader runs its own lookups on the same connection.
    st->Close();
    // 2000 is hex 07D0. The collector id is part of the key, so the same moment and tag under id 2
    // is not a duplicate.
    QVERIFY(m_reader->existsInDatabase("202403160700", "07D0", "1"));
    QVERIFY(!m_reader->existsInDatabase("202403160700", "07D0", "2"));
}

QTEST_GUILESS_MAIN(TestClsReader)
#include "tst_clsreader.moc"

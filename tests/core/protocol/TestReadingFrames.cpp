/*
 * Runs one reading at a time through the whole download path, with a scripted collector in place
 * of a device. Each row gives a model, the frame the collector sends, the date of the download and
 * the record expected from it. The test fixes the clock, lets FakeLink pass whatever the engine
 * sends to the collector's script, and steps ClsKairon through opening, fetching and closing. The
 * clock matters because the frames carry no year.
 */
#include "ScriptSupport.h"
#include "ScriptedCollector.h"
#include "TestSupport.h"

#include <QTest>

#include <functional>

using TestSupport::FixedNow;
using TestSupport::Hex;

using namespace ScriptedCollector;

// Reading frames of both layouts to RawReadings: fields, validity, tag value and year.
class TestReadingFrames : public QObject
{
    Q_OBJECT

private slots:
    void rawReading_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QByteArray>("raw");

        const QDate june(2024, 6, 10);
        // The frame reads as reader 01, 0315, 0805, tag 0004711. The record is a flag (0 good, 1
        // in error), the date with its year, the time, 01, the reader in two digits, and the tag
        // without leading zeros.
        QTest::newRow("worked example") << 0 << FakeLink::Frame("01031508050004711") << june
                                        << QByteArray("020240315080501014711");
        // Month 07 is later than the current month 06, so the reading is put in 2023; a month
        // equal to or below the current one stays in this year.
        QTest::newRow("later month is last year") << 0 << FakeLink::Frame("02071508050004711") << june
                                                  << QByteArray("020230715080501024711");
        QTest::newRow("same month is this year") << 0 << FakeLink::Frame("02060108050004711") << june
                                                 << QByteArray("020240601080501024711");
        QTest::newRow("january reading read in january") << 0 << FakeLink::Frame("01013123590000001")
                                                         << QDate(2025, 1, 31) << QByteArray("020250131235901011");
        QTest::newRow("december reading read in january") << 0 << FakeLink::Frame("01123123590000001")
                                                          << QDate(2025, 1, 2) << QByteArray("020241231235901011");
        QTest::newRow("tag 0000042 is 42") << 0 << FakeLink::Frame("01031508050000042") << june
                                           << QByteArray("02024031508050101" "42");
        // Stripping zeros must leave one digit, or an all-zero tag would look like a missing one.
        QTest::newRow("all-zero tag is 0") << 0 << FakeLink::Frame("0103150805000") << june
                                           << QByteArray("02024031508050101" "0");
        // These 21 digits exceed a 64-bit integer, so the zeros have to be stripped without
        // converting the tag to such a number.
        QTest::newRow("long numeric tag keeps its digits") << 0 << FakeLink::Frame("0103150805000123456789012345678901")
                                                           << june << QByteArray("02024031508050101" "123456789012345678901");
        QTest::newRow("minute 75") << 0 << FakeLink::Frame("01031508750004711") << june
                                   << QByteArray("120240315087501014711");
        // The year rule runs even on an impossible month: 13 is above 6, hence 2023, while month
        // 00 below gets 2024. Both are flagged, with their digits kept as they came.
        QTest::newRow("month 13 counts as later") << 0 << FakeLink::Frame("01131508050004711") << june
                                                  << QByteArray("120231315080501014711");
        QTest::newRow("month 00") << 0 << FakeLink::Frame("01001508050004711") << june
                                  << QByteArray("120240015080501014711");
        QTest::newRow("day 32") << 0 << FakeLink::Frame("01033208050004711") << june
                                << QByteArray("120240332080501014711");
        QTest::newRow("hour 24") << 0 << FakeLink::Frame("01031524050004711") << june
                                 << QByteArray("120240315240501014711");
        // The leading zeros stay here, since only an all-digit tag is trimmed.
        QTest::newRow("non-numeric tag stays as received") << 0 << FakeLink::Frame("010315080500A4\xE9") << june
                                                           << QByteArray("1202403150805010100A4\xE9");
        QTest::newRow("signed tag is not numeric") << 0 << FakeLink::Frame("0103150805-42") << june
                                                   << QByteArray("12024031508050101-42");
        QTest::newRow("no tag") << 0 << FakeLink::Frame("0103150805") << june << QByteArray("12024031508050101");
        // The frame ends after the month, so six blanks stand in for day, hour and minute and the
        // fields behind them do not shift.
        QTest::newRow("short frame keeps the positions") << 0 << FakeLink::Frame("0103") << june
                                                         << QByteArray("1202403") + QByteArray(6, ' ') + "0101";
        // Reader digit 3 becomes 23 in the record. The second argument is the validity mark: with
        // 0, as in the next row, even a well-formed reading is flagged.
        QTest::newRow("model 6 reading") << 6 << M6Reading('3', '1', "03150805", "04711") << june
                                         << QByteArray("020240315080501234711");
        QTest::newRow("model 6 marked invalid") << 6 << M6Reading('1', '0', "03150805", "00042") << june
                                                << QByteArray("12024031508050121" "42");
        QTest::newRow("model 6 later month") << 6 << M6Reading('4', '1', "12312359", "00007") << june
                                             << QByteArray("02023123123590124" "7");
    }
    void rawReading()
    {
        QFETCH(int, model);
        QFETCH(QByteArray, frame);
        QFETCH(QDate, today);
        QFETCH(QByteArray, raw);
        // Must be in place before the download and last through it, as the year is worked out from
        // this date.
        FixedNow now(QDateTime(today, QTime(12, 0)));

        // Declared before the link, whose lambda holds it by reference, so it is destroyed after
        // the link.
        Collector c;
        c.model = model;
        c.announced = 1;
        c.readings = 1;
        c.reading = [&](int) { return frame; };
        FakeLink link;
        link.respond = [&](const QByteArray& s, int) { return c.Respond(s); };
        ClsKairon k(link);
        Select(k, qint16(model));
        QCOMPARE(k.Record_Process(1), 1);
        // A reading in error does not fail the download: it still counts in RegCount, and
        // RegCountErr counts it as well.
        QCOMPARE(k.Record_Process(2), int(ResultCode::Success));
        QCOMPARE(k.RegCount, 1);
        QCOMPARE(k.RegCountErr, raw.startsWith('1') ? 1 : 0);
        // Has to be read before step 3, which drops the records.
        QCOMPARE(k.Record_Get(0), raw);
        QCOMPARE(k.Record_Process(3), int(ResultCode::Success));
        QVERIFY(k.Record_Get(0).isEmpty());
        QCOMPARE(k.RegCount, 1); // kept until the next download opens
    }

};

QTEST_GUILESS_MAIN(TestReadingFrames)
#include "TestReadingFrames.moc"

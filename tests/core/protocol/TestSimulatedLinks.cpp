/*
 * Takes one session through its normal course for each pairing of three links and three frame
 * families, with no faults set. The order matters: the status and the download need the three
 * loaded readings, and the erase comes last because it removes them. The clock and tag settings in
 * between are checked on the collector itself.
 */
#include "SimSession.h"
#include "TestSupport.h"

#include <QTest>

using TestSupport::FixedNow;

// Each frame family over each kind of link against the simulated collector: status,
// a download, a clock setting, a tag suspension and the erase.
class TestSimulatedLinks : public QObject
{
    Q_OBJECT

private slots:
    void session_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<int>("model");
        const char* links[] = {"pty", "udp", "tcp"};
        for (int link = 0; link < 3; ++link) {
            QTest::addRow("%s, addressed", links[link]) << link << 0;
            QTest::addRow("%s, short header", links[link]) << link << 2;
            QTest::addRow("%s, length-prefixed", links[link]) << link << 6;
        }
    }
    void session()
    {
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        QFETCH(int, model);
        // Declared before the session, so it is destroyed after it and the time stays pinned for
        // the session's whole life.
        FixedNow now(QDateTime(QDate(2024, 3, 15), QTime(8, 5, 30)));

        OpcionesSim o;
        o.modelo = model;
        o.id = "5";
        SimSession s(o);
        s.sim.CargarLecturas({LecturaSim{"03150805", "01", "0004711"},
                              LecturaSim{"07041755", "02", "0000042"}, // a later month: last year
                              LecturaSim{"03157505", "03", "0000001"}}); // minute 75
        s.sim.Colector().FijarUltimoBorrado(QDateTime(QDate(2024, 2, 9), QTime(7, 4)));
        QVERIFY(s.Start(link));

        const QByteArray status = s.k.Status_Get();
        QCOMPARE(s.k.LastResult(), ResultCode::Success);
        QCOMPARE(status.size(), 36);
        // The collector's clock as month, day, hour and minute: 15 March, 08:05. Further on,
        // offset 29 holds the number of readings in five digits.
        QCOMPARE(status.mid(3, 8), QByteArray("03150805"));
        QCOMPARE(status.mid(29, 5), QByteArray("00003"));
        if (model != 6) {
            QCOMPARE(status.mid(15, 1), QByteArray("5"));
            QCOMPARE(status.mid(21, 8), QByteArray("02090704"));
        }

        int announced = 0;
        QCOMPARE(s.Download(&announced), int(ResultCode::Success));
        QCOMPARE(announced, 3);
        QCOMPARE(s.k.RegCount, 3);
        // The reading with minute 75 is counted as an error but is still one of the 3 records; its
        // first character is 1 instead of 0.
        QCOMPARE(s.k.RegCountErr, 1);
        const QByteArray reader = model == 6 ? "2" : "0";
        QCOMPARE(s.k.Record_Get(0), "0202403150805" "05" + reader + "14711");
        // July lies after the pinned March 2024, so the reading is dated 2023. The rest is 1755,
        // device 05, the reader, 2 from "02" and 42 from "0000042".
        QCOMPARE(s.k.Record_Get(1), "0202307041755" "05" + reader + "242");
        QCOMPARE(s.k.Record_Get(2).left(1), QByteArray("1"));
        s.k.Record_Process(3);

        QCOMPARE(s.k.SetDateTime("20240101", 2, "1230"), ResultCode::Success);
        QTRY_COMPARE(s.sim.Colector().Reloj(), QDateTime(QDate(2024, 1, 1), QTime(12, 30)));
        QCOMPARE(s.k.Card_Process(8, "12345"), ResultCode::Success);
        QTRY_VERIFY(s.sim.Colector().Suspendidas().contains("12345"));
        QCOMPARE(s.k.Record_Process(4), int(ResultCode::Success));
        QTRY_COMPARE(s.sim.Colector().Borrados(), 1);
        QVERIFY(s.sim.Colector().Lecturas().isEmpty());
        QCOMPARE(s.k.Status_Get().mid(29, 5), QByteArray("00000"));
    }
};

QTEST_GUILESS_MAIN(TestSimulatedLinks)
#include "TestSimulatedLinks.moc"

#include "SimSession.h"
#include "TestSupport.h"
#include "readings/SafeErase.h"

#include <QTest>

using TestSupport::FixedNow;

// Lines that are not faults, yet are no clean wire either, against the simulated collector
// on each carrier: a two-wire half-duplex line that sends everything back to the host ahead
// of the collector's answer, a collector whose ACK comes in one piece with a stray byte before
// it, and a model 6 whose LEN counts one or two bytes more than its frames have. Every
// command of the program works on them: status, download, clock, tags, erase, identification.
class TestSimulatedLines : public QObject
{
    Q_OBJECT

private slots:
    void everyCommand_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<bool>("strayByte");
        QTest::addColumn<int>("lenExtra");
        const char* links[] = {"pty", "udp", "tcp"};
        for (int link = 0; link < 3; ++link) {
            for (int model : {0, 2, 4, 6}) {
                QTest::addRow("%s, model %d, echo", links[link], model) << link << model << true << false << 0;
                if (model != 6) {
                    QTest::addRow("%s, model %d, stray byte then ACK", links[link], model)
                        << link << model << false << true << 0;
                    QTest::addRow("%s, model %d, echo and stray byte", links[link], model)
                        << link << model << true << true << 0;
                }
            }
            for (int extra : {1, 2}) {
                QTest::addRow("%s, model 6, LEN %d more", links[link], extra) << link << 6 << false << false << extra;
                QTest::addRow("%s, model 6, LEN %d more, echo", links[link], extra) << link << 6 << true << false << extra;
            }
        }
    }
    void everyCommand()
    {
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        QFETCH(int, model);
        QFETCH(bool, echo);
        QFETCH(bool, strayByte);
        QFETCH(int, lenExtra);
        FixedNow now(QDateTime(QDate(2024, 3, 15), QTime(8, 5, 30)));

        OpcionesSim o;
        o.modelo = model;
        o.id = "3"; // model 6's address 0x03 is an ETX-valued byte in every reply
        o.eco = echo;
        if (strayByte) o.ruidoAntesAck = QByteArray(1, '\0');
        o.largoExtra = lenExtra;
        SimSession s(o);
        s.sim.CargarLecturas({LecturaSim{"03150805", "01", "0004711"}, LecturaSim{"03150806", "02", "0000042"},
                              LecturaSim{"03157505", "03", "0000001"}}); // minute 75
        QVERIFY(s.Start(link));

        const QByteArray status = s.k.Status_Get();
        QCOMPARE(s.k.LastResult(), ResultCode::Success);
        QCOMPARE(status.size(), 36);
        QCOMPARE(status.mid(3, 8), QByteArray("03150805"));
        QCOMPARE(status.mid(29, 5), QByteArray("00003"));

        int announced = 0;
        QCOMPARE(s.Download(&announced), int(ResultCode::Success));
        QCOMPARE(announced, 3);
        QCOMPARE(s.k.RegCount, 3);
        QCOMPARE(s.k.RegCountErr, 1);
        const QByteArray reader = model == 6 ? "2" : "0";
        QCOMPARE(s.k.Record_Get(0), "0202403150805" "03" + reader + "14711");
        QCOMPARE(s.k.Record_Get(1), "0202403150806" "03" + reader + "242");
        s.k.Record_Process(3);

        QCOMPARE(s.k.SetDateTime("20240101", 2, "1230"), ResultCode::Success);
        QTRY_COMPARE(s.sim.Colector().Reloj(), QDateTime(QDate(2024, 1, 1), QTime(12, 30)));
        QCOMPARE(s.k.Card_Process(8, "12345"), ResultCode::Success);
        QTRY_VERIFY(s.sim.Colector().Suspendidas().contains("12345"));
        QCOMPARE(s.k.Card_Process(7, "12345"), ResultCode::Success);
        QTRY_VERIFY(!s.sim.Colector().Suspendidas().contains("12345"));
        QCOMPARE(s.k.Card_Process(8, "00777"), ResultCode::Success);
        QTRY_VERIFY(s.sim.Colector().Suspendidas().contains("00777"));
        QCOMPARE(s.k.SetLocked(2), ResultCode::Success);
        QTRY_VERIFY(s.sim.Colector().Suspendidas().isEmpty());

        const Outcome erased = SafeErase::Erase(s.k);
        QVERIFY2(erased.IsDone(), qPrintable(erased.Reason()));
        QCOMPARE(s.sim.Colector().Borrados(), 1);
        QVERIFY(s.sim.Colector().Lecturas().isEmpty());

        QCOMPARE(s.k.SetClockNumber("7"), ResultCode::Success);
        QTRY_COMPARE(s.sim.Colector().Id(), QByteArray("7"));
    }

    // The erase is judged by the count read again after it: none left, or fewer than just
    // before (a punch taken between the erase and the check stays, and the erase still counts
    // as done). An ACK for an erase that did not happen (here the collector's own; on a line
    // that babbles, any ACK in the noise) is told with the count the collector still has.
    void eraseIsJudgedByTheCount_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("punchedMeanwhile");
        QTest::addColumn<bool>("ignored");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("reason");
        QTest::newRow("emptied") << 3 << 0 << false << true << QString();
        QTest::newRow("a punch right after the erase") << 3 << 1 << false << true << QString();
        QTest::newRow("nothing held, nothing left") << 0 << 0 << false << true << QString();
        QTest::newRow("acknowledged, not carried out") << 3 << 0 << true << false
                                          << QStringLiteral("el adquisidor sigue con 3 lecturas tras la orden de borrar (tenía 3 lecturas)");
        QTest::newRow("acknowledged, not carried out, a punch meanwhile")
            << 1 << 1 << true << false
            << QStringLiteral("el adquisidor sigue con 2 lecturas tras la orden de borrar (tenía 1 lectura)");
    }
    void eraseIsJudgedByTheCount()
    {
        QFETCH(int, held);
        QFETCH(int, punchedMeanwhile);
        QFETCH(bool, ignored);
        QFETCH(bool, done);
        QFETCH(QString, reason);
        OpcionesSim o;
        if (ignored) o.sinEfecto = "2";
        SimSession s(o);
        s.sim.Generar(held);
        QObject::connect(&s.sim, &Simulador::comandoRecibido, &s.sim, [&](const QByteArray& command) {
            if (command != "2") return;
            for (int i = 0; i < punchedMeanwhile; ++i) s.sim.AgregarLectura(LecturaSim{"03150805", "01", "0000042"});
        });
        QVERIFY(s.Start(SimSession::Tcp));
        qint32 after = -2;
        const Outcome erased = SafeErase::Erase(s.k, &after);
        QCOMPARE(erased.IsDone(), done);
        QCOMPARE(erased.Reason(), reason);
        if (!done) QCOMPARE(erased.Code(), OutcomeCode::NotErased);
        QCOMPARE(after, qint32(s.sim.Colector().Lecturas().size()));
        QCOMPARE(after, ignored ? held + punchedMeanwhile : punchedMeanwhile);
    }
};

QTEST_GUILESS_MAIN(TestSimulatedLines)
#include "TestSimulatedLines.moc"

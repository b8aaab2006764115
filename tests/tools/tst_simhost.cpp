/*
 * Runs one complete collector session through ClsKairon against a Simulador in the same process,
 * once per combination of link, model and line disturbance. Each row selects the collector, reads
 * its status, downloads three readings, sets the clock, sends a card command and clears the store.
 * After the steps that change something, the simulator's collector is inspected directly, so both
 * the engine's return values and their effect are checked. The clear comes last because it empties
 * the readings the earlier steps need.
 */
#include "Simulador.h"
#include "TestSupport.h"
#include "protocol/ClsKairon.h"

#include <QTest>

// The program's own protocol engine against the simulator over each link kind: what a
// person sees when trying Quento with quento-sim instead of a collector.
class TestSimHost : public QObject
{
    Q_OBJECT

private slots:
    void sesion_data();
    void sesion();
};

void TestSimHost::sesion_data()
{
    // The number is cast to LinkKind in sesion, so it has to agree with the values of that
    // enumeration.
    QTest::addColumn<int>("enlace"); // 0 serial (pty), 1 UDP, 2 TCP
    QTest::addColumn<int>("modelo");
    QTest::addColumn<QString>("variante");
    QTest::addColumn<QByteArray>("id");

    QTest::newRow("tcp, modelo 0") << 2 << 0 << "" << QByteArray("7");
    QTest::newRow("udp, modelo 2, prefijo propio, tramas partidas") << 1 << 2 << "partir" << QByteArray("7");
    QTest::newRow("udp, modelo 6, datagramas juntos") << 1 << 6 << "juntar" << QByteArray("3");
    QTest::newRow("pty, modelo 4, basura antes del STX") << 0 << 4 << "basura" << QByteArray("7");
    QTest::newRow("pty, modelo 6") << 0 << 6 << "" << QByteArray("12");
    QTest::newRow("pty, modelo 1, pasarela") << 0 << 1 << "pasarela" << QByteArray("7");
    QTest::newRow("tcp, modelo 3, una trama corrupta") << 2 << 3 << "corromper" << QByteArray("7");
}

void TestSimHost::sesion()
{
    QFETCH(int, enlace);
    QFETCH(int, modelo);
    QFETCH(QString, variante);
    QFETCH(QByteArray, id);
    // The pinned date decides the year of the readings, which carry only month and day: March
    // falls in 2024, July in 2023.
    TestSupport::FixedNow ahora(QDateTime(QDate(2024, 3, 15), QTime(8, 5, 30)));

    OpcionesSim o;
    o.modelo = modelo;
    o.id = id;
    o.pasarela = variante == "pasarela";
    if (variante == "partir") {
        o.prefijoUdp = 0x7E;
        o.partirUdp = 5;
    }
    o.juntarUdp = variante == "juntar";
    // The length is given because the first byte is NUL, which would otherwise end the string at
    // once.
    if (variante == "basura") o.basura = QByteArray("\x00\xFFZ", 3);
    if (variante == "corromper") o.corromperTramas = {2}; // the reply to "B": NAK, then the sound resend
    Simulador sim(o);
    sim.CargarLecturas({LecturaSim{"03150805", "01", "0004711"}, LecturaSim{"13011200", "02", "0000042"},
                        LecturaSim{"07041755", "03", "0000042"}});
    sim.Colector().FijarUltimoBorrado(QDateTime(QDate(2024, 2, 9), QTime(7, 4)));

    quint16 puerto = 0;
    QString ruta;
    if (enlace == 0) {
        ruta = sim.AbrirPty();
        QVERIFY(!ruta.isEmpty());
    } else {
        QVERIFY(enlace == 1 ? sim.EscucharUdp(0) : sim.EscucharTcp(0));
        puerto = sim.Puerto();
    }

    ClsKairon k;
    // Whatever port number is asked for, the engine gets the pseudo-terminal's path, so COM1 below
    // is only a placeholder.
    k.SetPortResolver([ruta](int) { return ruta; });
    k.SetTimeOut(1);
    const QByteArray ip = enlace == 0 ? (o.pasarela ? "10.0.0.5" : "") : "127.0.0.1";
    // -100 is the result expected from each step that succeeds; Record_Process(1) instead returns
    // how many readings there are.
    QCOMPARE(k.Select(id, qint16(modelo), LinkSettings{LinkKind(enlace), "COM1", "9600", "", 1, ip, 0, puerto, 2}),
             qint16(-100));

    const QByteArray estado = k.Status_Get();
    QCOMPARE(estado.size(), 36);
    QCOMPARE(estado.mid(3, 8), QByteArray("03150805"));
    QCOMPARE(estado.mid(29, 5), QByteArray("00003"));
    // The id and the time of the last clear, 9 February 07:04, are looked up only for the other
    // models.
    if (modelo != 6) {
        QCOMPARE(estado.mid(15, 1), id);
        QCOMPARE(estado.mid(21, 8), QByteArray("02090704"));
    }
    if (o.pasarela) QCOMPARE(sim.Colector().Conexiones(), 1);
    if (enlace == 1 && variante == "partir")
        QCOMPARE(sim.UltimoPrefijoRecibido(), 0x7E); // the host took over the converter's prefix

    QCOMPARE(k.Record_Process(1), 3);
    // A step that fails leaves the test through QCOMPARE, so the loop does not go on after an
    // error.
    while (k.RegCount < 3)
        QCOMPARE(k.Record_Process(2), -100);
    const QByteArray lector = modelo == 6 ? "2" : "0";
    // Code 01 and card 0004711 become 1 and 4711: the engine drops the leading zeros.
    QCOMPARE(k.Record_Get(0), "02024031508050" + id + lector + "14711");
    QCOMPARE(k.Record_Get(1).left(1), QByteArray("1"));                // month 13
    QCOMPARE(k.Record_Get(2), "02023070417550" + id + lector + "342"); // a later month: last year
    QCOMPARE(k.RegCountErr, 1);
    k.Record_Process(3);

    QCOMPARE(k.SetDateTime("20240101", 2, "1230"), qint16(-100));
    QCOMPARE(sim.Colector().Reloj(), QDateTime(QDate(2024, 1, 1), QTime(12, 30)));
    QCOMPARE(k.Card_Process(8, "12345"), qint16(-100));
    // The command's result can reach the engine before the collector's list shows it, so the check
    // is repeated while events run.
    QTRY_VERIFY(sim.Colector().Suspendidas().contains("12345"));
    QCOMPARE(k.Record_Process(4), qint16(-100));
    QTRY_VERIFY(sim.Colector().Lecturas().isEmpty());
    QCOMPARE(sim.Colector().Borrados(), 1);
}

QTEST_GUILESS_MAIN(TestSimHost)
#include "tst_simhost.moc"

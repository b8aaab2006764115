/*
 * Tests the scrambling, the random key and the timed wait of FGrales. Scrambled text is upper-case
 * hex with two digits per byte, so the tests look at its form, turn it back with the same key, and
 * feed the unscramblers hex that cannot be read. The keyed and the fixed scramble are tested apart
 * and against each other. The tests share no state and can run in any order.
 */
#include "app/FGrales.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

class TestFGrales : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void scrambleKeyedIsHexOfTwiceTheLength_data();
    void scrambleKeyedIsHexOfTwiceTheLength();
    void everyByteAndKeyRoundTrips();
    void fixedScrambleRoundTripsAndDiffersFromKeyed();
    void unscrambleAcceptsLowerCase();
    void unscrambleReportsBrokenHex_data();
    void unscrambleReportsBrokenHex();
    void randomKeyStaysWithin1To254();
    void waitSecondsRunsTheEventLoopAndEndsOnTime();
};

void TestFGrales::scrambleKeyedIsHexOfTwiceTheLength_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("key");
    QTest::newRow("empty") << QByteArray() << 7;
    QTest::newRow("ascii") << QByteArray("ANA GOMEZ") << 1;
    // The length is given because the text holds a zero byte, where a plain C string would end.
    QTest::newRow("8-bit") << QByteArray("\xd1\xe1\xff\x00\x80", 5) << 254;
}

void TestFGrales::scrambleKeyedIsHexOfTwiceTheLength()
{
    QFETCH(QByteArray, text);
    QFETCH(int, key);
    const QByteArray s = FGrales::ScrambleKeyed(text, qint16(key));
    QCOMPARE(s.size(), text.size() * 2);
    for (char c : s) QVERIFY2((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'), s.constData());
}

void TestFGrales::everyByteAndKeyRoundTrips()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    for (int key = 1; key <= 254; ++key) {
        bool ok = false;
        QCOMPARE(FGrales::UnscrambleKeyed(FGrales::ScrambleKeyed(all, qint16(key)), qint16(key), &ok), all);
        QVERIFY(ok);
    }
    // A different key must not give the text back.
    QVERIFY(FGrales::UnscrambleKeyed(FGrales::ScrambleKeyed(all, 3), 4) != all);
}

void TestFGrales::fixedScrambleRoundTripsAndDiffersFromKeyed()
{
    const QByteArray text("admin\xf1", 6);
    QCOMPARE(FGrales::UnscrambleFixed(FGrales::ScrambleFixed(text)), text);
    QCOMPARE(FGrales::ScrambleFixed(text).size(), 12);
    // The two scrambles use different fixed bytes: no key makes them agree on every byte.
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    QVERIFY(FGrales::ScrambleFixed(all) != FGrales::ScrambleKeyed(all, 0));
}

void TestFGrales::unscrambleAcceptsLowerCase()
{
    const QByteArray s = FGrales::ScrambleKeyed("Quento 1A2B", 99);
    QCOMPARE(FGrales::UnscrambleKeyed(s.toLower(), 99), QByteArray("Quento 1A2B"));
}

void TestFGrales::unscrambleReportsBrokenHex_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("odd length") << QByteArray("4A4");
    // Even length, so only the G can get it refused; "4A 4" below likewise has four characters and
    // fails by its space.
    QTest::newRow("not hex") << QByteArray("4G");
    QTest::newRow("space") << QByteArray("4A 4");
}

void TestFGrales::unscrambleReportsBrokenHex()
{
    QFETCH(QByteArray, hex);
    // Starts true, and is set again before the second call, so an unscrambler that left it alone
    // would fail the test.
    bool ok = true;
    FGrales::UnscrambleKeyed(hex, 10, &ok);
    QVERIFY(!ok);
    ok = true;
    FGrales::UnscrambleFixed(hex, &ok);
    QVERIFY(!ok);
}

void TestFGrales::randomKeyStaysWithin1To254()
{
    bool seen1 = false, seen254 = false;
    // With keys spread evenly, one draw misses a given end of the range with a chance of 253 in
    // 254; over this many draws both ends are as good as certain to turn up.
    for (int i = 0; i < 200000; ++i) {
        const qint16 k = FGrales::RandomKey();
        QVERIFY(k >= 1 && k <= 254);
        seen1 |= k == 1;
        seen254 |= k == 254;
    }
    QVERIFY(seen1 && seen254);
}

void TestFGrales::waitSecondsRunsTheEventLoopAndEndsOnTime()
{
    bool fired = false;
    // Due after 50 ms, well inside the 300 ms wait; it can only fire if WaitSeconds lets the event
    // loop run.
    QTimer::singleShot(50, this, [&] { fired = true; });
    QElapsedTimer t;
    t.start();
    FGrales::WaitSeconds(0.3);
    const qint64 ms = t.elapsed();
    QVERIFY(fired);
    QVERIFY2(ms >= 300, QByteArray::number(ms).constData());
}

QTEST_GUILESS_MAIN(TestFGrales)
#include "tst_fgrales.moc"

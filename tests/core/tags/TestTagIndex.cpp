/*
 * Checks the index that maps a tag number, held as a double, to a qsizetype, with -1 as the answer
 * for a key that is not there.
 */
#include "tags/TagIndex.h"

#include <QtTest>

#include <cmath>

class TestTagIndex : public QObject
{
    Q_OBJECT

private slots:
    void emptyFindsNothing();
    void growsPastItsReserve();
    void firstInsertWins();
    void keysDifferingInLowBits();
};

void TestTagIndex::emptyFindsNothing()
{
    TagIndex index;
    QCOMPARE(index.Find(1.0), qsizetype(-1));
    index.Reserve(10);
    QCOMPARE(index.Find(1.0), qsizetype(-1));
    index.Clear();
    QCOMPARE(index.Find(1.0), qsizetype(-1));
}

void TestTagIndex::growsPastItsReserve()
{
    TagIndex index;
    // Nothing is reserved, so the index must grow while it fills. Keys are multiples of 3, so key
    // + 1 is absent.
    for (int i = 1; i <= 5000; ++i) index.Insert(double(i) * 3, i);
    for (int i = 1; i <= 5000; ++i) {
        QCOMPARE(index.Find(double(i) * 3), qsizetype(i));
        QCOMPARE(index.Find(double(i) * 3 + 1), qsizetype(-1));
    }
}

void TestTagIndex::firstInsertWins()
{
    TagIndex index;
    index.Reserve(4);
    index.Insert(42, 0);
    index.Insert(42, 7);
    // The second insert of 42 must leave 0 in place. The sign and the fraction belong to the key.
    index.Insert(-42, 3);
    index.Insert(0.5, 4);
    QCOMPARE(index.Find(42), qsizetype(0));
    QCOMPARE(index.Find(-42), qsizetype(3));
    QCOMPARE(index.Find(0.5), qsizetype(4));
    QCOMPARE(index.Find(0.25), qsizetype(-1));
}

// Whole numbers differ only in a few high mantissa bits; they must still spread and be told apart.
void TestTagIndex::keysDifferingInLowBits()
{
    TagIndex index;
    index.Reserve(1024);
    const double base = 2147483647.0;
    for (int i = 0; i < 1024; ++i) index.Insert(base - i, i);
    for (int i = 0; i < 1024; ++i) QCOMPARE(index.Find(base - i), qsizetype(i));
    // The nearest double below base, 2^-22 away: an index that rounded its keys would find it.
    QCOMPARE(index.Find(std::nextafter(base, 0.0)), qsizetype(-1));
}

QTEST_GUILESS_MAIN(TestTagIndex)
#include "TestTagIndex.moc"

/*
 * Tests two small rules of Release: whether a month and a day given as text make a real date, and
 * how the start-up folder is written. A month and day carry no year, so the year comes from
 * today's date, and the test fixes the clock for each row.
 */
#include "app/Release.h"

#include "TestSupport.h"

#include <QDir>
#include <QTest>

class TestRelease : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isValidMonthDay_data();
    void isValidMonthDay();
    void startFolderEndsWithOneSeparator_data();
    void startFolderEndsWithOneSeparator();
};

void TestRelease::isValidMonthDay_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QByteArray>("month");
    QTest::addColumn<QByteArray>("day");
    QTest::addColumn<bool>("valid");
    const QDate mar15(2023, 3, 15);
    // December lies after March, so the date is taken as 25 December 2022.
    QTest::newRow("later month belongs to last year") << mar15 << QByteArray("12") << QByteArray("25") << true;
    // February is already past in March 2023, so the year is 2023, which has no 29 February. Two
    // rows down, in January 2025, February is still to come, so the year is 2024 and the day
    // exists.
    QTest::newRow("29 Feb in a common year") << mar15 << QByteArray("02") << QByteArray("29") << false;
    QTest::newRow("29 Feb in a leap year") << QDate(2024, 3, 1) << QByteArray("02") << QByteArray("29") << true;
    QTest::newRow("29 Feb of last year, leap") << QDate(2025, 1, 10) << QByteArray("02") << QByteArray("29") << true;
    QTest::newRow("month 13") << mar15 << QByteArray("13") << QByteArray("01") << false;
    QTest::newRow("month 0") << mar15 << QByteArray("00") << QByteArray("10") << false;
    QTest::newRow("letters") << mar15 << QByteArray("ab") << QByteArray("01") << false;
    QTest::newRow("empty day") << mar15 << QByteArray("03") << QByteArray() << false;
    QTest::newRow("31 March") << mar15 << QByteArray("03") << QByteArray("31") << true;
    QTest::newRow("31 April") << mar15 << QByteArray("04") << QByteArray("31") << false;
    QTest::newRow("day 32") << mar15 << QByteArray("01") << QByteArray("32") << false;
    QTest::newRow("signed") << mar15 << QByteArray("-1") << QByteArray("01") << false;
}

void TestRelease::isValidMonthDay()
{
    QFETCH(QDate, today);
    QFETCH(QByteArray, month);
    QFETCH(QByteArray, day);
    QFETCH(bool, valid);
    // Needs a name: an unnamed object would be gone at the end of the statement, before the call
    // that depends on the date.
    TestSupport::FixedNow now(QDateTime(today, QTime(10, 0)));
    QCOMPARE(Release::IsValidMonthDay(month, day), valid);
}

void TestRelease::startFolderEndsWithOneSeparator_data()
{
    const QString sep = QDir::separator();
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << QStringLiteral("/srv/quento") << QStringLiteral("/srv/quento").replace('/', sep) + sep;
    QTest::newRow("already ends") << QStringLiteral("/srv/quento/") << QStringLiteral("/srv/quento/").replace('/', sep);
    // Spaces at both ends go before the separator is added: "  /srv/q  " gives /srv/q/ where the
    // separator is a slash.
    QTest::newRow("spaces") << QStringLiteral("  /srv/q  ") << QStringLiteral("/srv/q").replace('/', sep) + sep;
}

void TestRelease::startFolderEndsWithOneSeparator()
{
    QFETCH(QString, dir);
    QFETCH(QString, folder);
    QCOMPARE(Release::MakeStartFolder(dir), folder);
}

QTEST_GUILESS_MAIN(TestRelease)
#include "tst_release.moc"

/*
 * Feeds the same values to WebhookBody and to Qt's JSON classes and compares the resulting bytes.
 * Each row supplies one text and one byte string, which are placed in several fields of a
 * three-entry batch, so every escaping rule is met in more than one position. QJsonObject keeps
 * its keys sorted, so the order of the insert() calls here doesn't matter, but WebhookBody has to
 * write its keys in that sorted order, with "lecturas" before "lote".
 */
#include "app/Ansi.h"
#include "delivery/WebhookBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// A webhook batch's body, written as it goes, is byte for byte what QJsonDocument writes for it.
class TestDeliveryBody : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsQJsonDocument_data();
    void sameBytesAsQJsonDocument();
};

void TestDeliveryBody::sameBytesAsQJsonDocument_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("ascii"); // the id and the moment
    // A null QString must come out as an empty JSON string, not as null.
    QTest::newRow("vacío") << QString() << QByteArray();
    QTest::newRow("común") << "PEREZ JUAN" << QByteArray("202612170810-1-04D2");
    QTest::newRow("comillas y barra") << R"(dijo "hola" \ adiós)" << QByteArray(R"(a"b\c)");
    QByteArray controls;
    // Starts at 1, so NUL is not covered. DEL is added after the loop because JSON, unlike for the
    // characters below 0x20, doesn't require it to be escaped.
    for (char c = 1; c < 0x20; ++c) controls += c;
    controls += '\x7f';
    QTest::newRow("de control") << QString::fromLatin1(controls) << controls;
    QByteArray high;
    // Counts in an int because a signed char can't hold 0x80 to 0xFF.
    for (int c = 0x80; c <= 0xFF; ++c) high += char(c);
    QTest::newRow("Windows-1252") << Ansi::ToUnicode(high) << QByteArray("2026-12-17T08:10:00");
    // The emoji is two UTF-16 units in the QString but must be written as a single four-byte UTF-8
    // sequence.
    QTest::newRow("fuera del plano básico") << QString::fromUtf8("ÑANDÚ \xF0\x9F\x98\x80 €") << QByteArray("x");
}

void TestDeliveryBody::sameBytesAsQJsonDocument()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, ascii);
    const QByteArray key = "0b5c8c1e-2d6a-4f0e-9c43-5d0a8f3e7b11";
    WebhookBody body(key, 3);
    QJsonArray list;
    // Three entries give a first, a middle and a last one, which is where a misplaced comma would
    // show. Only the middle tag takes the row's text, and only the last entry is not valid.
    for (int i = 0; i < 3; ++i) {
        const QString tag = i == 1 ? text : QStringLiteral("04D2");
        const bool valid = i != 2;
        body.Add(ascii, tag, text, text, ascii, text, valid);
        QJsonObject o;
        o.insert(QStringLiteral("id"), QString::fromLatin1(ascii));
        o.insert(QStringLiteral("tag"), tag);
        o.insert(QStringLiteral("legajo"), text);
        o.insert(QStringLiteral("descripcion"), text);
        o.insert(QStringLiteral("momento"), QString::fromLatin1(ascii));
        o.insert(QStringLiteral("adquisidor"), text);
        o.insert(QStringLiteral("valida"), valid);
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("lote"), QString::fromLatin1(key));
    root.insert(QStringLiteral("lecturas"), list);
    const QByteArray written = body.Take();
    QCOMPARE(written, QJsonDocument(root).toJson(QJsonDocument::Compact));
    QVERIFY(!QJsonDocument::fromJson(written).isNull());

    // The probe's empty batch too.
    QJsonObject empty;
    empty.insert(QStringLiteral("lote"), QString::fromLatin1(key));
    empty.insert(QStringLiteral("lecturas"), QJsonArray());
    QCOMPARE(WebhookBody(key).Take(), QJsonDocument(empty).toJson(QJsonDocument::Compact));
}

QTEST_GUILESS_MAIN(TestDeliveryBody)
#include "tst_deliverybody.moc"

/*
 * Runs one hand-built result through the JSON, text and CSV writers of HoursExport and compares
 * the bytes. Sample() builds a fresh result on each call, so the tests share no state. The data
 * table gives each form a number and its fixed bytes, and the test picks the writer by that
 * number: 0 JSON, 1 text, 2 CSV. Each form is taken three ways, returned whole, collected through
 * a sink and saved to disk. A second test gives the writers a sink that refuses at once.
 */
#include "hours/HoursExport.h"
#include "hours/WorkedHours.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The hours' files are written a person at a time: the pieces must make, byte for byte, the
// listing as it was written whole, in every form.
class TestHoursExport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test feeds a test from the slot of the same name ending in _data, so the two must be
    // renamed together.
    void streamedFormsAreTheWholeListing_data();
    void streamedFormsAreTheWholeListing();
    void refusedPieceStopsTheWriting();
};

namespace {

// Times are minutes counted from 00:00 of the day, and a negative exit leaves Salida at -1, a pair
// without exit. The minutes worked are stored as given, not derived from the two times.
WorkedPair pair(const QDate& day, int from, int to, int minutes)
{
    WorkedPair p;
    p.Entrada = HoursMinute::Of(day, from);
    p.Salida = to < 0 ? -1 : HoursMinute::Of(day, to);
    p.Minutos = minutes;
    return p;
}

// Three people: a legajo with a Windows-1252 description and a separator in it, a night shift
// and a day without exit; a tag with a damaged day; a person without days.
HoursResult Sample()
{
    const QDate d1(2026, 3, 2), d2(2026, 3, 3);
    HoursResult r;
    PersonHours a;
    a.Persona = "0042";
    a.PorLegajo = true;
    // The literal is cut after \xf1 because a hex escape takes in every hex digit that follows,
    // and the next letter, a, is one.
    a.Descripcion = "Pe\xf1" "a, \"Jos\xe9\"";
    WorkedDay a1;
    a1.Dia = d1;
    // 13:00 to 17:29 spans 269 minutes but 270 is stored: the day's 510 is 240 + 270, while a sum
    // taken from the times would be 509.
    a1.Pares = {pair(d1, 8 * 60, 12 * 60, 240), pair(d1, 13 * 60, 17 * 60 + 29, 270)};
    a1.Minutos = 510;
    WorkedDay a2;
    a2.Dia = d2;
    a2.Pares = {pair(d2, 22 * 60, 24 * 60 + 6 * 60, 480), pair(d2, 23 * 60 + 59, -1, 0)};
    // The exit is set again as 06:00 of the next day, so the sample does not depend on what Of
    // makes of minute 1800 of d2.
    a2.Pares[0].Salida = HoursMinute::Of(d2.addDays(1), 6 * 60);
    a2.Minutos = 480;
    a.Dias = {a1, a2};
    a.Minutos = 990;
    PersonHours b;
    b.Persona = "00AB";
    WorkedDay b1;
    b1.Dia = d2;
    b1.Pares = {pair(d2, 9 * 60, 9 * 60 + 1, 0)};
    b1.Danada = true;
    b.Dias = {b1};
    PersonHours c;
    c.Persona = "7";
    c.PorLegajo = true;
    c.Descripcion = "Sin d\xed" "as";
    r.Personas = {a, b, c};
    r.Invalidas = 12;
    r.Danadas = 3;
    return r;
}

} // namespace

void TestHoursExport::streamedFormsAreTheWholeListing_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QByteArray>("expected");
    // The listing as the whole-file writer made it before the listing was streamed.
    QTest::newRow("json") << 0 << QByteArray::fromBase64("eyJwZXJzb25hcyI6W3sicGVyc29uYSI6IjAwNDIiLCJkZXNjcmlwY2lvbiI6IlBlw7FhLCBcIkpvc8OpXCIiLCJtaW51dG9z"
                                                    "Ijo5OTAsImRpYXMiOlt7ImRpYSI6IjIwMjYtMDMtMDIiLCJwYXJlcyI6W1siMDg6MDAiLCIxMjowMCJdLFsiMTM6MDAiLCIx"
                                                    "NzoyOSJdXSwibWludXRvcyI6NTEwLCJvYnNlcnZhY2lvbiI6IiJ9LHsiZGlhIjoiMjAyNi0wMy0wMyIsInBhcmVzIjpbWyIy"
                                                    "MjowMCIsIjA2OjAwIl0sWyIyMzo1OSIsbnVsbF1dLCJtaW51dG9zIjo0ODAsIm9ic2VydmFjaW9uIjoiZmFsdGEgc2FsaWRh"
                                                    "In1dfSx7InBlcnNvbmEiOiIwMEFCIiwiZGVzY3JpcGNpb24iOiIiLCJtaW51dG9zIjowLCJkaWFzIjpbeyJkaWEiOiIyMDI2"
                                                    "LTAzLTAzIiwicGFyZXMiOltbIjA5OjAwIiwiMDk6MDEiXV0sIm1pbnV0b3MiOjAsIm9ic2VydmFjaW9uIjoibGVjdHVyYSBk"
                                                    "YcOxYWRhIn1dfSx7InBlcnNvbmEiOiI3IiwiZGVzY3JpcGNpb24iOiJTaW4gZMOtYXMiLCJtaW51dG9zIjowLCJkaWFzIjpb"
                                                    "XX1dLCJpbnZhbGlkYXMiOjEyfQ==");
    QTest::newRow("text") << 1 << QByteArray::fromBase64("UGVyc29uYSAwMDQyIC0gUGXxYSwgIkpvc+kiDQogIDAyLzAzLzIwMjYgICAgIDg6MzAgIDA4OjAwLTEyOjAwIDEzOjAwLTE3"
                                                    "OjI5DQogIDAzLzAzLzIwMjYgICAgIDg6MDAgIDIyOjAwLTA2OjAwIDIzOjU5LSAgKGZhbHRhIHNhbGlkYSkNCiAgVG90YWwg"
                                                    "MTY6MzANClBlcnNvbmEgMDBBQg0KICAwMy8wMy8yMDI2ICAgICAwOjAwICAwOTowMC0wOTowMSAgKGxlY3R1cmEgZGHxYWRh"
                                                    "KQ0KICBUb3RhbCAwOjAwDQpQZXJzb25hIDcgLSBTaW4gZO1hcw0KICBUb3RhbCAwOjAwDQpMZWN0dXJhcyBpbnbhbGlkYXM6"
                                                    "IDEyDQpMZWN0dXJhcyBkYfFhZGFzOiAzDQo=");
    QTest::newRow("csv") << 2 << QByteArray::fromBase64("77u/UGVyc29uYTtEZXNjcmlwY2nDs247RMOtYTtFbnRyYWRhO1NhbGlkYTtQYXJlcztNaW51dG9zO0hvcmFzO09ic2VydmFj"
                                                    "acOzbg0KMDA0MjsiUGXDsWEsICIiSm9zw6kiIiI7MjAyNi0wMy0wMjswODowMDsxNzoyOTswODowMC0xMjowMCAxMzowMC0x"
                                                    "NzoyOTs1MTA7ODozMDsNCjAwNDI7IlBlw7FhLCAiIkpvc8OpIiIiOzIwMjYtMDMtMDM7MjI6MDA7MDY6MDA7MjI6MDAtMDY6"
                                                    "MDAgMjM6NTktOzQ4MDs4OjAwO2ZhbHRhIHNhbGlkYQ0KMDBBQjs7MjAyNi0wMy0wMzswOTowMDswOTowMTswOTowMC0wOTow"
                                                    "MTswOzA6MDA7bGVjdHVyYSBkYcOxYWRhDQo=");
}

void TestHoursExport::streamedFormsAreTheWholeListing()
{
    QFETCH(int, form);
    QFETCH(QByteArray, expected);
    const HoursResult r = Sample();
    const QByteArray pattern = "dd/MM/yyyy";
    const QByteArray whole = form == 0 ? HoursExport::Json(r) : form == 1 ? HoursExport::Text(r, pattern)
                                                                          : HoursExport::Csv(r, ';');
    QCOMPARE(whole, expected);

    QList<QByteArray> pieces;
    // The sink keeps each piece apart, so that their number can be checked as well as their joined
    // bytes; true tells the writer to go on.
    const HoursExport::Sink sink = [&](const QByteArray& piece) {
        pieces << piece;
        return true;
    };
    QVERIFY(form == 0 ? HoursExport::WriteJson(r, sink) : form == 1 ? HoursExport::WriteText(r, pattern, sink)
                                                                    : HoursExport::WriteCsv(r, ';', sink));
    QCOMPARE(pieces.join(), expected);
    // The joined bytes would also match if the whole listing came as one piece; with three people
    // in the sample, fewer than three pieces means it was not split by person.
    QVERIFY2(pieces.size() >= 3, "a piece per person at least");

    // The saved file: the same bytes (the JSON with a line end).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("horas"));
    const HoursExport::Format format = form == 0 ? HoursExport::Format::Json
                                       : form == 1 ? HoursExport::Format::Text
                                                   : HoursExport::Format::Csv;
    QString error;
    QVERIFY2(HoursExport::Save(path, r, format, pattern, ';', &error), qPrintable(error));
    QFile saved(path);
    // Opened without the Text flag, so line ends are compared exactly as they are on disk.
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), form == 0 ? expected + '\n' : expected);
}

void TestHoursExport::refusedPieceStopsTheWriting()
{
    int calls = 0;
    // Counts the calls and refuses each one, so a writer that went on after a refusal would show
    // up in the count.
    const HoursExport::Sink refuse = [&](const QByteArray&) {
        ++calls;
        return false;
    };
    const HoursResult r = Sample();
    QVERIFY(!HoursExport::WriteJson(r, refuse));
    QVERIFY(!HoursExport::WriteText(r, "dd/MM/yyyy", refuse));
    QVERIFY(!HoursExport::WriteCsv(r, ';', refuse));
    // One call for each of the three writers: each must stop at its first refused piece.
    QCOMPARE(calls, 3);
}

QTEST_GUILESS_MAIN(TestHoursExport)
#include "tst_hoursexport.moc"

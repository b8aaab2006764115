/*
 * Checks the tool's JSON output by running the same command in its text and JSON forms and
 * rebuilding the text line from the JSON fields. initTestCase() prepares one folder with a
 * collector, a user, a destination and three readings, which most tests reach through m_cli. Tests
 * that need an empty folder or an exact set of collectors start their own runner. The status test
 * also talks over TCP to a simulated collector living in the test process.
 */
#include "CliRunner.h"
#include "Simulador.h"
#include "StoredReading.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

using namespace CliDates;

// quento-cli's --json outputs: each one a single JSON document that any parser reads, saying
// what the same command's text listing says, field for field; an empty listing is still a
// document; the users' listing holds no secret.
class TestCliJson : public QObject
{
    Q_OBJECT

private slots:
    // Everything the shared folder needs is added here, before the other slots run; a step that
    // fails shows the tool's own error text.
    void initTestCase();
    void listingMatchesText_data();
    void listingMatchesText();
    void emptyListings_data();
    void emptyListings();
    void usersHoldNoSecret();
    void collectorStatus();
    void jsonRefusedWhereItDoesNotApply_data();
    void jsonRefusedWhereItDoesNotApply();

private:
    std::unique_ptr<CliRunner> m_cli;
};

namespace {

// The day of the three readings below; the report's period starts and ends on it.
const QString kDay = QStringLiteral("2024-03-01");

// The document on standard output, or a failure that shows what came out.
QJsonObject parse(const CliResult& r)
{
    // On bad output the raw streams are logged and an empty object is returned, so the caller's
    // next comparison fails instead of reading nonsense.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.Out, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning().noquote() << "not a JSON object:" << error.errorString() << r.Out << r.Err;
        return {};
    }
    return doc.object();
}

QString text(const QJsonValue& v)
{
    // Puts a JSON value in the text listing's form: true becomes "sí", 7001 becomes "7001". A null
    // or missing value gives an empty cell.
    if (v.isBool()) return v.toBool() ? QStringLiteral("sí") : QStringLiteral("no");
    if (v.isDouble()) return QString::number(v.toInteger());
    return v.toString();
}

// A JSON item as the text listing's line: the named fields, in order, between tabs.
QString asLine(const QJsonObject& item, const QStringList& fields)
{
    // The order has to come from the caller, because QJsonObject keeps its keys sorted by name and
    // not in the order of the columns.
    QStringList cells;
    for (const QString& f : fields) cells << text(item.value(f));
    return cells.join(QLatin1Char('\t'));
}

} // namespace

void TestCliJson::initTestCase()
{
    m_cli = std::make_unique<CliRunner>();
    QVERIFY(m_cli->Ready());
    // The accented description makes the comparison cover the encoding of both forms as well.
    CliResult r = m_cli->Admin({"adquisidor", "agregar", "--id", "7", "--modelo", "2", "--enlace", "tcp", "--ip",
                                "10.0.0.5", "--puerto-remoto", "7001", "--descripcion", QStringLiteral("Portón Ñandú")});
    QVERIFY2(r.Code == 0, r.Err.constData());
    // The password is given twice, one line each; usersHoldNoSecret() later looks for this same
    // text in the listing.
    r = m_cli->Admin({"usuario", "agregar", "ana", "--nivel", "1"}, "clave-de-ana\nclave-de-ana\n");
    QVERIFY2(r.Code == 0, r.Err.constData());
    r = m_cli->Admin({"destinos", "agregar", "--nombre", "nomina", "--tipo", "carpeta", "--carpeta", m_cli->Path("csv")});
    QVERIFY2(r.Code == 0, r.Err.constData());
    QVERIFY(m_cli->ExecuteOutside(StoredReading{"202403010700", "1A2B", "1", 21, "GOMEZ ANA"}.Sql()));
    QVERIFY(m_cli->ExecuteOutside(StoredReading{"202403011200", "000F", "7", 20}.Sql()));
    QVERIFY(m_cli->ExecuteOutside(StoredReading{"202403011805", "1A2B", "1"}.Sql()));
}

void TestCliJson::listingMatchesText_data()
{
    // The audit has no row in this table: running a listing adds a line to the trail, so two runs
    // in a row never show the same one.
    QTest::addColumn<QStringList>("textArgs");
    QTest::addColumn<QStringList>("jsonArgs");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<int>("header"); // text lines before the first item

    // The field names stand in the order of the text columns; moving a column in the listing means
    // moving its name here.
    QTest::newRow("adquisidores") << QStringList{"adquisidores"} << QStringList{"adquisidores", "--json"}
                                  << "adquisidores"
                                  << QStringList{"posicion", "identificacion", "modelo", "puerto", "velocidad",
                                                 "enlace", "direccion", "puerto_local", "puerto_remoto", "archivo",
                                                 "directorio", "descripcion"}
                                  << 0;
    // The text shows the level by name, so the numeric "nivel" of the JSON is left out here and
    // checked in usersHoldNoSecret().
    QTest::newRow("usuarios") << QStringList{"usuarios"} << QStringList{"usuarios", "--json"} << "usuarios"
                              << QStringList{"nombre", "nivel_nombre"} << 0;
    QTest::newRow("destinos listar") << QStringList{"destinos", "listar"} << QStringList{"destinos", "listar", "--json"}
                                     << "destinos"
                                     << QStringList{"nombre", "tipo", "activo", "destino", "credencial", "pendientes",
                                                    "apartadas"}
                                     << 0;
    // The report's JSON holds the spreadsheet's columns.
    const QStringList period{"informe", "--desde", kDay, "--hasta", kDay};
    // The tab separator gives the CSV the same cell division that asLine() produces, and its
    // heading line is why header is 1.
    QTest::newRow("informe") << (period + QStringList{"--formato", "csv", "--separador", "tab"})
                             << (period + QStringList{"--json"}) << "lecturas"
                             << QStringList{"fecha", "hora", "adquisidor", "tag", "legajo", "descripcion", "marca"} << 1;
}

void TestCliJson::listingMatchesText()
{
    QFETCH(QStringList, textArgs);
    QFETCH(QStringList, jsonArgs);
    QFETCH(QString, list);
    QFETCH(QStringList, fields);
    QFETCH(int, header);

    const CliResult plain = m_cli->Admin(textArgs);
    QVERIFY2(plain.Code == 0, plain.Err.constData());
    const CliResult json = m_cli->Admin(jsonArgs);
    QVERIFY2(json.Code == 0, json.Err.constData());
    const QJsonArray items = parse(json).value(list).toArray();
    // Drops the heading, so that line i and item i are the same record.
    QList<QByteArray> lines = plain.Lines().mid(header);
    // Without this, a listing that is empty in both forms would pass with nothing compared.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(items.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(asLine(items[i].toObject(), fields), QString::fromUtf8(lines[i]));
}

void TestCliJson::emptyListings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("list");
    // With --json an empty period is a success with an empty array, unlike the saved report, which
    // ends with code 4.
    QTest::newRow("informe") << QStringList{"informe", "--desde", "2020-01-01", "--hasta", "2020-01-31", "--json"}
                             << "lecturas";
    QTest::newRow("destinos") << QStringList{"destinos", "listar", "--json"} << "destinos";
    // The trail of a fresh folder starts today, so a month of 2020 has no lines.
    QTest::newRow("auditoria") << QStringList{"auditoria", "--desde", "2020-01-01", "--hasta", "2020-01-31", "--json"}
                               << "auditoria";
}

void TestCliJson::emptyListings()
{
    QFETCH(QStringList, args);
    QFETCH(QString, list);
    // A folder of its own, since the shared one already holds a destination and readings.
    CliRunner fresh;
    QVERIFY(fresh.Ready());
    const CliResult r = fresh.Admin(args);
    QVERIFY2(r.Code == 0, r.Err.constData());
    const QJsonObject doc = parse(r);
    // Checked before the size because toArray() on a missing key also gives an empty array.
    QVERIFY(doc.value(list).isArray());
    QCOMPARE(doc.value(list).toArray().size(), 0);
}

void TestCliJson::usersHoldNoSecret()
{
    const CliResult r = m_cli->Admin({"usuarios", "--json"});
    QCOMPARE(r.Code, 0);
    // "argon2" is the name that hashes of that password scheme carry, so its absence shows that no
    // stored hash is listed.
    QVERIFY(!r.Out.contains("argon2"));
    QVERIFY(!r.Out.contains("clave-de-ana"));
    const QJsonArray users = parse(r).value(QStringLiteral("usuarios")).toArray();
    QCOMPARE(users.size(), 2);
    // keys() comes back sorted by name, so comparing the whole list also catches an additional
    // field.
    for (const QJsonValue& u : users)
        QCOMPARE(u.toObject().keys(), (QStringList{"nivel", "nivel_nombre", "nombre"}));
    QCOMPARE(users[1].toObject().value(QStringLiteral("nombre")).toString(), QStringLiteral("ana"));
    QCOMPARE(users[1].toObject().value(QStringLiteral("nivel")).toInt(), 1);

    // The audit trail of the same folder: the listing before, plus the line of this listing.
    const QString today = Iso(QDate::currentDate());
    // The order matters: this run is itself audited, and its line is the one extra row that the
    // JSON listing below must show.
    const CliResult plain = m_cli->Admin({"auditoria", "--desde", today, "--hasta", today});
    const CliResult json = m_cli->Admin({"auditoria", "--desde", today, "--hasta", today, "--json"});
    QCOMPARE(json.Code, 0);
    const QJsonObject doc = parse(json);
    // Compared as a QJsonValue because toBool() would also give false if the key were missing.
    QCOMPARE(doc.value(QStringLiteral("incompleta")), QJsonValue(false));
    const QJsonArray rows = doc.value(QStringLiteral("auditoria")).toArray();
    QCOMPARE(rows.size(), plain.Lines().size() + 1);
    for (qsizetype i = 0; i < plain.Lines().size(); ++i) {
        const QJsonObject row = rows[i].toObject();
        // The JSON has the moment in ISO form and the text as month-day-year, so
        // 2024-03-01T07:05:09 has to become 03-01-2024 07:05:09 before the two can match.
        const QDateTime moment = QDateTime::fromString(row.value(QStringLiteral("momento")).toString(), Qt::ISODate);
        QVERIFY2(moment.isValid(), qPrintable(row.value(QStringLiteral("momento")).toString()));
        QCOMPARE(moment.toString(QStringLiteral("MM-dd-yyyy HH:mm:ss")) + QLatin1Char('\t') +
                     asLine(row, {"descripcion", "usuario"}),
                 QString::fromUtf8(plain.Lines()[i]));
    }
}

void TestCliJson::collectorStatus()
{
    const QDate today = QDate::currentDate();
    OpcionesSim o;
    o.modelo = 0;
    o.id = "4";
    Simulador sim(o);
    // Two readings, the number expected later in "lecturas".
    sim.CargarLecturas({LecturaSim{Mmdd(today) + "0805", "01", "04711"}, LecturaSim{Mmdd(today) + "0806", "02", "04711"}});
    sim.Colector().FijarReloj(QDateTime(today, QTime(10, 30, 20)));
    // Port 0 lets the system pick a free one, so Puerto() is asked only after this call.
    QVERIFY(sim.EscucharTcp(0));
    // A port nobody listens on: the second collector does not answer.
    QTcpServer closed;
    // Listening for a moment yields a port number that was free; closing it again makes
    // connections there fail.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();

    CliRunner cli;
    QVERIFY(cli.Ready());
    QCOMPARE(cli.Admin({"adquisidor", "borrar", "1"}).Code, 0);
    QList<int> positions;
    for (const auto& [id, port] : {std::pair{"4", sim.Puerto()}, std::pair{"5", deadPort}}) {
        const CliResult r = cli.Admin({"adquisidor", "agregar", "--id", id, "--modelo", "0", "--enlace", "tcp", "--ip",
                                       "127.0.0.1", "--puerto-remoto", QString::number(port), "--puerto-local", "0",
                                       "--descripcion", QStringLiteral("Entrada Sur")});
        QVERIFY2(r.Code == 0, r.Err.constData());
        // The command prints the position it assigned. Later calls address the collector by that
        // number, not by its --id.
        positions << r.Out.trimmed().toInt();
    }

    CliResult r = cli.Admin({"estado", "--adquisidor", QString::number(positions[0]), "--json"});
    QVERIFY2(r.Code == 0, r.Err.constData());
    const QJsonObject one = parse(r);
    QCOMPARE(one.value(QStringLiteral("posicion")).toInt(), positions[0]);
    // The identification is a JSON string: toString() on a number would give an empty text.
    QCOMPARE(one.value(QStringLiteral("identificacion")).toString(), QStringLiteral("4"));
    QCOMPARE(one.value(QStringLiteral("descripcion")).toString(), QStringLiteral("Entrada Sur"));
    QCOMPARE(one.value(QStringLiteral("respondio")), QJsonValue(true));
    QCOMPARE(one.value(QStringLiteral("lecturas")).toInt(), 2);
    // The simulated clock stands at 10:30:20, but the reported moment has no seconds: 10:30:00.
    QCOMPARE(one.value(QStringLiteral("momento")).toString(), QDateTime(today, QTime(10, 30)).toString(Qt::ISODate));
    // The offset depends on the time at which the test runs, so only its type can be checked.
    QVERIFY(one.value(QStringLiteral("desvio_segundos")).isDouble());

    r = cli.Admin({"estado", "--todos", "--json"});
    QCOMPARE(r.Code, 1); // one did not answer
    const QJsonArray all = parse(r).value(QStringLiteral("adquisidores")).toArray();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].toObject().value(QStringLiteral("lecturas")).toInt(), 2);
    QCOMPARE(all[1].toObject().value(QStringLiteral("respondio")), QJsonValue(false));
    QCOMPARE(all[1].toObject().value(QStringLiteral("posicion")).toInt(), positions[1]);
    // No answer means no "lecturas" key at all, so a reader cannot mistake it for a count of zero.
    QVERIFY(!all[1].toObject().contains(QStringLiteral("lecturas")));
}

void TestCliJson::jsonRefusedWhereItDoesNotApply_data()
{
    QTest::addColumn<QStringList>("args");
    // This line is valid as it stands, as the "informe" row above shows, so the refusal comes from
    // the option each row adds.
    const QStringList period{"informe", "--desde", kDay, "--hasta", kDay, "--json"};
    QTest::newRow("informe --formato") << (period + QStringList{"--formato", "csv"});
    QTest::newRow("informe --salida") << (period + QStringList{"--salida", "x.json"});
    // "nomina" exists since initTestCase(), so an unknown name cannot be the reason for the
    // refusal.
    QTest::newRow("destinos borrar") << QStringList{"destinos", "borrar", "nomina", "--json"};
}

void TestCliJson::jsonRefusedWhereItDoesNotApply()
{
    QFETCH(QStringList, args);
    const CliResult r = m_cli->Admin(args);
    // Code 2 with nothing on standard output: a program reading the JSON never receives half a
    // document.
    QCOMPARE(r.Code, 2);
    QVERIFY(r.Out.isEmpty());
}

// Q_OBJECT is used in a .cpp, so moc's code has to be included here, after the class.
QTEST_GUILESS_MAIN(TestCliJson)
#include "tst_clijson.moc"

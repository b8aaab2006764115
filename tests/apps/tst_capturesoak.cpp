#include "CliRunner.h"
#include "Simulador.h"
#include "TestEngine.h"
#include "TestReceiver.h"
#include "TestSupport.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseStatement.h"
#include "session/CaptureHealth.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <vector>

// The capture service left running with punches coming in at random while things go wrong
// around it: the service killed and started again, the database restarted under it (on a
// server: its connections cut), a collector silent a while, a download by hand beside it. In
// the end every punch is stored once and delivered once (a batch sent again after the kill
// goes under its own key). About a minute; QUENTO_SOAK_SECONDS for longer.
class TestCaptureSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data() { TestEngine::AddRows(); }
    void init() { QUENTO_TEST_ENGINE(m_engine); }
    void cleanup() { m_engine.Reset(); }
    void everyPunchStoredAndDeliveredOnce();

private:
    TestEngine m_engine;
};

namespace {

bool waitUntil(const std::function<bool()>& done, int ms)
{
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (done()) loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start(50);
    loop.exec();
    return done();
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Each punch id of the receiver's accepted batches, with the keys of the batches it came in.
QHash<QString, QSet<QString>> batchesOf(const TestReceiver& receiver)
{
    QHash<QString, QSet<QString>> out;
    for (const TestReceiver::Request& r : receiver.Requests()) {
        const QJsonObject body = QJsonDocument::fromJson(r.Body).object();
        const QString key = body.value(QStringLiteral("lote")).toString();
        for (const QJsonValue& v : body.value(QStringLiteral("lecturas")).toArray())
            out[v.toObject().value(QStringLiteral("id")).toString()].insert(key);
    }
    return out;
}

} // namespace

void TestCaptureSoak::everyPunchStoredAndDeliveredOnce()
{
    const int seconds = qEnvironmentVariableIsSet("QUENTO_SOAK_SECONDS")
                            ? qMax(20, qEnvironmentVariableIntValue("QUENTO_SOAK_SECONDS"))
                            : 40;
    // Two TCP collectors and one UDP collector.
    std::vector<std::unique_ptr<Simulador>> sims;
    QList<quint16> ports;
    for (int i = 0; i < 3; ++i) {
        OpcionesSim o;
        o.id = QByteArray::number(i + 1);
        sims.push_back(std::make_unique<Simulador>(o));
        QVERIFY(i == 2 ? sims.back()->EscucharUdp(0) : sims.back()->EscucharTcp(0));
        ports << sims.back()->Puerto();
    }
    // A local port of the system's choosing, free now, shared by both TCP collectors.
    quint16 local = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        local = probe.serverPort();
    }
    CliRunner cli("[ENVIOS]\r\nLOTE=20\r\nPAUSA_MS=50\r\nREINTENTOS=1000\r\n[BASE]\r\nSITIO=planta-norte\r\n",
                  m_engine.Scratch());
    QVERIFY(cli.Ready());
    for (int i = 0; i < 3; ++i) {
        QStringList args = i == 0 ? QStringList{"adquisidor", "modificar", "1"} : QStringList{"adquisidor", "agregar"};
        args << "--id" << QString::number(i + 1) << "--modelo" << "0" << "--archivo"
             << QStringLiteral("reloj%1.txt").arg(i + 1) << "--enlace" << (i == 2 ? "udp" : "tcp") << "--ip"
             << "127.0.0.1" << "--puerto-remoto" << QString::number(ports[i]) << "--puerto-local"
             << (i == 2 ? QStringLiteral("0") : QString::number(local));
        QCOMPARE(cli.Admin(args).Code, 0);
    }
    TestReceiver receiver;
    QVERIFY(receiver.Listen());
    TestSupport::WriteFile(cli.Path("firma.cred"), "clave-de-firma\n");
    QVERIFY(QFile::setPermissions(cli.Path("firma.cred"), QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(cli.Admin({"destinos", "agregar", "--nombre", "nomina", "--tipo", "webhook", "--url", receiver.Url(),
                        "--credencial", "firma.cred"})
                 .Code,
             0);

    // Punches at random moments on random collectors, each with a tag of its own.
    int punched = 0;
    QTimer puncher;
    connect(&puncher, &QTimer::timeout, this, [&]() {
        Simulador& sim = *sims[size_t(QRandomGenerator::global()->bounded(3))];
        const QByteArray now = QDateTime::currentDateTime().toString(QStringLiteral("MMddHHmm")).toLatin1();
        sim.AgregarLectura({now, "01", QByteArray::number(1000 + punched++)});
        puncher.setInterval(100 + int(QRandomGenerator::global()->bounded(400)));
    });
    puncher.start(200);

    const QStringList service{"--usuario", "quento", "vigilar", "--cada", "0.5", "--enviar"};
    const auto stored = [&]() {
        DatabaseConnection db;
        m_engine.Open(db, cli.Path("quento.qdf"));
        auto st = db.Query(QStringLiteral(
            "SELECT count(*) AS n, count(DISTINCT regnre || '/' || regnun || '/' || regfyh) AS d FROM reg"));
        st->Step();
        const QPair<int, int> r(int(st->ColumnInt(QStringLiteral("n"))), int(st->ColumnInt(QStringLiteral("d"))));
        st->Close();
        return r;
    };
    QElapsedTimer clock;
    clock.start();
    const qint64 total = qint64(seconds) * 1000;

    // First run: killed outright a while in.
    QStringList faults;
    CliResult first = cli.Run(service, {}, CliRunner::kPassword, [&](QProcess& p) {
        pause(int(total / 5));
        ::kill(pid_t(p.processId()), SIGKILL);
        faults << "servicio matado";
    });
    QCOMPARE(first.Code, -3); // ended by the signal

    // Second run: everything else, then a clean stop once the punches are all in.
    QString failure;
    const CliResult second = cli.Run(service, {}, CliRunner::kPassword, [&](QProcess& p) {
        int step = 0;
        while (clock.elapsed() < total) {
            pause(int(qMax<qint64>(500, total / 8)));
            switch (step++ % 3) {
            case 0: { // a collector silent for a while, then back on its port
                Simulador& sim = *sims[0];
                sim.Cerrar();
                pause(2500);
                if (!sim.EscucharTcp(ports[0])) failure = "the collector could not listen again: " + sim.UltimoError();
                faults << "adquisidor mudo";
                break;
            }
            case 1: { // a download by hand beside the service; one at a time in a folder
                const CliResult r = cli.Admin({"descargar", "--todos"});
                if (r.Code != 0 && !r.Err.contains("Otra descarga está en curso"))
                    failure = "descargar --todos: " + QString::fromUtf8(r.Err);
                faults << "descarga a mano";
                break;
            }
            default: // the database restarted under it: on a server, every connection cut
                if (m_engine.OnServer()) {
                    DatabaseConnection other;
                    other.Open(m_engine.Scratch()->Server());
                    auto st = other.Query(QStringLiteral(
                        "SELECT count(pg_terminate_backend(pid)) AS n FROM pg_stat_activity WHERE "
                        "datname = current_database() AND pid <> pg_backend_pid()"));
                    st->Step();
                    st->Close();
                    faults << "base reiniciada";
                }
                break;
            }
            if (!failure.isEmpty()) break;
        }
        puncher.stop();
        // Everything punched reaches the database and the receiver.
        if (failure.isEmpty() &&
            !waitUntil([&] { return stored().first >= punched && receiver.Distinct().size() >= punched; }, 60000))
            failure = QStringLiteral("%1 punched, %2 stored, %3 delivered")
                          .arg(punched)
                          .arg(stored().first)
                          .arg(receiver.Distinct().size());
        ::kill(pid_t(p.processId()), SIGTERM);
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + QString::fromUtf8(second.Err)));
    QCOMPARE(second.Code, 0);
    qInfo("%d s, %d punches, faults: %s; %d database outages told", seconds, punched, qPrintable(faults.join(", ")),
          int(second.Err.count("<3>Base de datos no disponible")));

    const auto [rows, distinct] = stored();
    QCOMPARE(rows, punched);
    QCOMPARE(distinct, punched);
    QCOMPARE(int(receiver.Distinct().size()), punched);
    // A punch sent again (its batch's answer lost with the kill) goes under the same key.
    const auto batches = batchesOf(receiver);
    for (auto it = batches.cbegin(); it != batches.cend(); ++it)
        QVERIFY2(it.value().size() == 1, qPrintable(it.key() + " came in several batches"));
    QVERIFY(receiver.Requests().first().Body.contains("\"sitio\":\"planta-norte\""));
    // Every line of the service with its priority, and the outage told, never blamed on a collector.
    for (const QByteArray& line : second.Err.split('\n'))
        QVERIFY2(line.isEmpty() || (line.size() > 3 && line[0] == '<' && line[2] == '>'), line.constData());
    QVERIFY2(!second.Err.contains("no se pudo escribir la auditoría)"), second.Err.constData());
    const auto h = CaptureHealth::ReadFile(cli.Path(CaptureHealth::FileName()), nullptr);
    QVERIFY(h);
    QVERIFY(h->Detenido);
    QCOMPARE(h->Sitio, QStringLiteral("planta-norte"));
}

QTEST_GUILESS_MAIN(TestCaptureSoak)
#include "tst_capturesoak.moc"

// Handing punches on: a delivery pass of 1,000,000 queued readings (QUENTO_BENCH_QUEUED asks
// for another number) to a receiver on this machine that answers at once, in batches of 1,000,
// with the process's resident memory sampled as it goes (goal: >= 20,000 readings/s, memory
// flat); and what the queue adds to storing 32,767 downloaded readings into 1,000,000 rows
// (QUENTO_BENCH_STORED_ROWS), with one destination against none (goal: <= 10 %).
// On quento.qdf (SQLite).
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "delivery/Delivery.h"
#include "delivery/Outbox.h"
#include "protocol/ClsKairon.h"
#include "readings/ClsReader.h"
#include "readings/ReadingPull.h"

#include "BenchReadings.h"
#include "Simulador.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {
using Steady = std::chrono::steady_clock;
double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

int fromEnv(const char* name, int def)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : def;
}

// Resident memory of this process now, in MiB.
double ResidentMiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A receiver that answers 200 as soon as a request is in, on a thread of its own.
class FastReceiver : public QThread
{
public:
    quint16 Port = 0;
    QAtomicInt Requests = 0;

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        Port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&]() {
            QTcpSocket* s = server.nextPendingConnection();
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer]() {
                *buffer += s->readAll();
                for (;;) {
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const qsizetype at = buffer->toLower().indexOf("content-length:");
                    const qsizetype eol = buffer->indexOf("\r\n", at);
                    const qsizetype length = buffer->mid(at + 15, eol - at - 15).trimmed().toLongLong();
                    if (buffer->size() < end + 4 + length) return;
                    buffer->remove(0, end + 4 + length);
                    ++Requests;
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                }
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        });
        m_ready.release();
        exec();
    }

public:
    void Start()
    {
        start();
        m_ready.acquire();
    }

private:
    QSemaphore m_ready;
};

void Throughput(const QString& folder)
{
    const int queued = fromEnv("QUENTO_BENCH_QUEUED", 1000000);
    DatabaseConnection db;
    db.Open(folder + QStringLiteral("envios.qdf"));
    DatabaseSchema::Create(db);
    auto t0 = Steady::now();
    FillReadings(db, QDateTime::currentDateTime(), queued);
    std::printf("  %d readings stored in %.1f s\n", queued, Seconds(Steady::now() - t0));

    FastReceiver receiver;
    receiver.Start();
    QFile secret(folder + QStringLiteral("firma"));
    secret.open(QIODevice::WriteOnly);
    secret.write("clave\n");
    secret.close();
    secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    Destination d;
    d.Name = QStringLiteral("banco");
    d.Url = QStringLiteral("http://127.0.0.1:%1/lecturas").arg(receiver.Port);
    d.CredentialFile = secret.fileName();
    Outbox::Add(db, d);
    t0 = Steady::now();
    const qint64 added = Outbox::Backfill(db, d.Id, QDate(2000, 1, 1));
    std::printf("  %lld readings queued (back-fill) in %.1f s\n", added, Seconds(Steady::now() - t0));

    DeliveryOptions o;
    o.StartFolder = folder;
    o.BatchSize = fromEnv("QUENTO_BENCH_BATCH", 1000);
    int batches = 0;
    double least = 1e9, most = 0;
    // Where a batch's time goes: cutting it from the queue, building and posting it, marking it.
    double phase[3] = {0, 0, 0};
    auto last = Steady::now();
    o.Step = [&](const char* step) {
        const auto now = Steady::now();
        const int which = qstrcmp(step, "lote") == 0 ? 0 : qstrcmp(step, "enviado") == 0 ? 1 : 2;
        phase[which] += Seconds(now - last);
        last = now;
        if (which != 2 || ++batches % 25 != 0) return;
        const double resident = ResidentMiB();
        if (batches >= 50) { // after the first batches have warmed the caches
            least = std::min(least, resident);
            most = std::max(most, resident);
        }
    };
    t0 = last = Steady::now();
    const QList<DeliverySummary> s = Delivery::RunOnce(db, o);
    const double took = Seconds(Steady::now() - t0);
    const qint64 delivered = s.value(0).Delivered;
    std::printf("  delivered %lld readings in %d batches of %d in %.1f s: %.0f readings/s (goal >= 20,000)%s%s\n",
                delivered, receiver.Requests.loadRelaxed(), o.BatchSize, took, delivered / took,
                s.value(0).Error.isEmpty() ? "" : ", error: ", qPrintable(s.value(0).Error));
    std::printf("  of which: %.1f s cutting and reading batches, %.1f s building and posting, %.1f s marking\n",
                phase[0], phase[1], phase[2]);
    std::printf("  resident memory while delivering: %.1f to %.1f MiB (flat when the two are close)\n", least, most);
    receiver.quit();
    receiver.wait();
}

// Seconds to store `raws` into a fresh database of `stored` rows, with or without a destination.
double Save(const QString& folder, const QString& name, const QList<QByteArray>& raws, int stored, bool destination)
{
    DatabaseConnection db;
    db.Open(folder + name);
    DatabaseSchema::Create(db);
    FillReadings(db, QDateTime::currentDateTime(), stored);
    if (destination) {
        Destination d;
        d.Name = QStringLiteral("nomina");
        d.Url = QStringLiteral("http://127.0.0.1:9/x");
        d.CredentialEnv = QStringLiteral("NADA");
        Outbox::Add(db, d);
    }
    ClsCfgFile cfg;
    cfg.Delimitador = ",";
    cfg.EliminarDuplicados = 1;
    ClsReader reader(db, cfg, folder);
    PulledReadings pulled;
    pulled.Raw = raws;
    pulled.Anunciadas = int(raws.size());
    const auto t0 = Steady::now();
    reader.GrabarLecturas(pulled, folder, name.toLatin1() + ".txt", 0);
    return Seconds(Steady::now() - t0);
}

void SaveCost(const QString& folder)
{
    const int stored = fromEnv("QUENTO_BENCH_STORED_ROWS", 1000000);
    Simulador sim{OpcionesSim()};
    if (!sim.EscucharTcp(0)) return;
    sim.Generar(32767, 0.0, 7);
    ClsKairon engine;
    engine.SetTimeOut(2);
    engine.SetTimeRecorder("1", 0, "COM1", "9600", "", 0, "127.0.0.1", 2, 0, sim.Puerto(), 5);
    const qint32 total = engine.Record_Process(1, 0);
    qint32 status = -100;
    while (engine.RegCount < total && status == -100) status = engine.Record_Process(2, 1000);
    QList<QByteArray> raws;
    for (int i = 0; i < engine.RegCount; ++i) raws << engine.Record_Get(i);
    // Alternating runs, each on a fresh database; the median of three of each.
    QList<double> without, with;
    for (int i = 0; i < 3; ++i) {
        without << Save(folder, QStringLiteral("sin%1.qdf").arg(i), raws, stored, false);
        with << Save(folder, QStringLiteral("con%1.qdf").arg(i), raws, stored, true);
    }
    std::sort(without.begin(), without.end());
    std::sort(with.begin(), with.end());
    std::printf("  storing %d readings into %d rows: %.2f s without a destination, %.2f s with one: "
                "+%.1f %% (goal <= 10 %%)\n",
                int(raws.size()), stored, without[1], with[1], 100.0 * (with[1] - without[1]) / without[1]);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    std::printf("delivery to a receiver on this machine (quento.qdf)\n");
    Throughput(folder);
    std::printf("the queue's cost to a save (quento.qdf)\n");
    SaveCost(folder);
    return 0;
}

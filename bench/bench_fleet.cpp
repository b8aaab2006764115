// Fleet download against simulated TCP collectors, in one run:
//  1. one collector of 2,000 readings alone, then 20 such collectors at once, each paced like
//     a serial line behind its converter (115200 baud unless given): fleet wall time / one
//     collector's (goal <= 1.5);
//  2. CPU of the whole process while 20 collectors are silent (every engine waiting on its
//     reply time-out): goal <= 5 % of one core in total.
// The simulators run on a thread of their own, as separate machines would; the database and
// the files are in a scratch folder.
//
// Usage: bench_fleet [collectors] [readings] [baud]
#include "BenchClock.h"
#include "Simulador.h"
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "session/FleetDownload.h"
#include "transport/ResultCode.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using BenchClock::CpuSeconds;
using BenchClock::WallSeconds;

// Simulators living on their own thread.
class SimFarm
{
public:
    SimFarm() { m_thread.start(); }
    ~SimFarm()
    {
        QMetaObject::invokeMethod(m_context.get(), [this]() { m_sims.clear(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    // Starts `n` collectors; their TCP ports, or an empty list.
    QList<quint16> Start(int n, int readings, int baud, bool silent)
    {
        QList<quint16> ports;
        QMetaObject::invokeMethod(
            m_context.get(),
            [&]() {
                m_sims.clear();
                for (int i = 0; i < n; ++i) {
                    OpcionesSim o;
                    o.modelo = 0;
                    o.id = "1";
                    o.baudios = baud;
                    o.silencioso = silent;
                    auto s = std::make_unique<Simulador>(o);
                    s->Generar(readings, 0.0, quint32(i + 1));
                    if (!s->EscucharTcp(0)) return;
                    ports << s->Puerto();
                    m_sims.push_back(std::move(s));
                }
            },
            Qt::BlockingQueuedConnection);
        return ports;
    }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context = [this]() {
        auto o = std::make_unique<QObject>();
        o->moveToThread(&m_thread);
        return o;
    }();
    std::vector<std::unique_ptr<Simulador>> m_sims;
};

QList<FleetJob> Jobs(const QList<quint16>& ports, const QString& folder)
{
    QList<FleetJob> jobs;
    for (int i = 0; i < ports.size(); ++i) {
        FleetJob j;
        j.Posicion = i + 1;
        j.Identificacion = "1";
        j.Link.Port = "COM1";
        j.Link.Speed = "9600";
        j.Link.Address = "127.0.0.1";
        j.Link.Kind = LinkKind::Tcp;
        j.Link.RemotePort = ports[i];
        j.Carpeta = folder;
        j.Archivo = QByteArray("adq") + QByteArray::number(i + 1) + ".txt";
        jobs << j;
    }
    return jobs;
}

struct Run
{
    double wall = 0, cpu = 0;
    int stored = 0, failed = 0;
};

Run Download(FleetDownload& fleet, const QList<FleetJob>& jobs, qint16 timeout)
{
    FleetOptions o;
    o.Timeout = timeout;
    const double w0 = WallSeconds(), c0 = CpuSeconds();
    const QList<FleetResult> results = fleet.Run(jobs, o);
    Run r;
    r.wall = WallSeconds() - w0;
    r.cpu = CpuSeconds() - c0;
    for (const FleetResult& x : results) {
        r.stored += x.Result == ResultCode::Success ? x.Grabadas : 0;
        r.failed += x.Failed() ? 1 : 0;
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int collectors = argc > 1 ? std::atoi(argv[1]) : 20;
    const int readings = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int baud = argc > 3 ? std::atoi(argv[3]) : 115200;

    QTemporaryDir dir;
    const QString folder = QDir::fromNativeSeparators(dir.path()) + QLatin1Char('/');
    DatabaseConnection db;
    db.Open(folder + QStringLiteral("quento.qdf"));
    DatabaseSchema::Create(db);
    ClsCfgFile cfg;
    cfg.Delimitador = ",";
    FleetDownload fleet(db, cfg, folder);
    SimFarm farm;

    const QList<quint16> one = farm.Start(1, readings, baud, false);
    if (one.size() != 1) {
        std::printf("the simulator did not start\n");
        return 1;
    }
    const Run single = Download(fleet, Jobs(one, folder), 5);
    std::printf("one collector, %d readings at %d baud: %.2f s (%d stored, %d failed)\n", readings, baud, single.wall,
                single.stored, single.failed);

    const QList<quint16> many = farm.Start(collectors, readings, baud, false);
    if (many.size() != collectors) {
        std::printf("the simulators did not start\n");
        return 1;
    }
    const Run all = Download(fleet, Jobs(many, folder), 5);
    std::printf("%d collectors at once: %.2f s (%d stored, %d failed): %.2f x one collector (goal <= 1.5)\n",
                collectors, all.wall, all.stored, all.failed, all.wall / qMax(single.wall, 1e-9));

    const QList<quint16> silent = farm.Start(collectors, 0, 0, true);
    const Run idle = Download(fleet, Jobs(silent, folder), 3);
    std::printf("%d silent collectors: %.2f s waiting, CPU %.3f s = %.2f %% of one core in total (goal <= 5 %%)\n",
                collectors, idle.wall, idle.cpu, 100.0 * idle.cpu / qMax(idle.wall, 1e-9));
    return 0;
}

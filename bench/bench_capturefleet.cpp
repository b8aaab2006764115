// The capture service over a whole fleet, in one run, on quento.qdf and (when a test server is
// configured, QUENTO_TEST_PG) on PostgreSQL:
//  1. reference: one TCP collector alone, and one UDP collector alone: the time of a cycle
//     that stores one punch (the slowest single collector);
//  2. a site of 30 TCP collectors, every one on the registry's default local port 7001, a
//     punch in each: cycle time (goal <= 1.5 x the slowest single collector);
//  3. 90 collectors, TCP and UDP mixed, punched at random moments for a while at a 2 s
//     interval: cycle time (median, p95, max) and punch -> database latency (median, p95;
//     goal: median <= interval + 2 s);
//  4. CPU of the service with 30 quiet collectors at the default 60 s interval (goal <= 2 % of
//     one core): the CPU of a quiet cycle measured over cycles at a short interval, plus the
//     idle rate between cycles, scaled to one cycle a minute.
// The simulators run on a thread of their own, as separate machines would; the latency of a
// punch runs from the moment it is taken to the line of the cycle that stored it.
//
// Usage: bench_capturefleet [collectors=90] [seconds=40] [interval_s=2]
// (QUENTO_BENCH_COLLECTORS and QUENTO_BENCH_SECONDS too, for CTest's small run.)
#include "BenchClock.h"
#include "Simulador.h"
#include "session/CaptureService.h"
#include "session/ProcessState.h"

#ifdef QUENTO_BENCH_SERVER
#include "ScratchServerDatabase.h"
#endif

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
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
    // Starts a quiet collector on UDP or TCP; its port, 0 on failure.
    quint16 Start(bool udp)
    {
        quint16 port = 0;
        QMetaObject::invokeMethod(
            m_context.get(),
            [&]() {
                OpcionesSim o;
                o.modelo = 0;
                o.id = "1";
                auto s = std::make_unique<Simulador>(o);
                if (!(udp ? s->EscucharUdp(0) : s->EscucharTcp(0))) return;
                port = s->Puerto();
                m_sims.push_back(std::move(s));
            },
            Qt::BlockingQueuedConnection);
        return port;
    }
    // A punch taken now on collector `i` (0-based), with a tag no other punch has.
    void Punch(int i)
    {
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, i]() {
                const QByteArray now = QDateTime::currentDateTime().toString(QStringLiteral("MMddHHmm")).toLatin1();
                m_sims.at(size_t(i))->AgregarLectura({now, "01", QByteArray::number(1000 + m_punches++)});
            },
            Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context = [this]() {
        auto o = std::make_unique<QObject>();
        o->moveToThread(&m_thread);
        return o;
    }();
    std::vector<std::unique_ptr<Simulador>> m_sims;
    int m_punches = 0;
};

struct Collector
{
    bool udp = false;
    quint16 port = 0;
};

// A scratch start folder whose registry holds the collectors: TCP ones on the registry's
// default local port 7001, UDP ones on a port of the system's choice each.
class Site
{
public:
    Site(const QList<Collector>& collectors, const QByteArray& base)
    {
        QFile ini(m_dir.filePath(QStringLiteral("quento.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[COMMON]\r\nVERSION=2\r\nTIMEOUT=1\r\nLONGTOUCH=4\r\nDELIMITER=,\r\n" + base);
        ini.close();
        m_state = std::make_unique<ProcessState>(QDir::toNativeSeparators(m_dir.path()) + QDir::separator());
        QString error;
        const ProcessState::DatabaseResult opened = m_state->OpenDatabase(true, &error);
        if (opened != ProcessState::DatabaseResult::Opened && opened != ProcessState::DatabaseResult::Created)
            std::printf("  the database did not open: %s\n", qPrintable(error));
        m_state->LoadStores();
        ClsListaRelojes& r = m_state->Registry;
        for (int i = 1; i <= collectors.size(); ++i) {
            if (i > 1) r.Nuevo();
            r.GetCurData(i);
            r.M_Numero = "1";
            r.m_Modelo = 0;
            r.m_Link.Kind = collectors[i - 1].udp ? LinkKind::Udp : LinkKind::Tcp;
            r.m_Link.Address = "127.0.0.1";
            r.m_Link.RemotePort = collectors[i - 1].port;
            r.m_Link.LocalPort = collectors[i - 1].udp ? 0 : 7001;
            r.M_Archivo = "adq" + QByteArray::number(i) + ".txt";
            r.m_Path.clear();
            r.SetCurData(i);
        }
        r.GrabarRelojes();
        m_state->Cfg.TimeOut = 1;
    }
    ProcessState& State() { return *m_state; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ProcessState> m_state;
};

void waitUntil(double wall)
{
    const double left = wall - WallSeconds();
    if (left <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(int(left * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

double at(QList<double> v, double q)
{
    if (v.isEmpty()) return 0;
    std::sort(v.begin(), v.end());
    return v.at(qMin(v.size() - 1, qsizetype(q * double(v.size()))));
}

} // namespace

namespace {

struct Figures
{
    double aloneTcp = 0, aloneUdp = 0;
    double site30 = 0;
    QList<double> cycles, latencies;
    int punches = 0, stored = 0;
    double cpuPerCycle = 0, idleRate = 0;
};

void measure(const QByteArray& base, int collectors, double seconds, double interval, Figures& f)
{
    SimFarm farm;
    int started = 0; // simulators started so far; the last one is started - 1
    const auto start = [&](bool udp) { ++started; return Collector{udp, farm.Start(udp)}; };

    // 1. One collector alone.
    {
        Site site({start(false)}, base);
        CaptureService service(site.State(), {});
        service.RunCycle();
        for (int k = 0; k < 3; ++k) {
            farm.Punch(started - 1);
            const double w0 = WallSeconds();
            service.RunCycle();
            f.aloneTcp = qMax(f.aloneTcp, WallSeconds() - w0);
        }
    }
    {
        Site site({start(true)}, base);
        CaptureService service(site.State(), {});
        service.RunCycle();
        for (int k = 0; k < 3; ++k) {
            farm.Punch(started - 1);
            const double w0 = WallSeconds();
            service.RunCycle();
            f.aloneUdp = qMax(f.aloneUdp, WallSeconds() - w0);
        }
    }

    // 2. A site of 30 TCP collectors, a punch in each.
    {
        QList<Collector> list;
        const int first = started;
        for (int i = 0; i < 30; ++i)
            list << start(false);
        Site site(list, base);
        CaptureService service(site.State(), {});
        service.RunCycle();
        for (int i = 0; i < 30; ++i)
            farm.Punch(first + i);
        const double w0 = WallSeconds();
        service.RunCycle();
        f.site30 = WallSeconds() - w0;

        // 4. The same 30, quiet: the CPU of a quiet cycle, and the idle rate between cycles.
        const double c0 = CpuSeconds();
        constexpr int kQuietCycles = 5;
        for (int n = 0; n < kQuietCycles; ++n)
            service.RunCycle();
        f.cpuPerCycle = (CpuSeconds() - c0) / kQuietCycles;
        const double c1 = CpuSeconds(), w2 = WallSeconds();
        waitUntil(w2 + 3);
        f.idleRate = (CpuSeconds() - c1) / (WallSeconds() - w2);
    }

    // 3. The fleet, TCP and UDP mixed, punched at random moments.
    QList<Collector> list;
    const int first = started;
    for (int i = 0; i < collectors; ++i)
        list << start(i % 2 == 1);
    Site site(list, base);
    CaptureOptions o;
    o.IntervaloMs = int(interval * 1000);
    o.BorrarDesde = 1;
    CaptureService service(site.State(), o);
    QHash<int, std::deque<double>> pending; // position -> moments of its punches not stored yet
    static const QRegularExpression storedLine(QStringLiteral("^Adquisidor (\\d+) .*: (\\d+) lecturas? grabadas?"));
    QObject::connect(&service, &CaptureService::Event, &service, [&](int, const QString& text) {
        const auto m = storedLine.match(text);
        if (!m.hasMatch()) return;
        std::deque<double>& q = pending[m.captured(1).toInt()];
        for (int k = m.captured(2).toInt(); k > 0 && !q.empty(); --k) {
            f.latencies << WallSeconds() - q.front();
            q.pop_front();
            ++f.stored;
        }
    });
    service.RunCycle();
    // About one collector in ten punched each interval, at random moments.
    QTimer puncher;
    const int every = qMax(10, int(interval * 1000 * 10 / qMax(1, collectors)));
    QObject::connect(&puncher, &QTimer::timeout, [&]() {
        const int i = int(QRandomGenerator::global()->bounded(collectors));
        pending[i + 1].push_back(WallSeconds());
        farm.Punch(first + i);
        ++f.punches;
    });
    const double end = WallSeconds() + seconds;
    puncher.start(every);
    double next = WallSeconds();
    while (WallSeconds() < end) {
        const double w0 = WallSeconds();
        service.RunCycle();
        f.cycles << WallSeconds() - w0;
        next += interval;
        waitUntil(next);
    }
    puncher.stop();
    // What is still in the collectors is stored by the cycles that follow.
    for (int k = 0; k < 3; ++k)
        service.RunCycle();
}

void print(const char* engine, int collectors, double interval, const Figures& f)
{
    std::printf("%s:\n", engine);
    const double slowest = qMax(f.aloneTcp, f.aloneUdp);
    std::printf("  un adquisidor solo, ciclo que graba una marca: TCP %.2f s, UDP %.2f s\n", f.aloneTcp, f.aloneUdp);
    std::printf("  sitio de 30 adquisidores TCP (puerto local 7001 todos), una marca en cada uno: ciclo %.2f s = "
                "%.2f x el adquisidor más lento solo (meta <= 1.5)\n",
                f.site30, f.site30 / qMax(slowest, 1e-9));
    std::printf("  %d adquisidores TCP y UDP, cada %.1f s: %lld ciclos, ciclo mediana %.2f s, p95 %.2f s, máximo %.2f s\n",
                collectors, interval, qlonglong(f.cycles.size()), at(f.cycles, 0.5), at(f.cycles, 0.95),
                at(f.cycles, 1.0));
    std::printf("  marca -> base: %d marcas, %d grabadas: mediana %.2f s, p95 %.2f s (meta: mediana <= %.1f s)\n",
                f.punches, f.stored, at(f.latencies, 0.5), at(f.latencies, 0.95), interval + 2);
    std::printf("  CPU, 30 adquisidores sin lecturas: %.1f ms por ciclo, reposo %.3f %%; cada 60 s: %.3f %% de un "
                "núcleo (meta <= 2 %%)\n",
                f.cpuPerCycle * 1000, f.idleRate * 100, (f.idleRate + f.cpuPerCycle / 60) * 100);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int collectors = argc > 1 ? std::atoi(argv[1]) : qEnvironmentVariableIntValue("QUENTO_BENCH_COLLECTORS");
    double seconds = argc > 2 ? std::atof(argv[2]) : qEnvironmentVariableIntValue("QUENTO_BENCH_SECONDS");
    const double interval = argc > 3 ? std::atof(argv[3]) : 2.0;
    if (collectors <= 0) collectors = 90;
    if (seconds <= 0) seconds = 40;
    collectors = qMin(collectors, 100);

    Figures sqlite;
    measure({}, collectors, seconds, interval, sqlite);
    print("quento.qdf", collectors, interval, sqlite);
#ifdef QUENTO_BENCH_SERVER
    if (ScratchServerDatabase::Configured()) {
        ScratchServerDatabase scratch;
        if (!scratch.Error().isEmpty()) {
            std::printf("PostgreSQL: %s\n", qPrintable(scratch.Error()));
            return 1;
        }
        Figures server;
        measure("\r\n" + scratch.BaseSettings(), collectors, seconds, interval, server);
        print(qPrintable(QStringLiteral("PostgreSQL (%1)").arg(ScratchServerDatabase::TestServer().Shown())),
              collectors, interval, server);
    } else {
        std::printf("PostgreSQL: sin servidor de prueba (QUENTO_TEST_PG)\n");
    }
#endif
    return 0;
}

// The capture service against simulated collectors, in one run:
//  1. latency from a punch to its row in quento.qdf, a punch at a random moment of each cycle,
//     over UDP and over TCP (goal: at most the interval plus the download's own time);
//  2. CPU while 20 quiet UDP collectors are watched at the default interval, 60 s (goal <= 1 %
//     of one core). Estimated over a shorter window and scaled: the CPU of a quiet cycle comes
//     from a run at a 1 s interval, less the idle rate measured between cycles of a long
//     interval; at 60 s the load is the idle rate plus one cycle's CPU every 60 s. Then
//     measured directly: the service at 60 s for a whole window (the fifth argument, 125 s by
//     default: three cycles), its CPU over that wall time, printed beside the estimate;
//  3. resident memory over many cycles at a tiny interval, 3 collectors, one punched every
//     50 cycles (goal: growth <= 1 MB from cycle 100 to the last).
// The figures include the simulators, which run on a thread of their own in this process as
// separate machines would; the database and the files are in a scratch folder.
//
// Usage: bench_capture [punches] [interval_s] [cpu_window_s] [cycles] [direct_window_s]
#include "BenchClock.h"
#include "Simulador.h"
#include "session/CaptureService.h"
#include "session/ProcessState.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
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
        QMetaObject::invokeMethod(
            m_context.get(), [this]() { m_sims.clear(); }, Qt::BlockingQueuedConnection);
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
    // A punch taken now on collector `i`.
    void Punch(int i)
    {
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, i]() {
                const QByteArray now =
                    QDateTime::currentDateTime().toString(QStringLiteral("MMddHHmm")).toLatin1();
                m_sims.at(size_t(i))->AgregarLectura(
                    {now, "01", "000" + QByteArray::number(1000 + m_punches++)});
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

// A scratch start folder whose registry holds one collector per port.
class Site
{
public:
    Site(const QList<quint16>& ports, bool udp)
    {
        m_state = std::make_unique<ProcessState>(QDir::toNativeSeparators(m_dir.path()) + QDir::separator());
        m_state->OpenDatabase(true, nullptr);
        m_state->LoadStores();
        ClsListaRelojes& r = m_state->Registry;
        for (int i = 1; i <= ports.size(); ++i) {
            if (i > 1) r.Nuevo();
            r.GetCurData(i);
            r.M_Numero = "1";
            r.m_Modelo = 0;
            r.m_Link.Kind = udp ? LinkKind::Udp : LinkKind::Tcp;
            r.m_Link.Address = "127.0.0.1";
            r.m_Link.RemotePort = ports.at(i - 1);
            r.m_Link.LocalPort = 0;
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

// Runs a cycle every `interval` seconds for as long as `more(cycles run)` says so.
void cycles(CaptureService& service, double interval, const std::function<bool(int)>& more)
{
    double start = WallSeconds();
    for (int n = 1;; ++n) {
        service.RunCycle();
        if (!more(n)) return;
        start += interval;
        waitUntil(start);
    }
}

long residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void latency(bool udp, int punches, double interval)
{
    SimFarm farm;
    const quint16 port = farm.Start(udp);
    Site site({port}, udp);
    CaptureOptions o;
    o.IntervaloMs = int(interval * 1000);
    o.BorrarDesde = 1;
    CaptureService service(site.State(), o);
    double punchedAt = 0;
    QList<double> latencies;
    QObject::connect(&service, &CaptureService::Event, &service, [&](int, const QString& text) {
        if (punchedAt > 0 && text.contains(QStringLiteral("grabada"))) {
            latencies << WallSeconds() - punchedAt;
            punchedAt = 0;
        }
    });
    int cyclesRun = 0;
    cycles(service, interval, [&](int) {
        ++cyclesRun;
        if (punchedAt == 0 && latencies.size() < punches) {
            // The next punch at a random moment of the coming cycle.
            const int at = int(QRandomGenerator::global()->bounded(interval * 1000));
            QTimer::singleShot(at, [&]() {
                punchedAt = WallSeconds();
                farm.Punch(0);
            });
        }
        return latencies.size() < punches;
    });
    std::sort(latencies.begin(), latencies.end());
    double sum = 0;
    for (double l : latencies)
        sum += l;
    std::printf("latencia %s: %lld marcas, intervalo %.1f s: media %.2f s, mediana %.2f s, máxima %.2f s (%d "
                "ciclos)\n",
                udp ? "UDP" : "TCP", qlonglong(latencies.size()), interval,
                sum / qMax<qsizetype>(1, latencies.size()),
                latencies.isEmpty() ? 0.0 : latencies.at(latencies.size() / 2),
                latencies.isEmpty() ? 0.0 : latencies.last(), cyclesRun);
}

void quietCpu(double window, double directWindow)
{
    constexpr int kCollectors = 20;
    SimFarm farm;
    QList<quint16> ports;
    for (int i = 0; i < kCollectors; ++i)
        ports << farm.Start(true);
    Site site(ports, true);

    // Idle: one cycle, then nothing until the window ends.
    double idleRate = 0;
    {
        CaptureOptions o;
        o.IntervaloMs = 3600 * 1000;
        CaptureService service(site.State(), o);
        service.RunCycle();
        const double c0 = CpuSeconds(), w0 = WallSeconds();
        waitUntil(w0 + window / 2);
        idleRate = (CpuSeconds() - c0) / (WallSeconds() - w0);
    }
    // Busy: a cycle every second.
    CaptureOptions o;
    o.IntervaloMs = 1000;
    CaptureService service(site.State(), o);
    const double c0 = CpuSeconds(), w0 = WallSeconds();
    int n = 0;
    cycles(service, 1.0, [&](int k) {
        n = k;
        return WallSeconds() - w0 < window;
    });
    const double wall = WallSeconds() - w0, cpu = CpuSeconds() - c0;
    const double perCycle = qMax(0.0, (cpu - idleRate * wall) / n);
    int ok = 0;
    for (const CollectorHealth& c : service.Health().Adquisidores)
        ok += c.Estado == CaptureHealth::kOk ? 1 : 0;
    std::printf("CPU, %d adquisidores sin lecturas (%d ok): %.2f ms de CPU por ciclo (%d ciclos en %.1f s), "
                "en reposo %.3f %% de un núcleo\n",
                kCollectors, ok, perCycle * 1000, n, wall, idleRate * 100);
    const double every = CaptureOptions().IntervaloMs / 1000.0;
    const double estimate = idleRate + perCycle / every;
    std::printf("CPU cada %.0f s (el intervalo por omisión), estimada: %.3f %% de un núcleo (reposo + un ciclo "
                "cada %.0f s)\n",
                every, estimate * 100, every);
    if (directWindow <= 0) return;
    // Directly: the service at its default interval, CPU over the whole wall time.
    CaptureService direct(site.State(), CaptureOptions());
    const double dc = CpuSeconds(), dw = WallSeconds();
    int m = 0;
    cycles(direct, every, [&](int k) {
        m = k;
        return WallSeconds() - dw + every <= directWindow;
    });
    waitUntil(dw + directWindow);
    const double measured = (CpuSeconds() - dc) / (WallSeconds() - dw);
    std::printf("CPU cada %.0f s, medida: %.3f %% de un núcleo en %.0f s (%d ciclos); medida / estimada = %.2f "
                "(objetivo <= 1 %%)\n",
                every, measured * 100, WallSeconds() - dw, m, estimate > 0 ? measured / estimate : 0.0);
}

void memory(int total)
{
    SimFarm farm;
    QList<quint16> ports;
    for (int i = 0; i < 3; ++i)
        ports << farm.Start(true);
    Site site(ports, true);
    CaptureOptions o;
    o.IntervaloMs = 10;
    o.BorrarDesde = 1;
    CaptureService service(site.State(), o);
    long at100 = -1;
    const double w0 = WallSeconds();
    cycles(service, 0.01, [&](int n) {
        if (n % 50 == 0) farm.Punch(0);
        if (n == 100) at100 = residentKiB();
        return n < total;
    });
    const long end = residentKiB();
    std::printf("memoria: RSS %ld KiB en el ciclo 100, %ld KiB en el ciclo %d: %+ld KiB (%.0f s)\n", at100,
                end, total, end - at100, WallSeconds() - w0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int punches = argc > 1 ? std::atoi(argv[1]) : 8;
    const double interval = argc > 2 ? std::atof(argv[2]) : 2.0;
    const double window = argc > 3 ? std::atof(argv[3]) : 20.0;
    const int total = argc > 4 ? std::atoi(argv[4]) : 1000;
    const double directWindow = argc > 5 ? std::atof(argv[5]) : 125.0;
    latency(true, punches, interval);
    latency(false, punches, interval);
    quietCpu(window, directWindow);
    memory(total);
    return 0;
}

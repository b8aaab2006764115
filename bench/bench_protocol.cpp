// Protocol engine against the in-process collector simulator:
//  1. download of 10,000 readings over TCP loopback: host time per reading (goal <= 0.2 ms),
//     beside one loopback round trip measured in the same run;
//  2. download of 1,000 readings over a pty paced at 9600 baud: elapsed / wire time (goal <= 1.15);
//  3. CPU used while waiting 5 s on a silent collector (goal <= 5 % of a core).
#include "BenchClock.h"
#include "LoopbackRoundTrip.h"
#include "Simulador.h"
#include "app/Clock.h"
#include "protocol/ClsKairon.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

using BenchClock::CpuSeconds;
using BenchClock::WallSeconds;

struct Link
{
    Simulador sim;
    ClsKairon k;
    explicit Link(const OpcionesSim& o) : sim(o) {}

    bool Start(int kind) // 0 pty, 2 TCP
    {
        QString path;
        quint16 port = 0;
        if (kind == 0) {
            path = sim.AbrirPty();
            if (path.isEmpty()) return false;
        } else {
            if (!sim.EscucharTcp(0)) return false;
            port = sim.Puerto();
        }
        k.SetPortResolver([path](int) { return path; });
        k.SetTimeOut(5);
        k.SetTimeRecorder("1", 0, "COM1", "9600", "", 1, kind == 0 ? "" : "127.0.0.1", qint16(kind), 0, port, 5);
        return true;
    }
};

// Returns the readings taken; elapsed wall and CPU time of the pulls only.
int Download(ClsKairon& k, double& wall, double& cpu)
{
    const int announced = k.Record_Process(1);
    const double w0 = WallSeconds(), c0 = CpuSeconds();
    int r = -100;
    while (k.RegCount < announced && r == -100) r = k.Record_Process(2);
    wall = WallSeconds() - w0;
    cpu = CpuSeconds() - c0;
    k.Record_Process(3);
    return k.RegCount;
}

void TcpDownload()
{
    OpcionesSim o;
    Link l(o);
    l.sim.Generar(10000, 0.02);
    if (!l.Start(2)) {
        std::printf("tcp: simulator did not start\n");
        return;
    }
    const double rtt = LoopbackRoundTrip::MedianUs(20000);
    double wall = 0, cpu = 0;
    const int n = Download(l.k, wall, cpu);
    const double perReadingUs = wall * 1e6 / qMax(n, 1);
    std::printf("TCP loopback download: %d readings in %.3f s: %.4f ms per reading (goal <= 0.2) = %.2f round trips "
                "(reference: one loopback round trip %.1f us), CPU %.4f ms per reading\n",
                n, wall, perReadingUs / 1000, perReadingUs / rtt, rtt, cpu * 1000 / qMax(n, 1));
}

void PtyDownload()
{
    OpcionesSim o;
    o.baudios = 9600;
    Link l(o);
    l.sim.Generar(1000, 0.02);
    if (!l.Start(0)) {
        std::printf("pty: simulator did not start\n");
        return;
    }
    double wall = 0, cpu = 0;
    const int n = Download(l.k, wall, cpu);
    // Bytes on the line during the pulls: every reading frame and the host's ACK after it.
    qint64 bytes = 0;
    for (int i = 0; i < n; ++i) bytes += l.sim.Colector().TramaLectura(l.sim.Colector().Lecturas().at(i)).size() + 1;
    const double wire = double(bytes) * 10 / 9600; // start, 8 data and stop bit per byte
    std::printf("pty at 9600 baud: %d readings, %lld bytes, wire %.2f s, elapsed %.2f s: ratio %.3f (goal <= 1.15), "
                "CPU %.1f %% of a core\n",
                n, (long long)bytes, wire, wall, wall / wire, 100 * cpu / wall);
}

void SilentWait(int kind)
{
    OpcionesSim o;
    Link l(o);
    if (!l.Start(kind)) {
        std::printf("silent: simulator did not start\n");
        return;
    }
    l.k.Record_Process(1); // announces 0 and leaves the link open
    l.sim.Colector().Opciones().silencioso = true;
    const double w0 = WallSeconds(), c0 = CpuSeconds();
    const int r = l.k.Record_Process(2); // one reply timeout of 5 s
    const double wall = WallSeconds() - w0, cpu = CpuSeconds() - c0;
    l.k.Record_Process(3);
    std::printf("silent collector over %s: result %d after %.2f s, CPU %.3f s = %.2f %% of a core (goal <= 5)\n",
                kind == 0 ? "a pty" : "TCP", r, wall, cpu, 100 * cpu / wall);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TcpDownload();
    SilentWait(2);
    SilentWait(0);
    PtyDownload();
    return 0;
}

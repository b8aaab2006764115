// `quento-cli descargar` as an operator runs it, against `quento-sim` in a process of its own:
//  1. 30,000 readings over TCP loopback: the command's whole time, and what each reading adds
//     to a download of one, beside one loopback round trip measured in the same run (the floor:
//     a reading costs at least one; goal <= 1.5 of them), then again with every core kept busy
//     beside it (goal <= 3; QUENTO_BENCH_LOAD=0 leaves it out);
//  2. a silent collector over TCP: the command's processor time while it waits, beyond what a
//     download of one reading costs (goal <= 1 %);
//  3. 500 readings over a pseudo-terminal paced at 9600 baud: the command's processor time
//     (goal <= 10 % of a core), and what each reading adds beside its time on the wire (goal
//     <= 1.1 of it).
// Each figure is the processor time of the command's own process (its children's rusage), so
// the simulator's share is left out. QUENTO_BENCH_READINGS changes the size of the first one.
#include "BenchClock.h"
#include "LoopbackRoundTrip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#if !defined(QUENTO_CLI_PATH) || !defined(QUENTO_SIM_PATH)
#define QUENTO_CLI_PATH ""
#define QUENTO_SIM_PATH ""
#define QUENTO_BENCH_UNAVAILABLE
#endif

namespace {

constexpr const char* kPassword = "secreto-1";

double ChildrenCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run
{
    int code = -1;
    double wall = 0;
    double cpu = 0;
    QByteArray out, err;
};

// A start-up folder of the command's own with a fresh database and one collector in slot 2.
class Folder
{
public:
    explicit Folder(const QByteArray& ini)
    {
        QFile f(m_dir.filePath(QStringLiteral("quento.ini")));
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write("[COMMON]\r\nVERSION=2\r\nTIMEOUT=3\r\nLONGTOUCH=4\r\nDELIMITER=,\r\n" + ini);
        f.close();
        QDir(m_dir.path()).mkdir(QStringLiteral("lecturas"));
        m_ready = Cli({QStringLiteral("--crear-base"), QStringLiteral("clave-inicial")},
                      QByteArray(kPassword) + "\n" + kPassword + "\n")
                      .code
                  == 0;
    }
    bool Ready() const { return m_ready; }

    bool Register(const QStringList& link)
    {
        const Run r = Admin(QStringList{QStringLiteral("adquisidor"), QStringLiteral("agregar"), QStringLiteral("--id"),
                                        QStringLiteral("7"), QStringLiteral("--modelo"), QStringLiteral("0"),
                                        QStringLiteral("--archivo"), QStringLiteral("reloj.txt"),
                                        QStringLiteral("--directorio"), m_dir.filePath(QStringLiteral("lecturas"))}
                            + link);
        if (r.code != 0) std::printf("adquisidor agregar: %s\n", r.err.constData());
        return r.code == 0;
    }

    Run Admin(const QStringList& args) { return Cli(QStringList{QStringLiteral("--usuario"), QStringLiteral("quento")} + args); }

    Run Cli(const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        p.setProgram(QStringLiteral(QUENTO_CLI_PATH));
        p.setArguments(args);
        p.setWorkingDirectory(m_dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUENTO_CLAVE"), QString::fromLatin1(kPassword));
        p.setProcessEnvironment(env);
        Run r;
        const double c0 = ChildrenCpuSeconds(), w0 = BenchClock::WallSeconds();
        p.start();
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(600000)) p.kill();
        p.waitForFinished();
        r.wall = BenchClock::WallSeconds() - w0;
        r.cpu = ChildrenCpuSeconds() - c0;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
};

// quento-sim with the given options; its first line is the port or the pseudo-terminal.
class Sim
{
public:
    explicit Sim(const QStringList& args)
    {
        m_p.setProgram(QStringLiteral(QUENTO_SIM_PATH));
        m_p.setArguments(QStringList{QStringLiteral("--modelo"), QStringLiteral("0"), QStringLiteral("--id"), QStringLiteral("7")} + args);
        m_p.start();
        if (m_p.waitForStarted())
            while (!m_p.canReadLine() && m_p.waitForReadyRead(10000)) {
            }
        m_first = m_p.readLine().trimmed();
    }
    ~Sim()
    {
        m_p.terminate();
        if (!m_p.waitForFinished(3000)) m_p.kill();
        m_p.waitForFinished();
    }
    QString First() const { return QString::fromLocal8Bit(m_first); }

private:
    QProcess m_p;
    QByteArray m_first;
};

QStringList Tcp(const QString& port)
{
    return {QStringLiteral("--enlace"), QStringLiteral("tcp"), QStringLiteral("--ip"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--puerto-remoto"), port, QStringLiteral("--puerto-local"), QStringLiteral("0")};
}

const QStringList kDownload{QStringLiteral("descargar"), QStringLiteral("--adquisidor"), QStringLiteral("2")};

// One `descargar` of `readings` over TCP in a fresh folder; the run's figures, or code -1.
Run TcpRun(int readings)
{
    Sim sim({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--generar"), QString::number(readings)});
    Folder folder({});
    if (!folder.Ready() || sim.First().isEmpty() || !folder.Register(Tcp(sim.First()))) {
        std::printf("tcp: the folder or the simulator did not start\n");
        return {};
    }
    const Run r = folder.Admin(kDownload);
    if (r.code != 0) std::printf("tcp: descargar ended with %d: %s\n", r.code, r.err.constData());
    return r;
}

// The run with the median wall time of `times` runs of TcpRun (each in a fresh folder): the
// machine may be busy with other work.
Run MedianTcpRun(int readings, int times)
{
    std::vector<Run> runs;
    for (int i = 0; i < times; ++i) {
        runs.push_back(TcpRun(readings));
        if (runs.back().code != 0) return runs.back();
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

// Keeps every core of the machine busy while it lives (lowest priority is not asked for: the
// point is a machine whose other work competes for the processor as a loaded one does).
class CpuLoad
{
public:
    explicit CpuLoad(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned long x = 0;
                while (!m_stop.load(std::memory_order_relaxed)) x = x * 1103515245u + 12345u;
            });
    }
    ~CpuLoad()
    {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// What each reading adds to a download of one, in microseconds and in loopback round trips
// measured just before; the 1-reading run is returned (what starting and the exchanges around
// the pull cost).
Run TcpDownload(int readings, const char* machine)
{
    const double rtt = LoopbackRoundTrip::MedianUs(20000);
    // What the command costs around the pull: starting, connecting (with the converter's
    // pause of a second), the status halves and the pause before the first reading, the files.
    const Run one = MedianTcpRun(1, 3);
    const Run all = MedianTcpRun(readings, 3);
    if (one.code != 0 || all.code != 0) return one;
    const double marginal = (all.wall - one.wall) * 1e6 / qMax(readings - 1, 1);
    std::printf("quento-cli descargar, %d readings over TCP loopback, %s (median of 3): %.2f s in all (%.1f us per "
                "reading), CPU %.2f s\n",
                readings, machine, all.wall, all.wall * 1e6 / readings, all.cpu);
    std::printf("  the same command with 1 reading: %.2f s; each further reading: %.1f us = %.2f round trips "
                "(reference: one loopback round trip %.1f us)\n",
                one.wall, marginal, marginal / rtt, rtt);
    return one;
}

// `startup`: a short command's run, whose processor time is taken out of the wait's.
void SilentCollector(const Run& startup)
{
    Sim sim({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--silencioso")});
    Folder folder({});
    if (!folder.Ready() || sim.First().isEmpty() || !folder.Register(Tcp(sim.First()))) {
        std::printf("silent: the folder or the simulator did not start\n");
        return;
    }
    const Run r = folder.Admin(kDownload);
    std::printf("quento-cli descargar, silent collector over TCP: exit %d after %.2f s, CPU %.3f s = %.2f %% of a core "
                "with start-up;\n  beyond a 1-reading download's %.3f s in %.2f s: %.2f %% of a core (goal <= 1)\n",
                r.code, r.wall, r.cpu, 100 * r.cpu / r.wall, startup.cpu, startup.wall,
                100 * qMax(0.0, r.cpu - startup.cpu) / qMax(0.001, r.wall - startup.wall));
}

Run SerialRun(int readings)
{
    Sim sim({QStringLiteral("--serie"), QStringLiteral("--baudios"), QStringLiteral("9600"), QStringLiteral("--generar"),
             QString::number(readings)});
    Folder folder("[PUERTOS]\r\nCOM3=" + sim.First().toLocal8Bit() + "\r\n");
    if (!folder.Ready() || sim.First().isEmpty()
        || !folder.Register({QStringLiteral("--enlace"), QStringLiteral("serie"), QStringLiteral("--puerto"), QStringLiteral("COM3")})) {
        std::printf("9600 baud: the folder or the simulator did not start\n");
        return {};
    }
    return folder.Admin(kDownload);
}

void SlowSerial()
{
    const int readings = 500;
    const Run one = SerialRun(1);
    const Run r = SerialRun(readings);
    // A reading on the wire: STX, reader, MMDDhhmm, a 7-digit tag, ETX, checksum; then the
    // host's ACK. Ten bits a byte (start, 8 data, stop).
    const double wireMs = (20 + 1) * 10.0 / 9600 * 1000;
    const double perReadingMs = (r.wall - one.wall) * 1000 / (readings - 1);
    std::printf("quento-cli descargar, %d readings over a pty at 9600 baud: exit %d after %.2f s, CPU %.3f s = %.1f %% "
                "of a core (goal <= 10)\n",
                readings, r.code, r.wall, r.cpu, 100 * r.cpu / r.wall);
    std::printf("  each reading beyond a 1-reading download: %.2f ms = %.3f x its wire time of %.2f ms (goal <= 1.1)\n",
                perReadingMs, perReadingMs / wireMs, wireMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
#ifdef QUENTO_BENCH_UNAVAILABLE
    std::printf("built without quento-cli or quento-sim: nothing to measure\n");
    return 0;
#endif
    const int readings = qEnvironmentVariableIsSet("QUENTO_BENCH_READINGS")
                             ? qMax(1, qEnvironmentVariableIntValue("QUENTO_BENCH_READINGS"))
                             : 30000;
    const Run startup = TcpDownload(readings, "this machine as it is");
    {
        // QUENTO_BENCH_LOAD=0 leaves the loaded run out.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        if (!qEnvironmentVariableIsSet("QUENTO_BENCH_LOAD") || qEnvironmentVariableIntValue("QUENTO_BENCH_LOAD") > 0) {
            CpuLoad load(cores);
            TcpDownload(readings, qPrintable(QStringLiteral("with %1 busy threads beside it").arg(cores)));
        }
    }
    SilentCollector(startup);
    SlowSerial();
    return 0;
}

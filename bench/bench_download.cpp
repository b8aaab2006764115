// `quento-cli descargar` as an operator runs it, against `quento-sim` in a process of its own:
//  1. 30,000 readings over TCP loopback: the command's whole time, and what each reading adds
//     to a download of one (goal <= 50 us), beside one loopback round trip measured in the same
//     run (the floor: a reading costs at least one);
//  2. a silent collector over TCP: the command's processor time while it waits, beyond what a
//     download of one reading costs (goal <= 1 %);
//  3. 500 readings over a pseudo-terminal paced at 9600 baud: the command's processor time
//     (goal <= 10 % of a core).
// Each figure is the processor time of the command's own process (its children's rusage), so
// the simulator's share is left out. QUENTO_BENCH_READINGS changes the size of the first one.
#include "BenchClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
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

// One byte there and back over a loopback TCP connection between two threads, the shape of
// a reading and its ACK; the median of `rounds` in microseconds.
double LoopbackRoundTripUs(int rounds)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return -1;
    }
    std::thread echo([listener, rounds] {
        const int s = accept(listener, nullptr, nullptr);
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char b = 0;
        for (int i = 0; i < rounds && read(s, &b, 1) == 1; ++i)
            if (write(s, &b, 1) != 1) break;
        close(s);
    });
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<double> us;
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        us.reserve(size_t(rounds));
        char b = 'x';
        for (int i = 0; i < rounds; ++i) {
            const double t0 = BenchClock::WallSeconds();
            if (write(c, &b, 1) != 1 || read(c, &b, 1) != 1) break;
            us.push_back((BenchClock::WallSeconds() - t0) * 1e6);
        }
    }
    close(c);
    echo.join();
    close(listener);
    if (us.empty()) return -1;
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    return us[us.size() / 2];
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

// Returns the 1-reading run: what starting and the exchanges around the pull cost.
Run TcpDownload(int readings)
{
    const double rtt = LoopbackRoundTripUs(20000);
    // What the command costs around the pull: starting, connecting (with the converter's
    // pause of a second), the status halves and the pause before the first reading, the files.
    const Run one = MedianTcpRun(1, 3);
    const Run all = MedianTcpRun(readings, 3);
    if (one.code != 0 || all.code != 0) return one;
    const double marginal = (all.wall - one.wall) * 1e6 / qMax(readings - 1, 1);
    std::printf("quento-cli descargar, %d readings over TCP loopback (median of 3): %.2f s in all (%.1f us per "
                "reading), CPU %.2f s\n",
                readings, all.wall, all.wall * 1e6 / readings, all.cpu);
    std::printf("  the same command with 1 reading: %.2f s; each further reading: %.1f us (goal <= 50)\n", one.wall,
                marginal);
    std::printf("  reference: one loopback round trip %.1f us (x %d = %.2f s)\n", rtt, readings, rtt * readings / 1e6);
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

void SlowSerial()
{
    const int readings = 500;
    Sim sim({QStringLiteral("--serie"), QStringLiteral("--baudios"), QStringLiteral("9600"), QStringLiteral("--generar"),
             QString::number(readings)});
    Folder folder("[PUERTOS]\r\nCOM3=" + sim.First().toLocal8Bit() + "\r\n");
    if (!folder.Ready() || sim.First().isEmpty()
        || !folder.Register({QStringLiteral("--enlace"), QStringLiteral("serie"), QStringLiteral("--puerto"), QStringLiteral("COM3")})) {
        std::printf("9600 baud: the folder or the simulator did not start\n");
        return;
    }
    const Run r = folder.Admin(kDownload);
    std::printf("quento-cli descargar, %d readings over a pty at 9600 baud: exit %d after %.2f s, CPU %.3f s = %.1f %% "
                "of a core (goal <= 10)\n",
                readings, r.code, r.wall, r.cpu, 100 * r.cpu / r.wall);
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
    const Run startup = TcpDownload(readings);
    SilentCollector(startup);
    SlowSerial();
    return 0;
}

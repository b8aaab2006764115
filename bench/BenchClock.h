#pragma once

#include <QFile>

#include <chrono>
#include <ctime>

// Wall and processor time of the whole process, in seconds, for the benches' figures.
namespace BenchClock {

inline double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The process's own peak resident memory, in KB. Not getrusage's: Linux carries into it the
// peak of the forked copy of the parent, before the exec.
inline long StatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const int n = int(qstrlen(field));
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(n).trimmed().split(' ').value(0).toLong();
    return 0;
}
inline long PeakKb() { return StatusKb("VmHWM:"); }

} // namespace BenchClock

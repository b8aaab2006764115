#pragma once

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

} // namespace BenchClock

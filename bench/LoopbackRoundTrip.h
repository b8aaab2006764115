#pragma once

#include "BenchClock.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// The floor of a download over TCP: a reading and its ACK cost at least one round trip.
namespace LoopbackRoundTrip {

// One byte there and back over a loopback TCP connection between two threads, the shape of
// a reading and its ACK; the median of `rounds` in microseconds.
inline double MedianUs(int rounds)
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

} // namespace LoopbackRoundTrip

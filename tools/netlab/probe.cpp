// Measurements across the NAT lab's faults, run inside a lab namespace against the responder's
// UDP echo service.
//
//   kx-netlab-probe rtt IP:PORT [--count N]
//       N round trips one after the other (1 s to answer each); prints
//       "rtt median=<ms> min=<ms> max=<ms> lost=<n>/<N>".
//   kx-netlab-probe flow IP:PORT [--for MS] [--interval MS]
//       one socket sends a datagram every interval for MS and counts the echoes; prints
//       "flow sent=<n> received=<m>".
//   kx-netlab-probe noise IP:PORT [--rate PER_SECOND]
//       opens a new mapping at a steady rate until SIGTERM: each tick a fresh socket sends one
//       datagram and is closed (the NAT keeps its mapping until the flow times out).
//
// Exit status 2 on bad arguments, 1 when a socket cannot be opened.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int usage() {
    std::fprintf(stderr,
                 "usage: kx-netlab-probe rtt IP:PORT [--count N]\n"
                 "       kx-netlab-probe flow IP:PORT [--for MS] [--interval MS]\n"
                 "       kx-netlab-probe noise IP:PORT [--rate PER_SECOND]\n");
    return 2;
}

bool parseTarget(const std::string& text, sockaddr_in& out) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535) return false;
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

int openSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("kx-netlab-probe: socket");
        std::exit(1);
    }
    return fd;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits up to timeoutMs for a datagram carrying `sequence`; older echoes are skipped.
bool awaitEcho(int fd, std::uint32_t sequence, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) < 1) continue;
        std::uint32_t got = 0;
        if (::recv(fd, &got, sizeof got, 0) == static_cast<ssize_t>(sizeof got) && got == sequence)
            return true;
    }
    return false;
}

int rtt(const sockaddr_in& target, int count) {
    const int fd = openSocket();
    std::vector<double> times;
    int lost = 0;
    for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(count); ++i) {
        const auto start = Clock::now();
        (void)::sendto(fd, &i, sizeof i, 0, reinterpret_cast<const sockaddr*>(&target),
                       sizeof target);
        if (awaitEcho(fd, i, 1000))
            times.push_back(msSince(start));
        else
            ++lost;
    }
    ::close(fd);
    if (times.empty()) {
        std::printf("rtt median=- min=- max=- lost=%d/%d\n", lost, count);
        return 0;
    }
    std::sort(times.begin(), times.end());
    std::printf("rtt median=%.1f min=%.1f max=%.1f lost=%d/%d\n", times[times.size() / 2],
                times.front(), times.back(), lost, count);
    return 0;
}

int flow(const sockaddr_in& target, int durationMs, int intervalMs) {
    const int fd = openSocket();
    int sent = 0, received = 0;
    const auto start = Clock::now();
    auto next = start;
    std::uint32_t sequence = 0;
    while (msSince(start) < durationMs) {
        if (Clock::now() >= next) {
            ++sequence;
            if (::sendto(fd, &sequence, sizeof sequence, 0,
                         reinterpret_cast<const sockaddr*>(&target), sizeof target) > 0)
                ++sent;
            next += std::chrono::milliseconds(intervalMs);
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long>(wait.count(), 0))) > 0) {
            std::uint32_t got = 0;
            if (::recv(fd, &got, sizeof got, 0) == static_cast<ssize_t>(sizeof got)) ++received;
        }
    }
    // Echoes of the last sends still on their way.
    for (const auto end = Clock::now() + std::chrono::milliseconds(300); Clock::now() < end;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) < 1) continue;
        std::uint32_t got = 0;
        if (::recv(fd, &got, sizeof got, 0) == static_cast<ssize_t>(sizeof got)) ++received;
    }
    ::close(fd);
    std::printf("flow sent=%d received=%d\n", sent, received);
    return 0;
}

[[noreturn]] void noise(const sockaddr_in& target, double rate) {
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto next = Clock::now();
    const char byte = 0;
    while (true) {
        const int fd = openSocket();
        (void)::sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        ::close(fd);
        next += period;
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (argc - 3) % 2 != 0) return usage();
    const std::string mode = argv[1];
    sockaddr_in target{};
    if (!parseTarget(argv[2], target)) return usage();
    int count = 20, durationMs = 1000, intervalMs = 20;
    double rate = 20;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const double value = std::atof(argv[i + 1]);
        if (value <= 0) return usage();
        if (option == "--count" && mode == "rtt")
            count = static_cast<int>(value);
        else if (option == "--for" && mode == "flow")
            durationMs = static_cast<int>(value);
        else if (option == "--interval" && mode == "flow")
            intervalMs = std::max(1, static_cast<int>(value));
        else if (option == "--rate" && mode == "noise")
            rate = value;
        else
            return usage();
    }
    if (mode == "rtt") return rtt(target, std::max(count, 1));
    if (mode == "flow") return flow(target, durationMs, intervalMs);
    if (mode == "noise") noise(target, rate);
    return usage();
}

// Media throughput through a pair of path managers on loopback: the viewer's manager wraps each
// payload in a data packet and sends it on the active direct path; the host's I/O thread reads,
// authenticates and hands it to its data handler. Reports delivered packets per second and the
// process CPU time (sender, both I/O threads and the kernel work they cause) per packet.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/BoundUDPSocket.hpp"
#include "net/PathManager.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

kx::SessionKeys benchKeys() {
    kx::SessionKeys keys;
    keys.kVH.assign(32, 1);
    keys.kHV.assign(32, 2);
    keys.kPath.assign(32, 3);
    keys.kSpare.assign(32, 4);
    keys.connTag = {9, 8, 7, 6, 5, 4, 3, 2};
    return keys;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void managerPair(benchmark::State& state) {
    const auto payloadBytes = static_cast<std::size_t>(state.range(0));
    constexpr std::int64_t kWindow = 256;  // packets in flight; keeps the kernel from dropping

    auto viewerSocket = std::make_shared<kx::BoundUDPSocket>(
        std::nullopt, false, std::string("127.0.0.1"), 0, true, true);
    auto hostSocket = std::make_shared<kx::BoundUDPSocket>(std::nullopt, false,
                                                           std::string("127.0.0.1"), 0, true, true);
    const kx::UDPPeerAddress viewerAddress("127.0.0.1", viewerSocket->localPort(), false);
    const kx::UDPPeerAddress hostAddress("127.0.0.1", hostSocket->localPort(), false);

    auto viewer =
        kx::PathManager::create(kx::DeviceRole::viewer, benchKeys(), kx::systemSteadyClock());
    auto host = kx::PathManager::create(kx::DeviceRole::host, benchKeys(), kx::systemSteadyClock());
    viewer->addPath("direct", kx::PathKind::direct, kx::IPFamily::ipv4, viewerSocket, hostAddress,
                    true, true);
    host->addPath("direct", kx::PathKind::direct, kx::IPFamily::ipv4, hostSocket, viewerAddress,
                  true, true);
    std::atomic<std::int64_t> delivered{0};
    viewer->start([](Bytes) {}, [](const kx::PathManagerEvent&) {});
    host->start([&](Bytes) { delivered.fetch_add(1, std::memory_order_relaxed); },
                [](const kx::PathManagerEvent&) {});

    const Bytes payload(payloadBytes, 0x5A);
    std::int64_t sent = 0;
    std::int64_t lost = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        // Wait for room in the window; a packet the kernel dropped is written off after 50 ms.
        auto stalledSince = std::chrono::steady_clock::now();
        std::int64_t seen = delivered.load(std::memory_order_relaxed);
        while (sent - lost - delivered.load(std::memory_order_relaxed) >= kWindow) {
            const std::int64_t now = delivered.load(std::memory_order_relaxed);
            if (now != seen) {
                seen = now;
                stalledSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - stalledSince >
                       std::chrono::milliseconds(50)) {
                lost = sent - now;
            }
            std::this_thread::yield();
        }
        if (viewer->sendDataPayload(payload)) ++sent;
    }
    // Let the last packets arrive before counting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (delivered.load() < sent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const double cpu = processCpuSeconds() - cpuBefore;
    const auto got = static_cast<double>(delivered.load());

    state.SetItemsProcessed(static_cast<std::int64_t>(got));
    state.SetBytesProcessed(static_cast<std::int64_t>(got) *
                            static_cast<std::int64_t>(payloadBytes));
    state.counters["delivered_per_s"] = benchmark::Counter(got, benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_pkt"] = got > 0 ? cpu * 1e6 / got : 0;
    state.counters["lost_pct"] =
        sent > 0 ? 100.0 * (static_cast<double>(sent) - got) / static_cast<double>(sent) : 0;

    viewer->stop();
    host->stop();
}
BENCHMARK(managerPair)->Name("PathManager/loopbackPair")->Arg(1200)->Arg(200)->UseRealTime();

}  // namespace

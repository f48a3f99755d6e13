// End-to-end goodput of a file transfer over the real data channel: a viewer-side and a
// host-side loopback peer in one process (engines, loopback bridges, path managers and a direct
// path on 127.0.0.1), the sender's chunking and hashing into the "file-" channel, the
// receiver's writing and hashing, up to the moved file and its result. Reported in MB/s of file
// content from the offer to the result, next to the goal of 50 MB/s (a figure to compare with,
// not a pass mark). KX_BENCH_SHORT=1: a 16 MiB file instead of 64 MiB.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "runtime/TimerService.hpp"
#include "tools/loopback/LoopbackPeer.hpp"
#include "tools/transferrun/DataChannelDemoLink.hpp"
#include "transfer/tools/TransferDemo.hpp"

namespace {

using namespace kx;
namespace fs = std::filesystem;

constexpr double kGoalMBPerSecond = 50;

void BM_FileTransferOverDataChannel(benchmark::State& state) {
    const std::uint64_t size = (std::getenv("KX_BENCH_SHORT") ? 16ull : 64ull) << 20;
    transferdemo::TemporaryFolder folder("kx-bench-transfer");
    transferdemo::writePatterned(folder.path() / "source.bin", size);
    TimerService timers;
    for (auto _ : state) {
        LoopbackPeer viewer(DeviceRole::viewer), host(DeviceRole::host);
        DataChannelDemoLink sending(viewer, transferdemo::transferId);
        DataChannelDemoLink receiving(host, transferdemo::transferId);
        if (!LoopbackPeer::connect(viewer, host))
            return state.SkipWithError("the channels did not open");
        auto sender =
            FileTransferSender::make(transferdemo::transferId, folder.path() / "source.bin",
                                     FileDirection::toHost, std::nullopt, timers);
        const fs::path destination = folder.path() / "received";
        std::string receiveFailure;
        std::thread receiverThread([&] {
            try {
                (void)testing::blockingWait(transferdemo::receiveFile(&receiving, destination));
            } catch (const std::exception& e) {
                receiveFailure = e.what();
            }
        });
        const transferdemo::Attempt attempt =
            testing::blockingWait(transferdemo::sendFile(sender, &sending));
        receiverThread.join();
        fs::remove_all(destination);
        if (!attempt.result || !attempt.result->ok)
            return state.SkipWithError(
                ("transfer failed: " + attempt.failure + " " + receiveFailure).c_str());
        state.SetIterationTime(attempt.seconds);
        state.counters["MB_per_s"] = static_cast<double>(size) / attempt.seconds / 1e6;
        state.counters["goal_MB_per_s"] = kGoalMBPerSecond;
    }
}
BENCHMARK(BM_FileTransferOverDataChannel)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

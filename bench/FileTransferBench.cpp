// Goodput of the file path without a network: the sender's chunking and hashing feeding the
// receiver's writing and hashing in one process, all on one manual executor, up to the moved
// and flushed file. Reported as bytes per second of file content.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"
#include "transfer/FileTransferReceiver.hpp"
#include "transfer/FileTransferSender.hpp"
#include "transfer/tools/TransferDemo.hpp"

namespace {

using namespace kx;
namespace fs = std::filesystem;

// The frame is taken by value so that the coroutine owns the bytes while receive is suspended. The
// receiver is only borrowed and must outlive the task.
Task<void> intoReceiver(FileTransferReceiver* receiver, std::vector<std::uint8_t> frame) {
    (void)co_await receiver->receive(std::move(frame));
}

Task<void> transferOnce(std::shared_ptr<FileTransferSender> sender, fs::path destination,
                        std::shared_ptr<Executor> executor, bool* ok) {
    FileTransferReceiverOptions options;
    options.executor = executor;
    options.freeSpaceMargin = 0;
    // The destination is the same folder in each iteration, so from the second one on the file
    // moved there earlier is in the way; hence overwrite.
    auto receiver = co_await FileTransferReceiver::open(
        sender->makeOffer(std::nullopt), destination, FileConflictPolicy::overwrite, options);
    FileTransferReceiver* target = receiver.get();
    // Each frame is awaited through the receiver's task. The digest is complete only once the
    // whole file has been sent, so finish has to come after this.
    const std::string digest = co_await sender->send(
        0, [] { return std::int64_t{0}; },
        [target](std::vector<std::uint8_t> frame) {
            return intoReceiver(target, std::move(frame));
        });
    const FileTransferOutcome outcome = co_await receiver->finish(digest);
    *ok = outcome.result.ok;
}

void BM_FileTransferGoodput(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    transferdemo::TemporaryFolder folder("kx-bench-transfer");
    // Written once before the loop, so creating the source is not timed.
    transferdemo::writePatterned(folder.path() / "source.bin", size);
    auto executor = std::make_shared<ManualExecutor>();
    ManualTimers timers(*executor);
    auto sender = FileTransferSender::make("tx-bench", folder.path() / "source.bin",
                                           FileDirection::toHost, std::nullopt, timers, executor);
    for (auto _ : state) {
        bool ok = false;
        // The task writes through the address of ok, a local of this iteration, so runReady has to
        // drive it to its end before ok is read. A transfer that never reaches its last line
        // leaves ok false and counts as failed.
        spawn(*executor, transferOnce(sender, folder.path() / "received", executor, &ok));
        executor->runReady();
        if (!ok) state.SkipWithError("transfer failed");
    }
    // Ten iterations of 64 << 20 count as 671,088,640 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
// Wall time is the base of the rate, so time spent waiting on the disk counts too.
BENCHMARK(BM_FileTransferGoodput)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

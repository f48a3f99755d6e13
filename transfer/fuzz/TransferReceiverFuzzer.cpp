// Offers and frames from the peer, fed to a real receiver in a private folder. Input: one
// byte of transfer-id length, the id, two bytes (big-endian) of name length, the name, four
// bytes of offered size, then frames, each two bytes of length and the encoded frame.
// Whatever arrives, nothing may appear outside the destination folder, the part file must hold
// exactly the bytes counted, never more than offered, and a finished file what was accepted.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "protocol/FileDataFrame.hpp"
#include "runtime/ManualExecutor.hpp"
#include "transfer/FileTransferReceiver.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Reader {
    std::span<const std::uint8_t> in;
    bool take(std::size_t n, std::span<const std::uint8_t>& out) {
        if (in.size() < n) return false;
        out = in.first(n);
        in = in.subspan(n);
        return true;
    }
    std::uint64_t number(std::size_t bytes) {
        std::span<const std::uint8_t> raw;
        if (!take(bytes, raw)) return 0;
        std::uint64_t value = 0;
        for (std::uint8_t b : raw) value = (value << 8) | b;
        return value;
    }
    std::string text(std::size_t n) {
        std::span<const std::uint8_t> raw;
        if (!take(std::min(n, in.size()), raw)) return {};
        return std::string(raw.begin(), raw.end());
    }
};

// A private folder named after this process. libFuzzer ends without running exit handlers,
// so each run first removes the folders of runs that are no longer alive.
const fs::path& root() {
    static const fs::path path = [] {
        const std::string prefix = "kx-fuzz-transfer-";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
            const std::string name = entry.path().filename();
            if (!name.starts_with(prefix)) continue;
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                fs::remove_all(entry.path(), ec);
        }
        const fs::path folder = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
        fs::remove_all(folder, ec);
        if (::mkdir(folder.c_str(), 0700) != 0) std::abort();
        return folder;
    }();
    return path;
}

struct Outcome {
    std::shared_ptr<kx::FileTransferReceiver> receiver;
    std::optional<kx::FileTransferOutcome> finished;
    bool done = false;
};

kx::Task<void> run(kx::FileOfferMessage offer, std::vector<Bytes> frames, Outcome* out,
                   std::shared_ptr<kx::Executor> executor) {
    kx::FileTransferReceiverOptions options;
    options.freeSpaceMargin = 0;
    options.executor = std::move(executor);
    Bytes accepted;
    try {
        out->receiver = co_await kx::FileTransferReceiver::open(
            offer, root() / "dest", kx::FileConflictPolicy::autoRename, options);
    } catch (const kx::FileTransferError&) {
    }
    if (out->receiver) {
        for (Bytes& frame : frames) {
            const std::uint64_t before = out->receiver->currentReceivedBytes();
            bool ok = true;
            try {
                (void)co_await out->receiver->receive(frame);
            } catch (const kx::FileTransferError&) {
                ok = false;
            } catch (const kx::FileDataFrameError&) {
                ok = false;
            }
            const std::uint64_t after = out->receiver->currentReceivedBytes();
            if (after > offer.size || (!ok && after != before)) std::abort();
            if (ok) accepted.insert(accepted.end(), frame.begin() + 8, frame.end());
            if (fs::file_size(out->receiver->partPath()) != after) std::abort();
        }
        kx::SHA256Hasher hasher;
        hasher.update(accepted);
        try {
            out->finished = co_await out->receiver->finish(hasher.finalizeHex());
        } catch (const kx::FileTransferError&) {
        }
        if (out->finished) {
            std::ifstream in(out->finished->finalPath, std::ios::binary);
            const Bytes stored{std::istreambuf_iterator<char>(in), {}};
            if (stored != accepted || out->finished->finalPath.parent_path() != root() / "dest")
                std::abort();
        }
        co_await out->receiver->abort();
    }
    out->done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader reader{std::span(data, size)};
    kx::FileOfferMessage offer;
    offer.tid = reader.text(reader.number(1));
    offer.name = reader.text(reader.number(2));
    offer.size = reader.number(4);
    offer.dir = kx::FileDirection::toHost;
    std::vector<Bytes> frames;
    while (!reader.in.empty() && frames.size() < 64) {
        const std::string bytes = reader.text(reader.number(2));
        frames.emplace_back(bytes.begin(), bytes.end());
    }

    auto executor = std::make_shared<kx::ManualExecutor>();
    Outcome outcome;
    kx::spawn(*executor, run(std::move(offer), std::move(frames), &outcome, executor));
    executor->runReady();
    if (!outcome.done) std::abort();
    outcome.receiver.reset();

    // Only the destination folder may exist beside nothing; empty it for the next input.
    for (const auto& entry : fs::directory_iterator(root()))
        if (entry.path().filename() != "dest") std::abort();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root() / "dest", ec)) {
        if (entry.path().filename().string().size() > 255) std::abort();
        fs::remove_all(entry.path());
    }
    return 0;
}

/*
 * Runs both ends of the transfer over whatever DemoChannel it is handed. runSender writes the
 * source file, then drives sendFile twice with one FileTransferSender, each time against a freshly
 * started receiver, while runReceiver drives receiveFile in the other process. The two coroutines
 * move in step: offer, accept, frames, end, result. Errors inside them are exceptions, which
 * sendFile turns into Attempt::failure and runReceiver into exit status 1. TemporaryFolder and
 * ChildProcess tie the files and the child's id to scopes.
 */
#include "transfer/tools/TransferDemo.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "runtime/TimerService.hpp"
#include "testsupport/BlockingWait.hpp"
#include "transfer/FileChecksum.hpp"

namespace kx::transferdemo {
namespace fs = std::filesystem;
using K = ControlChannelMessage::Kind;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The next control message; frames in between are an error.
ControlChannelMessage nextControl(DemoChannel& channel, const char* waitingFor) {
    auto incoming = channel.next();
    if (!incoming) throw std::runtime_error(std::string("no ") + waitingFor + " came");
    auto* message = std::get_if<ControlChannelMessage>(&*incoming);
    if (!message) throw std::runtime_error(std::string("a frame came before the ") + waitingFor);
    // The message lives inside the local variant and is reached through a pointer, so without the
    // explicit move it would be copied.
    return std::move(*message);
}

}  // namespace

Task<FileTransferOutcome> receiveFile(DemoChannel* channel, fs::path destination) {
    std::shared_ptr<FileTransferReceiver> receiver;
    std::optional<FileEndMessage> end;
    // Three things must hold before the loop ends: an offer opened the receiver, the end brought
    // its digest, and the byte count reached the offered size. An end that arrives early is
    // therefore only stored, and reading goes on. For an empty file 0 >= 0 holds at once, so offer
    // and end are enough.
    while (!(receiver && end && receiver->currentReceivedBytes() >= receiver->expectedSize())) {
        auto incoming = channel->next();
        if (!incoming)
            throw std::runtime_error(end ? "frames missing after the end" : "the sender went away");
        if (auto* frame = std::get_if<Bytes>(&*incoming)) {
            if (!receiver) throw std::runtime_error("a frame came before the offer");
            (void)co_await receiver->receive(std::move(*frame));
            continue;
        }
        const auto& message = std::get<ControlChannelMessage>(*incoming);
        // Control messages of other kinds match neither branch and are ignored.
        if (const auto* offer = message.get<K::fileOffer>()) {
            if (receiver) throw std::runtime_error("a second offer came");
            receiver = co_await FileTransferReceiver::open(*offer, destination,
                                                           FileConflictPolicy::autoRename);
            // The accept carries the offset at which sendFile starts sending, so it can go out
            // only after open has returned.
            channel->sendControl(ControlChannelMessage::fileAccept(receiver->acceptMessage()));
        } else if (const auto* fileEnd = message.get<K::fileEnd>()) {
            if (!receiver) throw std::runtime_error("the end came before the offer");
            end = *fileEnd;
        }
    }
    // The result is sent only after finish returns; if finish throws, the sender gets no result
    // from this side.
    FileTransferOutcome outcome = co_await receiver->finish(end->sha256);
    channel->sendControl(ControlChannelMessage::fileResult(outcome.result));
    co_return outcome;
}

int runReceiver(DemoChannel& channel, const fs::path& destination) {
    try {
        const FileTransferOutcome outcome =
            testing::blockingWait(receiveFile(&channel, destination));
        std::cout << "receiver: stored " << outcome.finalPath.filename().string()
                  << " sha256=" << outcome.result.sha256 << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "receiver: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

// The channel is a raw pointer and must outlive the task, while the sender is kept alive by the
// coroutine's own shared_ptr. Fields filled before a failure keep their values, so an attempt can
// hold an offset and even a digest without a result.
Task<Attempt> sendFile(std::shared_ptr<FileTransferSender> sender, DemoChannel* channel,
                       FileTransferSender::ProgressHandler progress) {
    Attempt attempt;
    const auto start = std::chrono::steady_clock::now();
    try {
        channel->sendControl(ControlChannelMessage::fileOffer(sender->makeOffer(std::nullopt)));
        const ControlChannelMessage reply = nextControl(*channel, "accept");
        const auto* accept = reply.get<K::fileAccept>();
        if (!accept) throw std::runtime_error("the receiver did not accept");
        attempt.acceptedOffset = accept->offset;
        attempt.digest = co_await sender->send(
            accept->offset, [] { return std::int64_t{0}; },
            [channel](Bytes frame) { return channel->sendFrame(std::move(frame)); },
            std::move(progress));
        // The end is sent only once the frames have left this side.
        co_await channel->flush();
        channel->sendControl(
            ControlChannelMessage::fileEnd(FileEndMessage{sender->tid(), *attempt.digest}));
        const ControlChannelMessage answer = nextControl(*channel, "result");
        const auto* result = answer.get<K::fileResult>();
        if (!result) throw std::runtime_error("the receiver answered the end with something else");
        attempt.result = *result;
    } catch (const std::exception& e) {
        attempt.failure = e.what();
    }
    attempt.seconds = secondsSince(start);
    co_return attempt;
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
    // name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (keep_)
        std::cout << "kept " << path_.string() << std::endl;
    else
        fs::remove_all(path_, ignored);
}

void ChildProcess::kill() {
    // After reaping, pid_ is -1. Passing that to ::kill would signal every process this one may
    // signal, so the check must come first.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Called for its wait: the killed child is reaped and has ended by the time kill returns.
    exitedCleanly();
}

bool ChildProcess::exitedCleanly() {
    if (pid_ > 0) {
        ::waitpid(pid_, &status_, 0);
        // A reaped id can be reused by the system, so it is dropped here; later calls answer from
        // the stored status_.
        pid_ = -1;
    }
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

std::optional<SenderOptions> senderOptions(int argc, char** argv, const char* program) {
    SenderOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--mib" && i + 1 < argc) {
            options.mib = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::cerr << "usage: " << program << " [--mib N] [--keep]" << std::endl;
            return std::nullopt;
        }
    }
    return options;
}

void writePatterned(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::uint64_t at = 0; at < size; at += block.size()) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            const std::uint64_t x = at + i;
            // Takes bits 13 to 20 of the product: offset 0 gives 0, offset 1 gives 187, offset 2
            // gives 119.
            block[i] = static_cast<char>((x * 2654435761u) >> 13);
        }
        // The last block is cut to what remains: for 1,572,864 bytes the second pass writes
        // 524,288.
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - at)));
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

int runSender(const SenderOptions& options, const StartReceiver& startReceiver) {
    TemporaryFolder folder("kx-transfer-run");
    if (options.keep) folder.keep();
    const fs::path source = folder.path() / "source.bin";
    const fs::path destination = folder.path() / "received";
    // Stays 1 unless every check at the end passes, so any exception also reports failure.
    int status = 1;
    try {
        writePatterned(source, options.mib << 20);
        // Declared before the sender, so it is destroyed after it.
        TimerService timers;
        auto sender = FileTransferSender::make(transferId, source, FileDirection::toHost,
                                               std::nullopt, timers);
        std::cout << "sender: offering " << sender->fileName() << " of " << sender->totalSize()
                  << " bytes" << std::endl;

        // The first receiver dies once 40 % of the file has gone out.
        const std::uint64_t killAt = sender->totalSize() * 2 / 5;
        std::unique_ptr<ReceiverProcess> first = startReceiver(destination);
        bool killed = false;
        const Attempt interrupted = testing::blockingWait(
            sendFile(sender, &first->channel(), [&](const FileTransferProgress& progress) {
                // Progress can be reported again past the threshold; the flag makes the kill
                // happen once. For 64 MiB, killAt is 26,843,545 bytes.
                if (!killed && progress.bytesTransferred >= killAt) {
                    first->kill();
                    killed = true;
                }
            }));
        first.reset();
        std::cout << "sender: receiver killed, first attempt ended: "
                  << (interrupted.failure.empty() ? "completed" : interrupted.failure) << std::endl;

        std::unique_ptr<ReceiverProcess> second = startReceiver(destination);
        const Attempt resumed = testing::blockingWait(sendFile(sender, &second->channel()));
        if (!resumed.result) throw std::runtime_error("second attempt failed: " + resumed.failure);
        // Must precede the reset, as destroying a ChildProcess kills one still running. It also
        // means the stored file is hashed only after its writer has ended.
        const bool receiverOk = second->exitedCleanly();
        second.reset();

        const std::string stored = FileChecksum::sha256Hex(destination / sender->fileName());
        // Only bytes sent by the second attempt count towards the rate: 67,108,864 - 25,165,824
        // leaves 41,943,040, which in 0.5 s gives 83.9 MB/s.
        const std::uint64_t resumedBytes = sender->totalSize() - resumed.acceptedOffset;
        std::printf("sender: resumed at %llu of %llu bytes; the rest took %.2f s (%.1f MB/s)\n",
                    static_cast<unsigned long long>(resumed.acceptedOffset),
                    static_cast<unsigned long long>(sender->totalSize()), resumed.seconds,
                    static_cast<double>(resumedBytes) / resumed.seconds / 1e6);
        // The digest can be dereferenced because sendFile sets it before it can set a result.
        std::cout << "sender: sha256=" << *resumed.digest << "\n"
                  << "receiver: sha256=" << resumed.result->sha256
                  << " ok=" << (resumed.result->ok ? "true" : "false") << "\n"
                  << "stored file: sha256=" << stored << std::endl;
        // Offset 0 would mean starting over, and the full size would leave nothing to send;
        // neither counts as a resume.
        const bool resumedFromPart =
            resumed.acceptedOffset > 0 && resumed.acceptedOffset < sender->totalSize();
        if (receiverOk && resumed.result->ok && resumedFromPart &&
            resumed.result->sha256 == *resumed.digest && stored == *resumed.digest) {
            std::cout << "digests match" << std::endl;
            status = 0;
        } else {
            std::cout << "transfer failed" << (resumedFromPart ? "" : ": did not resume")
                      << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "sender: " << e.what() << std::endl;
    }
    return status;
}

}  // namespace kx::transferdemo

#include "Vantorix_Host/HostFileTransfers.hpp"

#include <atomic>
#include <exception>
#include <utility>

#include "protocol/TransferId.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/SleepFor.hpp"
#include "transfer/PeerFileName.hpp"

namespace kx {

std::string describe(const HostFileTransferReport& report) {
    using Step = HostFileTransferReport::Step;
    const std::string lead =
        "transfer " + (isValidTransferId(report.tid) ? report.tid : "(invalid id)") + ": ";
    const std::string size = std::to_string(report.size) + " bytes";
    switch (report.step) {
        case Step::accepted:
            return lead + "accepted " + report.fileName + " (" + size + ") from offset " +
                   std::to_string(report.offset);
        case Step::rejected:
            return lead + "rejected (" + report.reason + ")";
        case Step::stored:
            return lead + "stored " + report.fileName + " (" + size + ") at " +
                   report.storedPath.string() + " sha256 " + report.sha256;
        case Step::failed:
            return lead + "failed " + report.fileName + " (" + report.reason + ")";
        case Step::cancelled:
            return lead + "cancelled " + report.fileName + " (" + report.reason + ")";
    }
    return lead + "unknown step";
}

struct HostFileTransfers::Transfer {
    std::shared_ptr<FileTransferReceiver> receiver;
    // Bytes of chunks handed to the receiver's executor and not yet applied.
    std::atomic<std::uint64_t> queuedBytes{0};
    bool overflowed = false;  // main thread: chunks were dropped, the transfer cannot succeed
};

namespace {

// The error's case name: never a value the peer chose.
std::string failureName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileTransferError& e) {
        return std::string(e.caseName());
    } catch (const std::exception&) {
    }
    return "error";
}

}  // namespace

HostFileTransfers::HostFileTransfers(Timers& timers, std::filesystem::path folder,
                                     ControllerLookup controller, HostFileTransfersOptions options,
                                     Reporter reporter)
    : timers_(timers),
      folder_(std::move(folder)),
      controller_(std::move(controller)),
      options_(std::move(options)),
      reporter_(std::move(reporter)) {}

void HostFileTransfers::report(HostFileTransferReport report) const {
    if (reporter_) reporter_(report);
}

Task<> HostFileTransfers::handleControl(ControlChannelMessage message) {
    using K = ControlChannelMessage::Kind;
    if (const auto* offer = message.get<K::fileOffer>())
        co_await takeOffer(*offer);
    else if (const auto* end = message.get<K::fileEnd>())
        co_await finishTransfer(*end);
    else if (const auto* cancel = message.get<K::fileCancel>())
        co_await cancelTransfer(*cancel);
    // Accepts, rejects and results only matter to a sender.
}

Task<> HostFileTransfers::takeOffer(FileOfferMessage offer) {
    auto self = shared_from_this();
    const std::uint64_t epoch = sessionEpoch_;
    std::string failure;
    // The part file of an id whose receiver is still being opened or checked belongs to that
    // receiver. An offer whose name can never be stored leaves a running transfer as it is.
    if (busy_.contains(offer.tid)) {
        failure = "transferBusy";
    } else if (folder_.empty()) {
        failure = "noFolder";
    } else {
        try {
            (void)PeerFileName::sanitize(offer.name);
        } catch (...) {
            failure = failureName(std::current_exception());
        }
    }

    std::shared_ptr<FileTransferReceiver> receiver;
    if (failure.empty()) {
        busy_.insert(offer.tid);
        // A transfer running under this id stops writing first; its part file stays for this
        // offer to resume from.
        if (auto running = transfers_.find(offer.tid); running != transfers_.end()) {
            const std::shared_ptr<Transfer> old = std::move(running->second);
            transfers_.erase(running);
            co_await old->receiver->release();
        }
        if (transfers_.size() >= options_.maxActiveTransfers) {
            failure = "tooManyTransfers";
        } else {
            std::exception_ptr error;
            try {
                FileTransferReceiverOptions receiverOptions;
                receiverOptions.freeSpaceMargin = options_.freeSpaceMargin;
                receiverOptions.executor = options_.receiverExecutor;
                receiver = co_await FileTransferReceiver::open(
                    offer, folder_, FileConflictPolicy::autoRename, std::move(receiverOptions));
            } catch (...) {
                error = std::current_exception();
            }
            if (error) failure = failureName(error);
        }
        // The session ended while the receiver was being made.
        if (receiver && epoch != sessionEpoch_) co_await receiver->abort();
        busy_.erase(offer.tid);
        if (receiver && epoch != sessionEpoch_) co_return;
    }
    if (!receiver) {
        if (auto* c = controller())
            c->sendFileControl(ControlChannelMessage::fileReject(
                FileRejectMessage{offer.tid, std::string(rejectReason)}));
        report({.step = HostFileTransferReport::Step::rejected,
                .tid = offer.tid,
                .size = offer.size,
                .reason = failure});
        co_return;
    }

    auto transfer = std::make_shared<Transfer>();
    transfer->receiver = receiver;
    transfers_[offer.tid] = transfer;
    const FileAcceptMessage accept = receiver->acceptMessage();
    if (auto* c = controller()) c->sendFileControl(ControlChannelMessage::fileAccept(accept));
    report({.step = HostFileTransferReport::Step::accepted,
            .tid = offer.tid,
            .fileName = receiver->fileName(),
            .size = offer.size,
            .offset = accept.offset});
}

void HostFileTransfers::routeChunk(std::string tid, std::vector<std::uint8_t> data) {
    const auto found = transfers_.find(tid);
    if (found == transfers_.end()) return;
    const std::shared_ptr<Transfer>& transfer = found->second;
    if (transfer->overflowed) return;
    if (transfer->queuedBytes.load() + data.size() > options_.maxQueuedBytes) {
        // The disk cannot keep up: the transfer fails at its end instead of filling memory.
        transfer->overflowed = true;
        runtimeLog("file transfer " + tid + ": more chunks waiting than allowed; dropping them");
        return;
    }
    transfer->queuedBytes += data.size();
    // One job per chunk on the receiver's serial executor: chunks apply in arrival order, and
    // the end's finish (posted there later) comes after every chunk routed before it.
    spawn(transfer->receiver->actorExecutor(), applyChunk(transfer, std::move(data)));
}

Task<> HostFileTransfers::applyChunk(std::shared_ptr<Transfer> transfer,
                                     std::vector<std::uint8_t> data) {
    const std::uint64_t size = data.size();
    try {
        (void)co_await transfer->receiver->receive(std::move(data));
    } catch (const std::exception&) {
        // Dropped: the missing bytes fail the transfer at its end.
    }
    transfer->queuedBytes -= size;
}

Task<> HostFileTransfers::finishTransfer(FileEndMessage end) {
    auto self = shared_from_this();
    const std::uint64_t epoch = sessionEpoch_;
    auto found = transfers_.find(end.tid);
    if (found == transfers_.end()) co_return;
    std::shared_ptr<Transfer> transfer = found->second;
    // Chunks travel on their own channel and may still be on their way.
    for (int pause = 0; pause < endWaitPauses; ++pause) {
        if (transfer->receiver->currentReceivedBytes() >= transfer->receiver->expectedSize()) break;
        co_await sleepFor(timers_, endWaitPauseMs, CancelToken());
        found = transfers_.find(end.tid);
        if (found == transfers_.end()) co_return;  // cancelled, or the session ended
        transfer = found->second;
    }
    transfers_.erase(end.tid);
    busy_.insert(end.tid);

    std::optional<FileTransferOutcome> outcome;
    std::exception_ptr error;
    try {
        outcome = co_await transfer->receiver->finish(end.sha256);
    } catch (...) {
        error = std::current_exception();
    }
    if (!outcome) co_await transfer->receiver->abort();
    busy_.erase(end.tid);

    // A session that ended while the file was being checked gets no answer, nor does the
    // session after it.
    if (auto* c = epoch == sessionEpoch_ ? controller() : nullptr) {
        c->sendFileControl(ControlChannelMessage::fileResult(
            outcome ? outcome->result : FileResultMessage{end.tid, false, ""}));
        c->closeFileChannel(end.tid);
    }
    if (outcome)
        report({.step = HostFileTransferReport::Step::stored,
                .tid = end.tid,
                .fileName = outcome->finalPath.filename().string(),
                .size = transfer->receiver->expectedSize(),
                .storedPath = outcome->finalPath,
                .sha256 = outcome->result.sha256});
    else
        report({.step = HostFileTransferReport::Step::failed,
                .tid = end.tid,
                .fileName = transfer->receiver->fileName(),
                .size = transfer->receiver->expectedSize(),
                .reason = transfer->overflowed ? "tooManyQueuedChunks" : failureName(error)});
}

Task<> HostFileTransfers::cancelTransfer(FileCancelMessage cancel) {
    auto self = shared_from_this();
    const auto found = transfers_.find(cancel.tid);
    if (found == transfers_.end()) co_return;
    const std::shared_ptr<Transfer> transfer = found->second;
    transfers_.erase(found);
    co_await transfer->receiver->abort();
    report({.step = HostFileTransferReport::Step::cancelled,
            .tid = cancel.tid,
            .fileName = transfer->receiver->fileName(),
            .size = transfer->receiver->expectedSize(),
            .reason = "cancelledByViewer"});
}

std::optional<std::uint64_t> HostFileTransfers::receivedBytes(const std::string& tid) const {
    const auto found = transfers_.find(tid);
    if (found == transfers_.end()) return std::nullopt;
    return found->second->receiver->currentReceivedBytes();
}

void HostFileTransfers::setSendRateLimit(std::optional<std::uint64_t> bytesPerSecond) {
    sendRateLimit_ = bytesPerSecond;
}

Task<> HostFileTransfers::endAll() {
    auto self = shared_from_this();
    ++sessionEpoch_;
    const auto ended = std::exchange(transfers_, {});
    for (const auto& entry : ended) {
        co_await entry.second->receiver->abort();
        report({.step = HostFileTransferReport::Step::cancelled,
                .tid = entry.first,
                .fileName = entry.second->receiver->fileName(),
                .size = entry.second->receiver->expectedSize(),
                .reason = "sessionEnded"});
    }
}

}  // namespace kx

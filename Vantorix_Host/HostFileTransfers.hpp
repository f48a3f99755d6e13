#pragma once
// HostFileTransfers: the files a viewer sends to the host during a session, received into the
// host's folder for received files.
//
// An offer gets a FileTransferReceiver (conflict policy autoRename) and is answered with its
// accept (the offset to resume from, the stored name) or, when no receiver can be made, with a
// reject "unable_to_accept". Chunks go to their transfer's receiver in arrival order; one that
// cannot be applied is dropped, so the transfer fails at its end. An end waits up to 300 pauses
// of 10 ms for chunks still in flight, then has the receiver check size and digest and move the
// file to its final name, and answers with the result (ok with the digest, or not ok with an
// empty digest and the part file deleted); the transfer's channel is then closed. A cancel
// aborts the transfer and answers nothing. endAll (session end) aborts every transfer: their
// part files are deleted.
//
// The receiver makes the peer's name safe, refuses unsafe transfer ids, writes a 0600 part file
// without following links, keeps within the offered size and the free space, and never
// replaces an existing file. Beyond that: at most maxActiveTransfers transfers at once (further
// offers are rejected), at most maxQueuedBytes of chunks waiting for one receiver (further
// chunks are dropped), and a second offer under a running transfer's id first closes the running
// receiver, keeping its part file for the new one to resume from, so that two receivers never
// write the same part file (a second offer whose name cannot be stored is refused and leaves
// the running one alone; one that comes while the id's receiver is still being opened or its
// file checked is refused). A result is only sent to the session whose end it answers.
//
// Main thread: the main thread only routes; every file operation runs on the receivers' own
// executors. The host never sends files, so the send rate limit has no transfer to apply to;
// it is kept for the transfers that would start under it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Vantorix_Host/HostPorts.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"
#include "transfer/FileTransferReceiver.hpp"

namespace kx {

struct HostFileTransfersOptions {
    // Where the receivers' work runs; null: an executor of its own for each.
    std::shared_ptr<Executor> receiverExecutor;
    std::uint64_t freeSpaceMargin = FileTransferReceiverOptions{}.freeSpaceMargin;
    std::size_t maxActiveTransfers = 8;
    std::uint64_t maxQueuedBytes = 32ull * 1024 * 1024;
};

// One step of a transfer, for the program's log. Never carries the peer's raw texts: names
// are the stored ones, failures the error's case name.
struct HostFileTransferReport {
    enum class Step { accepted, rejected, stored, failed, cancelled };
    Step step{};
    std::string tid;
    std::string fileName;  // the name stored under (accepted, stored)
    std::uint64_t size = 0;
    std::uint64_t offset = 0;          // accepted: where the transfer resumes
    std::filesystem::path storedPath;  // stored
    std::string sha256;                // stored
    std::string reason;                // rejected, failed: what went wrong
};

// The step as the host programs' line: "transfer TID: accepted NAME (N bytes) from offset O",
// "... rejected (REASON)", "... stored NAME (N bytes) at PATH sha256 HEX", "... failed NAME
// (REASON)", "... cancelled NAME (REASON)". An id that is not a valid transfer id (a refused
// offer's may be anything the peer sent) is shown as "(invalid id)".
std::string describe(const HostFileTransferReport& report);

class HostFileTransfers final : public HostFileTransfersPort,
                                public std::enable_shared_from_this<HostFileTransfers> {
  public:
    static constexpr int endWaitPauses = 300;
    static constexpr std::int64_t endWaitPauseMs = 10;
    static constexpr std::string_view rejectReason = "unable_to_accept";

    using ControllerLookup = std::function<HostSessionControllerPort*()>;
    using Reporter = std::function<void(const HostFileTransferReport&)>;

    // `timers` outlive the object. An empty folder (no home folder) refuses every offer.
    HostFileTransfers(Timers& timers, std::filesystem::path folder, ControllerLookup controller,
                      HostFileTransfersOptions options = {}, Reporter reporter = {});

    Task<> handleControl(ControlChannelMessage message) override;
    void routeChunk(std::string tid, std::vector<std::uint8_t> data) override;
    void setSendRateLimit(std::optional<std::uint64_t> bytesPerSecond) override;
    Task<> endAll() override;

    const std::filesystem::path& folder() const { return folder_; }
    std::optional<std::uint64_t> sendRateLimit() const { return sendRateLimit_; }
    std::size_t activeTransfers() const { return transfers_.size(); }
    // The bytes a running transfer holds so far (its progress); none for an unknown id.
    std::optional<std::uint64_t> receivedBytes(const std::string& tid) const;

  private:
    struct Transfer;

    Task<> takeOffer(FileOfferMessage offer);
    Task<> finishTransfer(FileEndMessage end);
    Task<> cancelTransfer(FileCancelMessage cancel);
    static Task<> applyChunk(std::shared_ptr<Transfer> transfer, std::vector<std::uint8_t> data);
    void report(HostFileTransferReport report) const;
    HostSessionControllerPort* controller() const { return controller_ ? controller_() : nullptr; }

    Timers& timers_;
    const std::filesystem::path folder_;
    ControllerLookup controller_;
    const HostFileTransfersOptions options_;
    Reporter reporter_;
    std::map<std::string, std::shared_ptr<Transfer>> transfers_;
    std::set<std::string> busy_;  // ids whose receiver is being opened or finished
    std::optional<std::uint64_t> sendRateLimit_;
    std::uint64_t sessionEpoch_ = 0;  // counts endAll calls
};

}  // namespace kx

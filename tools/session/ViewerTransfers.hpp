#pragma once
// ViewerTransfers: what kx-viewer sends besides input once a session's channels are open, and
// what it prints of the answers: a clipboard text offered to the host (and, when asked, the
// host's clipboard pulled back), and one file sent to the host, with its progress, its end
// and the host's result as lines.
//
// Clipboard and files go only under the session's grants, as the viewer application sends
// them: a text is offered ("clip-<n>") and travels when the host asks for it; a file is
// offered with its size and modification time, sent from the offset the host accepts, at most
// 125000 bytes per second while the path is a relay, and ended with its SHA-256. A failed send
// is cancelled towards the host; the end of the session cancels a running send.
//
// handleEvent runs on the controller's executor, like everything that talks to the controller;
// waitUntilDone and summary on any other thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "runtime/Timers.hpp"
#include "tools/session/SessionProgram.hpp"
#include "transfer/ClipboardCoordinator.hpp"
#include "transfer/FileTransferSender.hpp"

namespace kx::program {

class ViewerTransfers : public std::enable_shared_from_this<ViewerTransfers> {
  public:
    static constexpr std::uint64_t relayRateLimit = 125000;  // bytes per second
    // Longest wait for the clipboard channel to open, and for the host to ask for an offer
    // before it is made again (three times in all).
    static constexpr std::int64_t channelOpenTimeoutMs = 5000;
    static constexpr std::int64_t offerAnswerTimeoutMs = 2000;
    static constexpr int offerAttempts = 3;

    struct Options {
        std::optional<std::filesystem::path> sendFile;
        std::optional<std::string> clipboardText;
        bool pullClipboard = false;  // after the text went over (or at once without one)
    };

    // `timers` and `printer` outlive the object.
    ViewerTransfers(std::shared_ptr<KXViewerSessionController> controller, Timers& timers,
                    Printer& printer, Options options);
    ViewerTransfers(const ViewerTransfers&) = delete;
    ViewerTransfers& operator=(const ViewerTransfers&) = delete;

    // The controller's events, on its executor.
    void handleEvent(const ViewerSessionEvent& event);

    // Waits until the file has its result and the clipboard its answers (or each has failed);
    // false after the time-out.
    bool waitUntilDone(double seconds);
    // The closing summary's lines ("transfer: …", "clipboard: …"); empty for nothing asked.
    std::vector<std::string> summary() const;

  private:
    using Clock = std::chrono::steady_clock;

    static Task<> start(std::weak_ptr<ViewerTransfers> weak, Timers* timers);
    static Task<> sendAccepted(std::shared_ptr<ViewerTransfers> self, FileAcceptMessage accept);
    void offerFile();
    void handleClipboard(const ClipChannelMessage& message);
    void handleFileControl(const ControlChannelMessage& message);
    void pull();
    // Marks that part done with its summary line.
    void finish(bool ViewerTransfers::*done, std::string line);

    const std::shared_ptr<KXViewerSessionController> controller_;
    Timers& timers_;
    Printer& printer_;
    const Options options_;
    ClipboardCoordinator coordinator_{false};

    // Controller executor only.
    bool started_ = false;
    bool relayPath_ = false;
    std::shared_ptr<FileTransferSender> sender_;
    std::optional<std::string> offeredClipId_;
    bool clipAsked_ = false;
    bool pullSent_ = false;
    Clock::time_point offeredAt_, acceptedAt_;
    std::uint64_t acceptedOffset_ = 0;
    std::string sentDigest_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool fileDone_ = false;
    bool clipboardDone_ = false;
    bool pullDone_ = false;
    std::vector<std::string> summary_;
};

}  // namespace kx::program

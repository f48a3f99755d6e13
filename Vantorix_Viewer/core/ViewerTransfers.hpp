#pragma once
// ViewerTransfers: the session's clipboard and its one file transfer on the viewer. Main thread.
//
// Clipboard: a text goes to the host as an offer ("clip-<n>") and travels when the host asks
// for it; the host's clipboard comes back for a pull ("pull-<unix seconds>") or, with automatic
// sync on, for each of its offers. The host's data is taken only for an id this viewer asked
// for in the current session, once per request. Every end of a session (its ended event, the
// owner's disconnect, an abandoned reconnection, the reset of a new connect, a replaced
// controller) forgets the offered texts and the asked ids, so nothing of one host's session
// reaches the next.
//
// Files: one transfer at a time. A new pick cancels the running one towards the host
// ("file.cancel") before its own offer goes out; an accept, reject, result or progress report
// counts only for the running transfer's id. The host has acceptTimeoutMs to accept an offer
// and resultTimeoutMs to answer "file.end"; an expired wait, a failed send and a message the
// channel did not take end the transfer with the interrupted text (and a cancel to the host).
// There is no scoped file access on this platform: the picked file is only remembered, and
// releasing it forgets it.
//
// The desktop clipboard blocks: its calls run on a blocking worker, each with a deadline.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerCalls.hpp"
#include "runtime/BlockingWorkers.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"
#include "transfer/ClipboardCoordinator.hpp"
#include "transfer/FileTransferSender.hpp"
#include "transfer/SystemClipboard.hpp"

namespace kx {

class ViewerTransfers : public std::enable_shared_from_this<ViewerTransfers> {
  public:
    // Bytes per second of a file sent over a relay, which it shares with the picture.
    static constexpr std::uint64_t relayRateLimit = 125000;
    // The host accepts an offer on its own, once the offer has crossed the control channel.
    static constexpr std::int64_t acceptTimeoutMs = 30000;
    // The host checks the received file's size and digest before it answers "file.end".
    static constexpr std::int64_t resultTimeoutMs = 60000;
    // Longest wait for one call of the desktop clipboard.
    static constexpr std::int64_t clipboardCallTimeoutMs = 3000;
    // Longest wait for one call into the controller; a drain waits up to 30 s in the controller.
    static constexpr std::int64_t callTimeoutMs = viewerCallTimeoutMs;
    static constexpr std::int64_t drainTimeoutMs = 35000;
    // Requests of the host's clipboard still waiting for their answer; the oldest goes first.
    static constexpr std::size_t maxAskedIds = 16;

    struct Services {
        std::function<std::int64_t()> wallClockMs = &ViewerAppState::wallClockMs;
        std::function<std::string()> newTransferId = &ViewerTransfers::makeTransferId;
        // Where the desktop clipboard's calls run; none: the process's workers.
        BlockingWorkers* workers = nullptr;
        // Where file sends run; none: each sender on a serial executor of its own.
        std::shared_ptr<Executor> senderExecutor;
    };

    // `clipboard` none: a clipboard held in memory.
    ViewerTransfers(ViewerAppState& state, Executor& main, Timers& timers,
                    std::shared_ptr<SystemClipboard> clipboard, Services services);
    ViewerTransfers(ViewerAppState& state, Executor& main, Timers& timers,
                    std::shared_ptr<SystemClipboard> clipboard)
        : ViewerTransfers(state, main, timers, std::move(clipboard), Services{}) {}
    ~ViewerTransfers();
    ViewerTransfers(const ViewerTransfers&) = delete;
    ViewerTransfers& operator=(const ViewerTransfers&) = delete;

    // "tx-" and the first 12 hex digits of 16 random bytes.
    static std::string makeTransferId();

    ClipboardCoordinator& clipboardCoordinator() { return coordinator_; }

    // The session screen's operations.
    Task<> sendClipboardText(std::string text);
    Task<> sendLocalClipboard();
    Task<> pullHostClipboard();
    void sendFile(std::filesystem::path file);
    void cancelFileTransfer();

    // The session event handler's steps.
    Task<> handleHostClipboard(ClipChannelMessage message);
    void handleFileControl(const ControlChannelMessage& message);
    void applyGrants(const SessionGrants& grants);
    void applyPathKind(PathKind kind);
    // Any end of the session: offers and requests forgotten, clipboard exchange off, the
    // transfer stopped without a word to the host (its channels go with the session), the
    // picked file released.
    void endSession();
    void releaseSecurityScopedFile();

    // Non-empty while a transfer runs.
    const std::shared_ptr<FileTransferSender>& activeFileSender() const { return sender_; }
    const std::optional<std::filesystem::path>& activeSecurityScopedFileURL() const {
        return pickedFile_;
    }

  private:
    enum class Stage { offered, sending, ended };

    // `replaced`: the transfer this pick cancelled, stopped on the host before the new offer.
    static Task<> beginFileTransfer(std::weak_ptr<ViewerTransfers> weak, std::filesystem::path file,
                                    std::uint64_t pick, std::optional<std::string> replaced);
    static Task<> runAcceptedFileSend(std::weak_ptr<ViewerTransfers> weak,
                                      std::shared_ptr<FileTransferSender> sender,
                                      FileAcceptMessage accept);
    static Task<> stopOnHost(std::weak_ptr<ViewerTransfers> weak, std::string tid);
    static Task<> expireAfter(std::weak_ptr<ViewerTransfers> weak,
                              std::shared_ptr<FileTransferSender> sender, Stage stage,
                              std::int64_t ms, std::string what, CancelToken token);
    Task<bool> sent(Task<bool> send, std::string what);
    Task<std::optional<std::string>> readClipboard();
    Task<bool> writeClipboard(std::string text);
    void publishFileProgress(const FileTransferProgress& progress);
    void armDeadline(Stage stage, std::int64_t ms, std::string what);
    // Stops the running transfer and clears its fields; the host hears a cancel when asked.
    void stopTransfer(bool tellHost);
    // Ends `sender`'s transfer, when it still runs, with the interrupted text.
    void failTransfer(const std::shared_ptr<FileTransferSender>& sender,
                      const std::string& description, bool tellHost);
    void remember(const std::string& id);
    bool takeAsked(const std::string& id);

    ViewerAppState& state_;
    Executor& main_;
    Timers& timers_;
    std::shared_ptr<SystemClipboard> clipboard_;
    Services services_;
    ClipboardCoordinator coordinator_{false};
    ObservationRegistry<ViewerAppProperty>::Token observation_{};

    std::deque<std::string> askedIds_;  // oldest first
    std::shared_ptr<FileTransferSender> sender_;
    Stage stage_ = Stage::offered;
    std::optional<CancelToken> deadline_;
    // The send the owner cancelled: its end still shows the interrupted text.
    std::weak_ptr<FileTransferSender> ownerCancelled_;
    std::optional<std::filesystem::path> pickedFile_;
    std::uint64_t pick_ = 0;  // grows at every pick, cancel and end: a later pick wins
};

}  // namespace kx

#pragma once
// ViewerTransferReport: what kx-viewer has the viewer core send besides input (one file and a
// clipboard text for the host, the host's clipboard pulled back) and what it prints of them.
// The core does the sending under the session's grants; this report starts the steps, follows
// the controller's raw events and the core's file progress and notices, and keeps one summary
// line per step. Watching, it sends nothing: it follows the file the user sends (from the
// core's offer, seen as the first progress of a new transfer to the host) and keeps its line,
// or "transfer: no file sent" at the session's end.
//
// onEvent runs on the controller's executor, onFileProgress and onNotice on the core's main
// thread, drive on a thread of its own; waitUntilDone and summary on any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KXSession/SessionControllers/SessionEvent.hpp"
#include "protocol/SessionGrants.hpp"
#include "transfer/FileTransferProgress.hpp"

namespace kx::program {

class ViewerTransferReport {
  public:
    // How long the grants may take to reach the core, how long the host has to ask for an
    // offered text before it is offered again (three times in all).
    static constexpr std::int64_t grantsWaitMs = 5000;
    static constexpr std::int64_t offerAnswerTimeoutMs = 2000;
    static constexpr int offerAttempts = 3;

    struct Options {
        std::optional<std::filesystem::path> sendFile;
        std::optional<std::string> clipboardText;
        bool pullClipboard = false;
        // Watching the user's file (the options above unset): the offered file, for its digest.
        bool watch = false;
        std::function<std::optional<std::filesystem::path>()> offeredFile;
    };
    // The core's steps, each run on its main thread before it returns.
    struct Steps {
        std::function<SessionGrants()> grants;
        std::function<void(std::filesystem::path)> sendFile;
        std::function<void(std::string)> sendClipboardText;
        std::function<void()> pullHostClipboard;
    };

    ViewerTransferReport(std::function<void(const std::string&)> say, Options options);

    // The session's channels are up: offers the file and the text, then pulls.
    void drive(const Steps& steps);
    void onEvent(const ViewerSessionEvent& event);
    void onFileProgress(const std::optional<FileTransferProgress>& progress);
    void onNotice(const std::optional<std::string>& notice);

    bool waitUntilDone(double seconds);
    std::vector<std::string> summary() const;

  private:
    using Clock = std::chrono::steady_clock;
    enum class Step { file, clipboard, pull };
    void finish(Step step, std::string line);
    bool done(Step step) const;
    bool waitFor(const std::function<bool()>& condition, std::int64_t ms);
    // Watching: a new transfer to the host has been offered.
    void followOffer(const FileTransferProgress& progress);
    // Watching: `tid` is not the transfer followed (under the lock).
    bool otherTransfer(const std::string& tid) const;

    std::function<void(const std::string&)> say_;
    Options options_;
    std::string fileDigest_;  // of the file to send
    std::string fileName_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool fileDone_, clipboardDone_, pullDone_;
    std::vector<std::string> summary_;
    bool fileOffered_ = false;
    std::optional<std::string> offeredTid_;             // watching: the offer followed
    std::optional<std::filesystem::path> offeredFile_;  // watching: its file
    Clock::time_point offeredAt_{}, acceptedAt_{};
    std::optional<std::string> acceptedTid_;
    std::uint64_t acceptedOffset_ = 0;
    std::uint64_t fileSize_ = 0;
    int nextQuarter_ = 1;
    bool progressShown_ = false;
    bool clipAsked_ = false;
    bool pullSent_ = false;
};

}  // namespace kx::program

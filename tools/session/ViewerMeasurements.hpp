#pragma once
// What the viewer programs measure in a real session, shared by kx-viewer and VantorixViewer's
// --media-log: the controller's events as lines (describe), the frame numbers of the test scene
// in the decoded pictures (NumberReader, a frame target), the onsets of its tone in the sound the
// core plays (OnsetDetector behind ListeningBackend), one session's event lines and record
// (SessionEventLines), the summary texts and the media log for the figures. WatchedSessions puts
// them together for a window program, one session after the other.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KXMedia/ProcessMetrics.hpp"
#include "KXMedia/RemoteVideoRendererProxy.hpp"
#include "KXMedia/ViewerAudioEngine.hpp"
#include "KXSession/SessionControllers/SessionEvent.hpp"
#include "tools/session/SessionProgram.hpp"
#include "tools/session/ViewerTransferReport.hpp"

namespace kx::program {

// One printed line, whole.
using Say = std::function<void(const std::string&)>;

const char* phaseName(ViewerSessionPhase::Case phase);
// The event's name and its printable values.
std::pair<std::string, std::string> describe(const ViewerSessionEvent& event);

// Decoded pictures: when each frame number of the test scene was first seen (monotonic ns).
class NumberReader final : public VideoFrameTarget {
  public:
    void setSize(VideoSize) override {}
    void renderFrame(const RemoteVideoFrame& frame) override;
    // Forgets what was read: a new session starts.
    void restart();
    std::map<std::uint32_t, std::int64_t> decoded() const;
    std::pair<int, int> size() const;
    std::string summary() const;

  private:
    mutable std::mutex mutex_;
    std::uint64_t frames_ = 0;
    int width_ = 0, height_ = 0;
    std::map<std::uint32_t, std::int64_t> decoded_;
};

// Onsets of loud sound in the playout: a peak above 0.1 after at least 100 ms below 0.02, the
// first 512 since the last restart. The render thread only stores into a fixed ring; restart
// and onsets run on one other thread.
class OnsetDetector {
  public:
    static constexpr std::size_t capacity = 512;
    void listen(const float* samples, std::size_t count, std::uint32_t frames);
    void restart();
    std::vector<std::int64_t> onsets() const;

  private:
    std::uint64_t quietFrames_ = 0;  // render thread only
    std::array<std::atomic<std::int64_t>, capacity> onsets_{};
    std::atomic<std::size_t> count_{0};  // onsets stored since the start
    std::atomic<std::size_t> base_{0};   // count_ at the last restart
};

// The sound backend with an ear on the playout: every buffer the core filled is listened to.
class ListeningBackend final : public ViewerAudioBackend {
  public:
    ListeningBackend(std::shared_ptr<ViewerAudioBackend> inner,
                     std::shared_ptr<OnsetDetector> onsets);
    std::unique_ptr<ViewerAudioGraph> build(bool withMicrophone,
                                            ViewerAudioCallbacks callbacks) override;

  private:
    std::shared_ptr<ViewerAudioBackend> inner_;
    std::shared_ptr<OnsetDetector> onsets_;
};

// One session's controller events: each printed as "event NAME VALUES" (a host state only when
// it changed), counted and marked in the record at `nowMs`, the viewer's statistics kept for the
// path figures, the path changes kept with their monotonic ns. Controller's executor; the
// record and the path changes may be read on any thread.
class SessionEventLines {
  public:
    SessionEventLines(Say say, std::function<std::int64_t()> nowMs);
    void onEvent(const ViewerSessionEvent& event);
    SessionRecord& record() { return record_; }
    const SessionRecord& record() const { return record_; }
    std::vector<std::pair<std::string, std::int64_t>> pathChanges() const;

  private:
    Say say_;
    std::function<std::int64_t()> nowMs_;
    SessionRecord record_;
    std::string shownHostState_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::int64_t>> pathChanges_;
};

// The summary texts, each after "summary ".
// "times from the connect request: accept X ms, ..." from the record's marks.
std::string timesText(const SessionRecord& record, std::int64_t requestedAtMs);
std::string soundText(std::size_t onsets);
// "path: ... bytes/s ..."; none without a selected path and the viewer's statistics after it.
std::optional<std::string> pathText(const SessionRecord& record);
std::string sessionText(int endedEvents, ViewerSessionPhase phase);
// "canvas: N frames drawn in S.S s (F.F per second)".
std::string canvasText(std::uint64_t frames, double seconds);

// The media log for the figures: "decoded N T", "heard T", "size W H", "path KIND T". False
// when the file cannot be written.
bool writeMediaLog(const std::filesystem::path& file, const NumberReader& reader,
                   const std::vector<std::int64_t>& onsets,
                   const std::vector<std::pair<std::string, std::int64_t>>& pathChanges);

// A window program's sessions measured one after the other: from the first "phase requesting"
// to the session's "ended" event, then the summary lines and the media log file (truncated).
// The event lines print between sessions too. onEvent runs on the controller's executor,
// onFileProgress and onNotice on the core's main thread.
class WatchedSessions {
  public:
    // The video canvas's drawn frames: the count since the last restart and the monotonic ns
    // of the first of them.
    struct CanvasCount {
        std::uint64_t frames = 0;
        std::optional<std::int64_t> firstAtNs;
    };
    struct Parts {
        Say say;
        std::filesystem::path mediaLog;
        std::function<CanvasCount()> canvas;
        std::function<void()> restartCanvas;
        // The file the core offers now (for its digest).
        std::function<std::optional<std::filesystem::path>()> offeredFile;
    };
    explicit WatchedSessions(Parts parts);

    // The taps: the frame target beside the canvas's, the sound backend around the real one.
    std::shared_ptr<NumberReader> frameTap() const { return reader_; }
    std::shared_ptr<ViewerAudioBackend> listening(std::shared_ptr<ViewerAudioBackend> inner);

    void onEvent(const ViewerSessionEvent& event);
    void onFileProgress(const std::optional<FileTransferProgress>& progress);
    void onNotice(const std::optional<std::string>& notice);

  private:
    struct Session;
    void begin();
    void end(ViewerSessionPhase phase);
    static std::int64_t nowMs();

    Parts parts_;
    std::shared_ptr<NumberReader> reader_ = std::make_shared<NumberReader>();
    std::shared_ptr<OnsetDetector> onsets_ = std::make_shared<OnsetDetector>();
    SessionEventLines between_;  // the lines outside a session
    std::mutex mutex_;           // guards session_ against the main thread's calls
    std::shared_ptr<Session> session_;
};

}  // namespace kx::program

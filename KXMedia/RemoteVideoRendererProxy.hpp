#pragma once
// RemoteVideoRendererProxy: the viewer's long-lived renderer of the remote video track. It
// forwards each frame, on the engine's frame thread, to whatever target is attached (held
// weakly: a view's frame slot, never the view), keeps the latest frame and the video size so
// that a newly attached target shows a picture at once, counts frames and reports size changes.
// Size changes and replays reach the target and the size handler on the main executor; frames
// never leave the frame thread and are never copied. A frame tap (test runs' measurements, also
// held weakly) gets every frame after the target, on the frame thread; no sizes, no replays.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "KXMedia/VideoFrames.hpp"
#include "runtime/Clock.hpp"
#include "runtime/Executor.hpp"

namespace kx {

struct VideoSize {
    double width = 0;
    double height = 0;
    bool operator==(const VideoSize&) const = default;
};

// What draws remote frames: called on the frame thread (renderFrame) and the main thread.
class VideoFrameTarget {
  public:
    virtual ~VideoFrameTarget() = default;
    virtual void setSize(VideoSize size) = 0;
    virtual void renderFrame(const RemoteVideoFrame& frame) = 0;
};

class RemoteVideoRendererProxy final
    : public VideoRenderer,
      public std::enable_shared_from_this<RemoteVideoRendererProxy> {
  public:
    using SizeHandler = std::function<void(VideoSize)>;
    using FrameHandler = std::function<void()>;

    // main: the viewer's main executor (outlives the proxy); uptime: monotonic milliseconds.
    static std::shared_ptr<RemoteVideoRendererProxy> create(Executor& main, SteadyClock uptime);

    void setTarget(std::shared_ptr<VideoFrameTarget> target);
    void setFrameTap(std::shared_ptr<VideoFrameTarget> tap);
    void setCallbacks(SizeHandler onVideoSizeChanged, FrameHandler onFrameRendered);
    VideoSize currentVideoSize() const;
    std::optional<VideoSize> receivedVideoSize() const;
    std::uint64_t renderedFrameCount() const;
    double secondsSinceLastFrame() const;
    void resetFrameClock();

    // From the engine.
    void setSize(VideoSize size);
    void renderFrame(const RemoteVideoFrame& frame) override;

  private:
    RemoteVideoRendererProxy(Executor& main, SteadyClock uptime);
    bool onMain() const { return Executor::current() == &main_; }
    void replay();
    void sizeOnMain(VideoSize size, const SizeHandler& handler);

    Executor& main_;
    SteadyClock uptime_;
    mutable std::mutex lock_;
    std::weak_ptr<VideoFrameTarget> targetRenderer_;
    std::weak_ptr<VideoFrameTarget> frameTap_;
    bool hasReceivedVideoSize_ = false;
    VideoSize currentVideoSize_{1920, 1080};
    std::optional<RemoteVideoFrame> latestFrame_;
    std::uint64_t renderedFrames_ = 0;
    double lastFrameUptime_ = 0;  // seconds; 0: no frame in this clock period
    SizeHandler onVideoSizeChanged_;
    FrameHandler onFrameRendered_;
};

// A view's frame target: the latest frame and size behind a lock, read by the view when it
// draws. Owned by the view through shared ownership, so frames in flight on the engine's
// thread never touch a view being destroyed on the main thread.
//
// New-frame notification: the handler runs (on the thread delivering the frame) for the first
// frame after the view last took one, and not again until the view calls takeNewFrame, so a
// burst of frames between two draws asks the view for one redraw only.
class VideoFrameSlot final : public VideoFrameTarget {
  public:
    using NewFrameHandler = std::function<void()>;

    void setSize(VideoSize size) override;
    void renderFrame(const RemoteVideoFrame& frame) override;
    std::optional<RemoteVideoFrame> latestFrame() const;
    std::optional<VideoSize> size() const;
    std::uint64_t frameCount() const;

    // Replaces the handler; once this returns, the previous handler is not running and never
    // runs again (a view clears it before it goes). A frame already waiting notifies at once.
    void setNewFrameHandler(NewFrameHandler handler);
    // The frame delivered since the last call, if any; re-arms the notification.
    std::optional<RemoteVideoFrame> takeNewFrame();

  private:
    void notify();

    mutable std::mutex mutex_;
    std::optional<RemoteVideoFrame> frame_;
    std::optional<VideoSize> size_;
    std::uint64_t frames_ = 0;
    bool fresh_ = false;       // a frame has come since the last takeNewFrame
    bool notified_ = false;    // the handler has been asked since the last takeNewFrame
    std::mutex handlerMutex_;  // held while the handler runs, so clearing it waits for a call
    NewFrameHandler handler_;
};

}  // namespace kx

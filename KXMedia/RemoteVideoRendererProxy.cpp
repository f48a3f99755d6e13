/*
 * Carries remote frames and sizes to a weakly held target, and holds the newest frame for a view
 * to draw. Each proxy method copies what it needs under lock_ and releases it before calling a
 * target or handler, so those may call back into the proxy. Frames go out on the calling thread,
 * while sizes and replays run on the main executor. VideoFrameSlot is such a target: mutex_ guards
 * its data and handlerMutex_ its handler, and the two are never held together by its own methods.
 */
#include "KXMedia/RemoteVideoRendererProxy.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace kx {

std::shared_ptr<RemoteVideoRendererProxy> RemoteVideoRendererProxy::create(Executor& main,
                                                                           SteadyClock uptime) {
    // The constructor is private, so each proxy is owned by a shared_ptr, which weak_from_this
    // needs in the posted tasks.
    return std::shared_ptr<RemoteVideoRendererProxy>(
        new RemoteVideoRendererProxy(main, std::move(uptime)));
}

RemoteVideoRendererProxy::RemoteVideoRendererProxy(Executor& main, SteadyClock uptime)
    : main_(main), uptime_(std::move(uptime)) {}

void RemoteVideoRendererProxy::setTarget(std::shared_ptr<VideoFrameTarget> target) {
    bool replayDue = false;
    {
        std::lock_guard guard(lock_);
        const auto previous = targetRenderer_.lock();
        // Clearing the target or setting the same one again replays nothing; an expired previous
        // target counts as none.
        replayDue = target && target != previous;
        targetRenderer_ = target;
    }
    if (!replayDue) return;
    if (onMain()) {
        replay();
        return;
    }
    // A weak reference keeps a queued replay from prolonging the proxy's life.
    std::weak_ptr<RemoteVideoRendererProxy> weak = weak_from_this();
    main_.post([weak] {
        if (auto self = weak.lock()) self->replay();
    });
}

void RemoteVideoRendererProxy::setFrameTap(std::shared_ptr<VideoFrameTarget> tap) {
    std::lock_guard guard(lock_);
    frameTap_ = tap;
}

// Reads the target, size and frame when it runs, not when it was posted, so a target replaced in
// between is skipped in favour of the current one. The size goes first so that the target knows it
// before it gets the picture.
void RemoteVideoRendererProxy::replay() {
    std::shared_ptr<VideoFrameTarget> target;
    bool hasSize = false;
    VideoSize size;
    std::optional<RemoteVideoFrame> frame;
    {
        std::lock_guard guard(lock_);
        target = targetRenderer_.lock();
        hasSize = hasReceivedVideoSize_;
        size = currentVideoSize_;
        frame = latestFrame_;
    }
    if (!target) return;
    if (hasSize && size.width > 0 && size.height > 0) target->setSize(size);
    if (frame) target->renderFrame(*frame);
}

void RemoteVideoRendererProxy::setCallbacks(SizeHandler onVideoSizeChanged,
                                            FrameHandler onFrameRendered) {
    // Declared before the guard, so the old handlers are destroyed after lock_ is released;
    // destroying what they captured may run code that calls the proxy.
    SizeHandler oldSize;
    FrameHandler oldFrame;
    std::lock_guard guard(lock_);
    oldSize = std::exchange(onVideoSizeChanged_, std::move(onVideoSizeChanged));
    oldFrame = std::exchange(onFrameRendered_, std::move(onFrameRendered));
}

VideoSize RemoteVideoRendererProxy::currentVideoSize() const {
    std::lock_guard guard(lock_);
    return currentVideoSize_;
}

std::optional<VideoSize> RemoteVideoRendererProxy::receivedVideoSize() const {
    std::lock_guard guard(lock_);
    // Until a size arrives currentVideoSize_ holds its 1920 by 1080 default, which must not pass
    // for a received one.
    if (!hasReceivedVideoSize_) return std::nullopt;
    return currentVideoSize_;
}

std::uint64_t RemoteVideoRendererProxy::renderedFrameCount() const {
    std::lock_guard guard(lock_);
    return renderedFrames_;
}

double RemoteVideoRendererProxy::secondsSinceLastFrame() const {
    double last = 0;
    {
        std::lock_guard guard(lock_);
        last = lastFrameUptime_;
    }
    // Zero means no frame since the start or the last resetFrameClock, reported as infinitely long
    // ago. With a last frame at 12.0 and a clock at 12500 ms the answer is 0.5.
    if (!(last > 0)) return std::numeric_limits<double>::infinity();
    return std::max(0.0, static_cast<double>(uptime_()) / 1000.0 - last);
}

void RemoteVideoRendererProxy::resetFrameClock() {
    std::lock_guard guard(lock_);
    lastFrameUptime_ = 0;
}

void RemoteVideoRendererProxy::sizeOnMain(VideoSize size, const SizeHandler& handler) {
    std::shared_ptr<VideoFrameTarget> target;
    {
        std::lock_guard guard(lock_);
        target = targetRenderer_.lock();
    }
    if (target) target->setSize(size);
    if (handler) handler(size);
}

void RemoteVideoRendererProxy::setSize(VideoSize size) {
    // Written as a negation so that NaN is refused along with zero and negative sizes.
    if (!(size.width > 0 && size.height > 0)) return;
    SizeHandler handler;
    {
        std::lock_guard guard(lock_);
        const bool changed = !hasReceivedVideoSize_ || currentVideoSize_ != size;
        hasReceivedVideoSize_ = true;
        currentVideoSize_ = size;
        // The handler hears only of changes, but the target gets the size every time.
        if (changed) handler = onVideoSizeChanged_;
    }
    if (onMain()) {
        sizeOnMain(size, handler);
        return;
    }
    std::weak_ptr<RemoteVideoRendererProxy> weak = weak_from_this();
    main_.post([weak, size, handler] {
        if (auto self = weak.lock()) {
            self->sizeOnMain(size, handler);
        } else if (handler) {
            // With the proxy gone there is no target to tell, but the handler still learns the
            // size.
            handler(size);
        }
    });
}

void RemoteVideoRendererProxy::renderFrame(const RemoteVideoFrame& frame) {
    const VideoSize size{static_cast<double>(frame.width), static_cast<double>(frame.height)};
    std::shared_ptr<VideoFrameTarget> target, tap;
    SizeHandler sizeHandler;
    FrameHandler frameHandler;
    bool sizeChanged = false;
    {
        std::lock_guard guard(lock_);
        ++renderedFrames_;
        lastFrameUptime_ = static_cast<double>(uptime_()) / 1000.0;
        latestFrame_ = frame;
        // A frame without a usable size is still counted, kept and forwarded; it just leaves the
        // known size alone.
        if (size.width > 0 && size.height > 0 &&
            (!hasReceivedVideoSize_ || currentVideoSize_ != size)) {
            hasReceivedVideoSize_ = true;
            currentVideoSize_ = size;
            sizeChanged = true;
        }
        target = targetRenderer_.lock();
        tap = frameTap_.lock();
        sizeHandler = onVideoSizeChanged_;
        frameHandler = onFrameRendered_;
    }
    if (target) target->renderFrame(frame);
    if (tap) tap->renderFrame(frame);
    if (frameHandler) frameHandler();
    if (!sizeChanged) return;
    std::weak_ptr<RemoteVideoRendererProxy> weak = weak_from_this();
    // Posted even when already on the main executor, so the size follows the frame that brought
    // it.
    main_.post([weak, size, sizeHandler] {
        if (auto self = weak.lock()) self->sizeOnMain(size, sizeHandler);
    });
}

void VideoFrameSlot::setSize(VideoSize size) {
    std::lock_guard guard(mutex_);
    size_ = size;
}

void VideoFrameSlot::renderFrame(const RemoteVideoFrame& frame) {
    bool ask = false;
    {
        std::lock_guard guard(mutex_);
        frame_ = frame;
        ++frames_;
        fresh_ = true;
        // Of three frames between two draws, only the first finds notified_ false and asks for a
        // redraw.
        ask = !std::exchange(notified_, true);
    }
    if (ask) notify();
}

void VideoFrameSlot::notify() {
    // The handler runs with this mutex held, so it may call takeNewFrame but not
    // setNewFrameHandler, which would lock the same mutex again.
    std::lock_guard guard(handlerMutex_);
    if (handler_) handler_();
}

void VideoFrameSlot::setNewFrameHandler(NewFrameHandler handler) {
    NewFrameHandler previous;
    {
        std::lock_guard guard(handlerMutex_);
        previous = std::exchange(handler_, std::move(handler));
    }
    bool ask = false;
    {
        std::lock_guard guard(mutex_);
        // A frame that arrived while nobody listened would otherwise never be asked for.
        if (fresh_) {
            // Set whatever its old value: a request made to the previous handler does not count
            // for this one.
            notified_ = true;
            ask = true;
        }
    }
    if (ask) notify();
}

std::optional<RemoteVideoFrame> VideoFrameSlot::takeNewFrame() {
    std::lock_guard guard(mutex_);
    // Re-arms even when no frame is waiting. The frame itself stays in frame_, so latestFrame can
    // still serve a redraw.
    notified_ = false;
    if (!std::exchange(fresh_, false)) return std::nullopt;
    return frame_;
}

std::optional<RemoteVideoFrame> VideoFrameSlot::latestFrame() const {
    std::lock_guard guard(mutex_);
    return frame_;
}

std::optional<VideoSize> VideoFrameSlot::size() const {
    std::lock_guard guard(mutex_);
    return size_;
}

std::uint64_t VideoFrameSlot::frameCount() const {
    std::lock_guard guard(mutex_);
    return frames_;
}

}  // namespace kx

#include "Vantorix_Viewer/core/ViewerControllerAdapter.hpp"

#include <exception>

namespace kx {
namespace {

using Controller = KXViewerSessionController;

// Runs `fn` (which may return a task) on the controller's executor, then resumes the caller on
// its own executor, also when `fn` throws.
template <class Fn>
auto onActor(std::shared_ptr<Controller> controller, Fn fn)
    -> Task<std::invoke_result_t<Fn, Controller&>> {
    using R = std::invoke_result_t<Fn, Controller&>;
    Executor* back = Executor::current();
    co_await controller->actorExecutor().schedule();
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        try {
            fn(*controller);
        } catch (...) {
            error = std::current_exception();
        }
        if (back) co_await back->schedule();
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<R> result;
        try {
            result.emplace(fn(*controller));
        } catch (...) {
            error = std::current_exception();
        }
        if (back) co_await back->schedule();
        if (error) std::rethrow_exception(error);
        co_return std::move(*result);
    }
}

template <class Fn>
Task<> awaitOnActor(std::shared_ptr<Controller> controller, Fn fn) {
    Executor* back = Executor::current();
    co_await controller->actorExecutor().schedule();
    std::exception_ptr error;
    try {
        co_await fn(*controller);
    } catch (...) {
        error = std::current_exception();
    }
    if (back) co_await back->schedule();
    if (error) std::rethrow_exception(error);
}

// The controller's playout and microphone boxes, which outlive it and are empty without a
// session.
class BoxesEndpoint final : public ViewerAudioEndpoint {
  public:
    explicit BoxesEndpoint(Controller::AudioBoxes boxes) : boxes_(std::move(boxes)) {}
    bool pullPlayoutInterleaved(float* destination, std::uint32_t frames, std::uint32_t channels,
                                float gain) noexcept override {
        if (!destination || frames == 0 || channels == 0) return false;
        try {
            return boxes_.playout->pullInterleaved(destination, frames, channels, gain);
        } catch (...) {
            return false;  // silence
        }
    }
    bool pullPlayoutDeinterleaved(float* left, float* right, std::uint32_t frames,
                                  float gain) noexcept override {
        if (!left || frames == 0) return false;
        try {
            return boxes_.playout->pullDeinterleaved(left, right, frames, gain);
        } catch (...) {
            return false;
        }
    }
    void deliverMicSamples(const float* samples, std::int32_t frames,
                           std::int32_t channels) noexcept override {
        if (!samples || frames <= 0 || channels <= 0) return;
        try {
            boxes_.microphone->enqueueIfEnabled(samples, frames, channels);
        } catch (...) {
            // dropped
        }
    }

  private:
    const Controller::AudioBoxes boxes_;
};

}  // namespace

ViewerControllerAdapter::ViewerControllerAdapter(std::shared_ptr<Controller> controller)
    : controller_(std::move(controller)) {}

Task<> ViewerControllerAdapter::setEventHandler(EventHandler handler) {
    return onActor(controller_, [handler = std::move(handler)](Controller& c) mutable {
        c.setEventHandler(std::move(handler));
    });
}

Task<> ViewerControllerAdapter::connect(PairedHostRecord host, ConnectPurpose purpose,
                                        RelayUserPolicy relayPolicy, bool preferRelayFirst,
                                        bool forceTakeover, double requestTimeoutSeconds) {
    return awaitOnActor(controller_, [=, host = std::move(host)](Controller& c) {
        return c.connect(host, purpose, relayPolicy, preferRelayFirst, forceTakeover,
                         requestTimeoutSeconds);
    });
}

Task<> ViewerControllerAdapter::cancel() {
    return awaitOnActor(controller_, [](Controller& c) { return c.cancel(); });
}

Task<> ViewerControllerAdapter::disconnect(SessionEndReason reason, bool emitEnded, bool notifyPeer,
                                           std::optional<std::string> peerName) {
    return awaitOnActor(controller_, [=, peerName = std::move(peerName)](Controller& c) {
        return c.disconnect(reason, emitEnded, notifyPeer, peerName);
    });
}

Task<> ViewerControllerAdapter::handleSignalingReconnected() {
    return awaitOnActor(controller_, [](Controller& c) { return c.handleSignalingReconnected(); });
}

Task<> ViewerControllerAdapter::preprobeLocalNetwork() {
    return awaitOnActor(controller_, [](Controller& c) { return c.preprobeLocalNetwork(); });
}

Task<> ViewerControllerAdapter::handleNetworkChanged() {
    return awaitOnActor(controller_, [](Controller& c) { return c.handleNetworkChanged(); });
}

Task<std::optional<std::string>> ViewerControllerAdapter::activeSessionId() {
    return onActor(controller_, [](Controller& c) { return c.activeSessionId(); });
}

Task<std::optional<SessionGrants>> ViewerControllerAdapter::activeGrants() {
    return onActor(controller_, [](Controller& c) { return c.activeGrants(); });
}

Task<std::optional<double>> ViewerControllerAdapter::secondsSinceLastFrame() {
    return onActor(controller_, [](Controller& c) { return c.secondsSinceLastFrame(); });
}

void ViewerControllerAdapter::respondToRelayDecision(bool allow) {
    controller_->actorExecutor().post([weak = std::weak_ptr(controller_), allow] {
        if (auto c = weak.lock()) c->respondToRelayDecision(allow);
    });
}

void ViewerControllerAdapter::enterBackgroundOrInterrupt() {
    controller_->actorExecutor().post([weak = std::weak_ptr(controller_)] {
        if (auto c = weak.lock()) c->enterBackgroundOrInterrupt();
    });
}

Task<> ViewerControllerAdapter::sendPointerMove(double x, double y, std::uint64_t seq) {
    return onActor(controller_, [=](Controller& c) { c.sendPointerMove(x, y, seq); });
}

Task<> ViewerControllerAdapter::sendMouseButton(MouseButton button, bool down, double x, double y,
                                                std::int64_t clicks) {
    return onActor(controller_,
                   [=](Controller& c) { c.sendMouseButton(button, down, x, y, clicks); });
}

Task<> ViewerControllerAdapter::sendScroll(double dx, double dy, ScrollUnit unit, ScrollPhase phase,
                                           double x, double y) {
    return onActor(controller_, [=](Controller& c) { c.sendScroll(dx, dy, unit, phase, x, y); });
}

Task<> ViewerControllerAdapter::sendKey(std::uint32_t usage, bool down) {
    return onActor(controller_, [=](Controller& c) { c.sendKey(usage, down); });
}

Task<> ViewerControllerAdapter::sendModifiers(ModifiersMessage modifiers) {
    return onActor(controller_, [=](Controller& c) { c.sendModifiers(modifiers); });
}

Task<> ViewerControllerAdapter::sendText(std::string text) {
    return onActor(controller_, [text = std::move(text)](Controller& c) { c.sendText(text); });
}

Task<> ViewerControllerAdapter::sendReleaseAll() {
    return onActor(controller_, [](Controller& c) { c.sendReleaseAll(); });
}

Task<bool> ViewerControllerAdapter::sendUnlockScreen(Wiped<std::string> password) {
    auto held = std::make_shared<Wiped<std::string>>(std::move(password));
    return onActor(controller_, [held](Controller& c) { return c.sendUnlockScreen(held->value); });
}

Task<bool> ViewerControllerAdapter::sendClipboard(ClipChannelMessage message) {
    return onActor(controller_, [message = std::move(message)](Controller& c) {
        return c.sendClipboard(message);
    });
}

Task<bool> ViewerControllerAdapter::sendFileControl(ControlChannelMessage message) {
    return onActor(controller_, [message = std::move(message)](Controller& c) {
        return c.sendFileControl(message);
    });
}

Task<> ViewerControllerAdapter::sendFileChunk(std::string tid, std::vector<std::uint8_t> frame) {
    return awaitOnActor(controller_,
                        [tid = std::move(tid), frame = std::move(frame)](Controller& c) mutable {
                            return c.sendFileChunk(std::move(tid), std::move(frame));
                        });
}

Task<> ViewerControllerAdapter::drainFileChannel(std::string tid) {
    return awaitOnActor(controller_,
                        [tid = std::move(tid)](Controller& c) { return c.flushFileChannel(tid); });
}

void ViewerControllerAdapter::closeFileChannel(std::string tid) {
    controller_->actorExecutor().post([weak = std::weak_ptr(controller_), tid = std::move(tid)] {
        if (auto c = weak.lock()) c->closeFileChannel(tid);
    });
}

Task<> ViewerControllerAdapter::setDownlinkAudioEnabled(bool enabled) {
    return onActor(controller_, [=](Controller& c) { c.setAudioDownlinkEnabled(enabled); });
}

Task<bool> ViewerControllerAdapter::setMicEnabled(bool enabled) {
    return onActor(controller_, [=](Controller& c) { return c.setMicEnabled(enabled); });
}

Task<> ViewerControllerAdapter::setVideoPrefs(VideoQualityMode mode, std::int64_t maxFps,
                                              std::optional<std::int64_t> maxWidth) {
    return onActor(controller_, [=](Controller& c) { c.setVideoPrefs(mode, maxFps, maxWidth); });
}

Task<> ViewerControllerAdapter::selectDisplay(std::string displayId) {
    return onActor(controller_,
                   [id = std::move(displayId)](Controller& c) { c.selectDisplay(id); });
}

std::shared_ptr<ViewerAudioEndpoint> ViewerControllerAdapter::audioEndpoint() {
    return std::make_shared<BoxesEndpoint>(controller_->audioBoxes());
}

}  // namespace kx

/*
 * Joins screen, system-sound and microphone handling to one session controller. Captured frames
 * and sound go out through the callbacks that startCapture() installs, while the viewer's voice
 * comes back when the microphone bridge pulls from playout_, which holds the source that attach()
 * published. Without a controller, capture still runs and counts, but nothing is sent.
 * stopCapture() ends both directions, and the destructor goes through it too.
 */
#include "Vantorix_Host/media/HostMediaStack.hpp"

#include "KXMedia/Linux/HostAudioOutputBackend.hpp"
#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "KXMedia/Linux/X11ScreenCaptureBackend.hpp"
#include "KXMedia/WebRTC/NativeWebRTCEngine.hpp"

namespace kx {

namespace {

// One controller's playout (the viewer's microphone), for the bridge's render thread.
class ControllerPlayout final : public PlayoutSource {
  public:
    // Shares ownership, so the controller stays alive as long as a published source can still be
    // pulled.
    explicit ControllerPlayout(std::shared_ptr<KXHostSessionController> controller)
        : controller_(std::move(controller)) {}
    bool pullPlayout(float* buffer, std::uint32_t frames, std::uint32_t channels,
                     float gain) noexcept override {
        // The function is noexcept, so an exception that left it would end the process; it becomes
        // a false result instead.
        try {
            return controller_->pullPlayoutInterleavedFloat32(
                buffer, static_cast<std::int32_t>(frames), static_cast<std::int32_t>(channels),
                gain);
        } catch (...) {
            return false;  // silence
        }
    }

  private:
    std::shared_ptr<KXHostSessionController> controller_;
};

}  // namespace

// Several initialisers use members set up before them: outputBackend_ feeds driverStatus_ and
// micBridge_, and screenBackend_ feeds capturer_. Members are initialised in declaration order, so
// the class must declare them in that order.
HostMediaStack::HostMediaStack(Options options)
    : options_(std::move(options)),
      engineFactory_(std::make_shared<NativeWebRTCEngineFactory>(engineTimers_)),
      outputBackend_(std::make_shared<HostAudioOutputBackend>(options_.pulseServer)),
      driverStatus_([backend = outputBackend_] { return backend->driverStatus(); }),
      screenBackend_(std::make_shared<X11ScreenCaptureBackend>(options_.x11Display)),
      capturer_(HostScreenCapturer::create(
          {screenBackend_, std::make_shared<PulseSystemSoundBackend>(options_.pulseServer),
           &videoQueue_, &captureTimers_, HostScreenCapturer::steadyNowUs,
           HostScreenCapturer::sleepUntilSteadyUs})),
      micBridge_(outputBackend_) {
    driverStatus_.current();  // the first look, so that the first poll finds a status
    micBridge_.setPlayoutPullHandler(
        [this](float* destination, std::uint32_t frames, std::uint32_t channels, float gain) {
            return playout_.pull(destination, frames, channels, gain);
        });
}

// The capture and playout callbacks hold this, so both sides are stopped before the members they
// use are destroyed.
HostMediaStack::~HostMediaStack() {
    stop();
}

void HostMediaStack::attach(std::shared_ptr<KXHostSessionController> controller) {
    controller_ = std::move(controller);
    // A null controller publishes no source, which detaches the playout side.
    playout_.publish(controller_ ? std::make_shared<ControllerPlayout>(controller_) : nullptr);
}

std::vector<DisplayInfo> HostMediaStack::displays() {
    return capturer_->availableDisplays();
}

std::vector<ScreenMonitor> HostMediaStack::monitors() {
    return screenBackend_->monitors();
}

ScreenCapturePermissionState HostMediaStack::checkScreenPermission() {
    return capturer_->checkPermission();
}

AudioDriverStatus HostMediaStack::micDriverStatus() {
    return driverStatus_.current();
}

// Handed to the capturer when startCapture() runs, so it has to be set before that.
void HostMediaStack::setCaptureStopHandler(std::function<void(const ScreenCaptureError&)> handler) {
    captureStopped_ = std::move(handler);
}

void HostMediaStack::setDisplaysChangedHandler(
    std::function<void(const std::vector<DisplayInfo>&)> handler) {
    capturer_->setOnDisplaysChanged(std::move(handler));
}

void HostMediaStack::startCapture(const CapturePreferences& preferences) {
    capturer_->start(
        preferences,
        [this](const CapturedVideoFrame& frame) {
            // Counts each frame delivered, also one that is not sent for want of a controller or
            // pixel buffer.
            ++framesCaptured_;
            const auto handedUs = HostScreenCapturer::steadyNowUs();
            // The controller is given nanoseconds: a presentation time of 16667 us is passed as
            // 16667000.
            if (controller_ && frame.pixelBuffer)
                controller_->sendVideoPixelBufferDirect(
                    *frame.pixelBuffer, frame.presentationTimeUs * 1000, frame.width, frame.height);
            // The last time is taken after the send has returned, so its distance from handedUs is
            // the time spent in the controller's call.
            if (frameStages_)
                frameStages_(frame.grabStartedUs, handedUs, HostScreenCapturer::steadyNowUs());
        },
        [this](const CapturedAudioBuffer& buffer) {
            ++soundBuffersCaptured_;
            // The lock covers conversion and enqueue together, so concurrent buffers cannot mix in
            // the converter or overtake each other on the way to the controller.
            std::lock_guard lock(converterMutex_);
            // The size counts single floats, two to a frame: 960 floats are passed as 480 frames
            // of 2 channels. A buffer that the converter cannot turn into stereo is dropped.
            if (auto stereo = converter_.interleavedStereoFloats(buffer); stereo && controller_)
                controller_->enqueueSystemAudioDirect(
                    stereo->data(), static_cast<std::int32_t>(stereo->size() / 2), 2);
        },
        captureStopped_);
    micBridge_.start();
}

// The bridge has to stop before collect(), which relies on no render thread still pulling from a
// replaced source.
void HostMediaStack::stopCapture() {
    capturer_->stop();
    micBridge_.setActiveMic(false);
    micBridge_.stop();
    playout_.collect();  // the render thread is gone: nothing can still use a replaced source
}

// stopCapture() switches the microphone off and startCapture() does not switch it on again, so a
// restarted capture needs this call anew.
void HostMediaStack::setMicActive(bool active) {
    micBridge_.setActiveMic(active);
}

bool HostMediaStack::isCapturing() const {
    return capturer_->isRunning();
}

double HostMediaStack::measuredFps() const {
    return capturer_->currentMeasuredFps();
}

// The destructor calls this again after an explicit stop, so the whole sequence has to bear being
// repeated.
void HostMediaStack::stop() {
    stopCapture();
}

}  // namespace kx

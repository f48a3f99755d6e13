#include "Vantorix_Host/media/HostMediaStack.hpp"

#include <time.h>

#include "KXMedia/Linux/HostAudioOutputBackend.hpp"
#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "KXMedia/Linux/X11ScreenCaptureBackend.hpp"
#include "KXMedia/WebRTC/NativeWebRTCEngine.hpp"

namespace kx {

namespace {
std::int64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}
}  // namespace

HostMediaStack::HostMediaStack(Options options)
    : options_(std::move(options)),
      engineFactory_(std::make_shared<NativeWebRTCEngineFactory>(engineTimers_)),
      outputBackend_(std::make_shared<HostAudioOutputBackend>(options_.pulseServer)),
      capturer_(HostScreenCapturer::create(
          {std::make_shared<X11ScreenCaptureBackend>(options_.x11Display),
           std::make_shared<PulseSystemSoundBackend>(options_.pulseServer), &videoQueue_,
           &captureTimers_, monotonicUs})),
      micBridge_(outputBackend_) {
    micBridge_.setPlayoutPullHandler(
        [this](float* destination, std::uint32_t frames, std::uint32_t channels, float gain) {
            return controller_ && controller_->pullPlayoutInterleavedFloat32(
                                      destination, static_cast<std::int32_t>(frames),
                                      static_cast<std::int32_t>(channels), gain);
        });
}

HostMediaStack::~HostMediaStack() {
    stop();
}

void HostMediaStack::attach(std::shared_ptr<KXHostSessionController> controller) {
    controller_ = std::move(controller);
}

std::vector<DisplayInfo> HostMediaStack::displays() {
    return capturer_->availableDisplays();
}

ScreenCapturePermissionState HostMediaStack::checkScreenPermission() {
    return capturer_->checkPermission();
}

AudioDriverStatus HostMediaStack::micDriverStatus() {
    return VirtualMicOutputBridge::driverStatus(*outputBackend_);
}

void HostMediaStack::startCapture(const CapturePreferences& preferences) {
    capturer_->start(
        preferences,
        [this](const CapturedVideoFrame& frame) {
            ++framesCaptured_;
            if (controller_ && frame.pixelBuffer)
                controller_->sendVideoPixelBufferDirect(*frame.pixelBuffer,
                                                        frame.presentationTimeUs * 1000,
                                                        frame.width, frame.height);
        },
        [this](const CapturedAudioBuffer& buffer) {
            ++soundBuffersCaptured_;
            std::lock_guard lock(converterMutex_);
            if (auto stereo = converter_.interleavedStereoFloats(buffer); stereo && controller_)
                controller_->enqueueSystemAudioDirect(
                    stereo->data(), static_cast<std::int32_t>(stereo->size() / 2), 2);
        },
        nullptr);
    micBridge_.start();
}

void HostMediaStack::stopCapture() {
    capturer_->stop();
    micBridge_.setActiveMic(false);
    micBridge_.stop();
}

void HostMediaStack::setMicActive(bool active) {
    micBridge_.setActiveMic(active);
}

bool HostMediaStack::isCapturing() const {
    return capturer_->isRunning();
}

double HostMediaStack::measuredFps() const {
    return capturer_->currentMeasuredFps();
}

void HostMediaStack::stop() {
    stopCapture();
}

}  // namespace kx

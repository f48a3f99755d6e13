#pragma once
// HostMediaStack: the host's media around its session controller, on the real parts: the
// WebRTC engine factory the controller is given, the screen and system-sound capturer (X11 and
// PulseAudio) whose frames and sound go straight into the controller's direct boxes, and the
// virtual-microphone bridge that plays the viewer's microphone, pulled from the controller
// through a PlayoutSourceBox (the render thread takes no lock and never holds the last
// reference to a controller).
//
// Capture start and stop block (run them from a thread that may wait, such as a runBlocking
// worker, never from the controller's event handler itself). A controller is attached before
// capture starts, and again only while nothing captures (a new signaling connection's
// controller); the capture and sound threads use it without owning a copy, so none of them is
// ever the one that destroys it. stop() (also run by the destructor) ends every
// stream before the stack lets go of the controller. The engines run on the stack's timers: make
// the stack before the controller and let the controller's sessions end before the stack goes.
//
//   HostMediaStack media;
//   deps.engineFactory = media.engineFactory();
//   auto host = KXHostSessionController::make(executor, config, std::move(deps));
//   media.attach(host);
//   // on sessionStarted: media.startCapture(CapturePreferences::make(...)); on ended:
//   media.stopCapture();

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KXMedia/AudioSampleConverter.hpp"
#include "KXMedia/HostScreenCapturer.hpp"
#include "KXMedia/Linux/HostAudioOutputBackend.hpp"
#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "KXMedia/ScreenCaptureTypes.hpp"
#include "KXMedia/VirtualMicOutputBridge.hpp"
#include "KXMedia/WebRTCEngine.hpp"
#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "Vantorix_Host/AudioDriverStatusWatch.hpp"
#include "Vantorix_Host/PlayoutSourceBox.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"

namespace kx {

class HostMediaStack {
  public:
    struct Options {
        std::string x11Display;   // "": $DISPLAY
        std::string pulseServer;  // "": the default server
    };

    HostMediaStack() : HostMediaStack(Options{}) {}
    explicit HostMediaStack(Options options);
    ~HostMediaStack();
    HostMediaStack(const HostMediaStack&) = delete;
    HostMediaStack& operator=(const HostMediaStack&) = delete;

    std::shared_ptr<WebRTCEngineFactory> engineFactory() const { return engineFactory_; }
    // Only while nothing captures (before the first start or after stopCapture()).
    void attach(std::shared_ptr<KXHostSessionController> controller);
    const std::shared_ptr<KXHostSessionController>& attached() const { return controller_; }

    // Throws ScreenCaptureError.
    std::vector<DisplayInfo> displays();
    // The monitors with their places on the screen. Throws ScreenCaptureError.
    std::vector<ScreenMonitor> monitors();
    // The status the last look at the sound server found; never waits (a new look runs on a
    // worker).
    AudioDriverStatus micDriverStatus();
    // Asks the sound server now and waits for its answer (at most the sound client's deadline).
    AudioDriverStatus lookUpMicDriverStatus() { return driverStatus_.lookNow(); }
    // Whether the X display can be read. Blocks on the display.
    ScreenCapturePermissionState checkScreenPermission();

    // Where a running capture that stops by itself is reported, and where the display list
    // goes after a display change; both are called on the capturer's threads and must only
    // hand the report on. Set before the first start.
    void setCaptureStopHandler(std::function<void(const ScreenCaptureError&)> handler);
    void setDisplaysChangedHandler(std::function<void(const std::vector<DisplayInfo>&)> handler);
    // Where each captured frame's times go once it is in the controller: when its grab began,
    // when the capture handed it on and when it had been pushed (after the conversion), on
    // the steady clock in microseconds, called on the capture thread. Set before the first
    // start; for test runs that time the stages of a picture's way.
    using FrameStagesHandler = std::function<void(std::int64_t grabStartedUs, std::int64_t handedUs,
                                                  std::int64_t pushedUs)>;
    void setFrameStagesHandler(FrameStagesHandler handler) { frameStages_ = std::move(handler); }

    // Starts (or restarts) the capture into the controller and the microphone bridge; a bridge
    // that cannot start leaves the capture running. Throws ScreenCaptureError.
    void startCapture(const CapturePreferences& preferences);
    void stopCapture();
    void setMicActive(bool active);
    bool isCapturing() const;

    double measuredFps() const;
    std::uint64_t framesCaptured() const { return framesCaptured_; }
    std::uint64_t soundBuffersCaptured() const { return soundBuffersCaptured_; }

    // Ends every stream; the stack can start again afterwards.
    void stop();

  private:
    Options options_;
    TimerService engineTimers_;
    std::shared_ptr<WebRTCEngineFactory> engineFactory_;
    SerialExecutor videoQueue_{"com.vantorix.capture.video"};
    TimerService captureTimers_;
    std::shared_ptr<HostAudioOutputBackend> outputBackend_;
    AudioDriverStatusWatch driverStatus_;
    // Published by attach(); released on the attaching thread, never on the render thread.
    PlayoutSourceBox playout_;
    std::shared_ptr<ScreenCaptureBackend> screenBackend_;
    std::shared_ptr<HostScreenCapturer> capturer_;
    std::function<void(const ScreenCaptureError&)> captureStopped_;
    FrameStagesHandler frameStages_;
    VirtualMicOutputBridge micBridge_;
    std::shared_ptr<KXHostSessionController> controller_;
    std::mutex converterMutex_;
    AudioSampleConverter converter_;
    std::atomic<std::uint64_t> framesCaptured_{0};
    std::atomic<std::uint64_t> soundBuffersCaptured_{0};
};

}  // namespace kx

#pragma once
// ViewerMediaControls: the session screen's sound, microphone, video and display controls, the
// network-quality reading, and the media wiring of the state object. Main thread.
//
// The audio engine's render and capture threads reach the current session only through the
// audio box: an endpoint over the current controller's playout and microphone boxes, published
// here whenever the controller changes and released here once replaced. The video proxy's size
// and the engine's interruption come back to the main thread, holding these controls weakly.
//
// The microphone is switched on only through setMicEnabled(true); it goes off again through a
// disable, an interruption (the engine could not open it or lost it: the owner is told) and the
// session's own events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "KXMedia/RemoteVideoRendererProxy.hpp"
#include "KXMedia/ViewerAudioEngine.hpp"
#include "Vantorix_Host/presentation/NetworkQualityLevel.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerAudioBox.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"

namespace kx {

// Whether this application may record the microphone.
enum class MicrophoneAccess { notDetermined, restricted, denied, authorized };

class MicrophoneAuthorization {
  public:
    virtual ~MicrophoneAuthorization() = default;
    virtual MicrophoneAccess status() = 0;
    // Asks the owner; true when granted.
    virtual Task<bool> requestAccess() = 0;
};

struct ViewerMediaParts {
    // None: no sound on this machine (the controls still reach the host).
    std::shared_ptr<ViewerAudioBackend> audioBackend;
    // The engine's serial queue; outlives the controls. Needed with a backend.
    Executor* audioQueue = nullptr;
    // None: authorized. The sound server grants every application of the user the same access,
    // so there is nothing to ask on this platform.
    std::shared_ptr<MicrophoneAuthorization> microphoneAuthorization;
};

namespace ViewerMediaTexts {
inline constexpr std::string_view viewOnly = "当前为仅查看模式，无法开启远程麦克风";
inline constexpr std::string_view driverMissing = "Mac 端尚未安装远程麦克风虚拟声卡驱动";
inline constexpr std::string_view accessOff =
    "麦克风权限已关闭，请在系统设置中允许 Vantorix 访问麦克风";
inline constexpr std::string_view accessRefused =
    "未获得麦克风权限，请在系统设置中允许 Vantorix 访问麦克风";
inline constexpr std::string_view microphoneFailed = "无法打开本机麦克风，远程麦克风已关闭";
}  // namespace ViewerMediaTexts

class ViewerMediaControls : public std::enable_shared_from_this<ViewerMediaControls> {
  public:
    // Pause between attempts to release a replaced endpoint an audio call was still inside.
    static constexpr std::int64_t collectRetryMs = 10;

    ViewerMediaControls(ViewerAppState& state, Executor& main, Timers& timers,
                        ViewerMediaParts parts);
    ~ViewerMediaControls();
    ViewerMediaControls(const ViewerMediaControls&) = delete;
    ViewerMediaControls& operator=(const ViewerMediaControls&) = delete;

    // Once, right after construction: the proxy's size callback, the engine's pulls, microphone
    // samples and interruption, and the endpoint of each new controller.
    void wireMediaCallbacks();

    // Switches the host's sound here and, in a task, on the host; the volume stays here, and a
    // call with a volume reaches the host only when it changes the flag.
    void setDownlinkAudio(bool enabled, std::optional<double> volume = std::nullopt);
    // Enabling checks grant, driver, access and the controller's answer in this order; a
    // refusal shows its notice (the controller's refusal none). Disabling always reaches the
    // engine and, when there is one, the controller.
    Task<> setMicEnabled(bool enabled);
    void setVideoPreferences(VideoQualityMode quality, std::int64_t maxFps);
    // What the controller asks the host for when a session's control channel opens.
    static constexpr VideoQualityMode controllerDefaultQuality = VideoQualityMode::clarity;
    static constexpr std::int64_t controllerDefaultMaxFps = 60;
    // Once the session is ready for input (the control channel is open and the controller has
    // sent its own preferences), the choices kept from an earlier session go to the host, so
    // the display panel's check marks tell the truth; the controller's defaults are not sent
    // twice.
    void sendChosenVideoPreferences();
    void sendMutedSound();
    void selectDisplay(std::string displayId);
    void setFillScreen(bool fill) { state_.setFillScreen(fill); }
    NetworkQualityLevel networkQuality() const;

    void applyRemoteVideoSize(VideoSize size);
    // The engine lost the microphone, or never got it: off here, in the engine and on the host,
    // with a notice when it was on.
    void handleMicInterruption();

    const std::shared_ptr<RemoteVideoRendererProxy>& videoProxy() const { return videoProxy_; }
    const std::shared_ptr<ViewerAudioEngine>& audioEngine() const { return engine_; }
    ViewerAudioBox& audioBox() { return *box_; }

  private:
    void publishEndpoint();
    // Tries collect() again after collectRetryMs, until nothing is left waiting.
    void collectLater();
    static Task<> callController(std::weak_ptr<ViewerMediaControls> weak,
                                 std::function<Task<>(ViewerControllerPort&)> call,
                                 std::string what);
    MicrophoneAccess microphoneAccess() const;

    ViewerAppState& state_;
    Executor& main_;
    Timers& timers_;
    ViewerMediaParts parts_;
    std::shared_ptr<RemoteVideoRendererProxy> videoProxy_;
    std::shared_ptr<ViewerAudioEngine> engine_;
    // Shared so that, at the end, the audio queue can hold it until the engine's last graph is
    // gone.
    std::shared_ptr<ViewerAudioBox> box_ = std::make_shared<ViewerAudioBox>();
    std::optional<Timers::TimerId> collectTimer_;
    ObservationRegistry<ViewerAppProperty>::Token controllerObservation_{};
    bool observing_ = false;
};

// The engine's part in a session's life (nothing without an engine): each attempt plays the
// host's sound with the microphone off; a lost grant or a recovery turns capture off; the end
// stops the engine.
void startSessionAudio(ViewerAppState& state);
// The connection's quality as the session screen shows it: from the latest statistics, else the
// path's round-trip time; poor while degraded or reconnecting.
NetworkQualityLevel viewerNetworkQuality(const ViewerAppState& state);
void stopMicCapture(ViewerAppState& state);
void stopSessionAudio(ViewerAppState& state);

}  // namespace kx

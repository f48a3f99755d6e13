#pragma once
// HostSessionEvents: what the host program does with the host session controller's events.
// Main thread, apart from the two closures handed to the controller.
//
// Every event is copied into one job for the main executor, so events reach the main thread
// in the order the controller emitted them. Input, pointer, unlock, file-chunk and release-all
// events are applied in that job at once (input only queues on the sink, a chunk only on the
// transfers' executor). Every other event goes into one lifecycle queue whose events are
// applied one after the other, each after the awaited work of the one before it. Each awaited
// platform call in that queue has a deadline, so a hung capture start or lock-state query can
// delay the queue only by that much.
//
// A session end is applied in two steps: at once, in its dispatch job, input control is taken
// away, every held key and button released, the clipboard refused and an unlock attempt
// stopped; the full teardown then follows in the queue. A session start still waiting in the
// queue when an end arrived belongs to an ended session: it grants no input, clipboard or
// microphone.
//
// The unlock password leaves the event in a wiped buffer and is never copied again, printed
// or logged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KXMedia/ScreenCaptureTypes.hpp"
#include "KXSession/SessionControllers/SessionEvent.hpp"
#include "Vantorix_Host/CaptureRestartPolicy.hpp"
#include "Vantorix_Host/DisplayWake.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostPorts.hpp"
#include "Vantorix_Host/ScreenLockObserver.hpp"
#include "input/DisplayBounds.hpp"
#include "input/HostInputController.hpp"
#include "input/WipingAllocator.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/OrderedQueue.hpp"
#include "runtime/Timers.hpp"

namespace kx {

// What the session-event handling drives. Pointers outlive the handling; the capturer is
// shared because the statistics closure reads it off the main thread.
struct HostSessionServices {
    std::shared_ptr<HostInputController> input;
    std::shared_ptr<HostCapturePort> capture;
    HostMicBridgePort* mic = nullptr;
    HostClipboardPort* clipboard = nullptr;
    HostFileTransfersPort* files = nullptr;
    HostLockScreenPort* lockScreen = nullptr;
    DisplayWake* displayWake = nullptr;
    HostPresenter* presenter = nullptr;
    // The geometry of a display for the input controller.
    std::function<DisplayBounds(const std::string& displayId)> displayBounds;
    // Copies the store's viewers and log into the state.
    std::function<Task<>()> reloadFromStore;
    // Whether input may be injected, asked of the input sink now (quick unlock's gate); absent:
    // the last polled permission.
    std::function<bool()> inputPermittedNow;
    // The current connection's controller, or null.
    std::function<HostSessionControllerPort*()> controller;
    // The screen-recording permission as it stands now (the capture-restart policy asks).
    std::function<Task<ScreenCapturePermissionState>()> checkScreenPermission;
    // A message for the owner (the windows show it, the program prints it).
    std::function<void(const std::string&)> tellOwner;
    // The process's CPU load in percent; any thread.
    std::function<double()> cpuUsagePercent;
};

class HostSessionEvents : public std::enable_shared_from_this<HostSessionEvents> {
  public:
    // Longest wait for a lock-state query, a call into the controller or the store.
    static constexpr std::int64_t platformCallTimeoutMs = 5000;
    // Longest wait for a capture start or stop, and for ending the file transfers.
    static constexpr std::int64_t captureCallTimeoutMs = 10000;
    // Longest wait for the password typing (it takes well under a second per character).
    static constexpr std::int64_t unlockTypingTimeoutMs = 30000;
    static constexpr std::int64_t unlockCooldownMs = 2000;
    // After the display was woken, the lock screen gets this long to come up (longer from sleep).
    static constexpr std::int64_t unlockWakeDelayMs = 120;
    static constexpr std::int64_t unlockWakeFromSleepDelayMs = 450;
    static constexpr std::int64_t unlockCharacterDelayMs = 15;
    // After typing, the lock screen is asked this many times, this far apart, to go away.
    static constexpr int unlockChecks = 20;
    static constexpr std::int64_t unlockCheckIntervalMs = 150;
    static constexpr std::uint64_t relayFileRateLimit = 125000;  // bytes per second
    static constexpr std::string_view wakeActivityName = "Vantorix 远程连接唤醒屏幕";
    static constexpr std::string_view displayAssertionName = "Vantorix 远程会话期间保持显示器唤醒";
    // The capture width until the viewer states its own.
    static constexpr std::int64_t initialCaptureWidth = 3024;

    enum class LockHint { unlocked, locked, askSystem };

    HostSessionEvents(HostAppState& state, Executor& main, Timers& timers,
                      HostSessionServices services);
    ~HostSessionEvents();
    HostSessionEvents(const HostSessionEvents&) = delete;
    HostSessionEvents& operator=(const HostSessionEvents&) = delete;

    // The controller's event handler: copies the event into a main-thread job and returns.
    std::function<void(const HostSessionEvent&)> eventHandler();
    void receiveSessionEvent(const HostSessionEvent& event);
    // The controller's statistics closure: (captureFps, cpuPct); any thread. The capture rate
    // is 0 once the handling is gone; the CPU load is sampled in every case.
    std::function<std::pair<double, double>()> statsCollector();
    // What the statistics closure returns, sampled now.
    std::pair<double, double> sampleHostLoad() { return statsCollector()(); }

    // The screen-lock observer's handler (any thread): a lock counts as reported; an unlock
    // only once the system confirms it, so a signal alone never makes the screen unlocked.
    ScreenLockObserver::Handler screenLockHandler();

    // --- capture and displays ---
    // The capturer's handlers (any thread): each report is applied in a main-thread task.
    std::function<void(const ScreenCaptureError&)> captureStopHandler();
    std::function<void(const std::vector<DisplayInfo>&)> displaysChangedHandler();
    // A running capture stopped by itself: restarted while the permission holds (bounded by the
    // restart policy, one restart waiting at a time; the viewer hears "capture_failed" when no
    // restart is made or it fails), the permission state passed on when it is gone, and the session
    // ended when the display itself went away.
    Task<> handleCaptureStopped(ScreenCaptureError error);
    // The display list after a change: stored, the active display moved to the first one when
    // it is gone, the input bounds renewed and a running capture restarted when the active
    // display's geometry changed, and the list passed to the controller.
    Task<> handleDisplaysChanged(std::vector<DisplayInfo> displays);

    // Applies one event on the main thread, as the lifecycle queue does.
    Task<> handleSessionEvent(HostSessionEvent event);

    // --- the host's session operations (main thread) ---
    Task<> updateScreenLockState(LockHint hint);
    void startSessionTimer();
    void applyInputDisplay(const std::string& displayId);
    // Starts capture with the current preferences; on failure tells the viewer.
    Task<> restartCapture();
    // The quick-unlock gate, then the typing in a task of its own; answers the viewer.
    void handleUnlockRequest(std::shared_ptr<const SecretBytes> password);
    Task<> handleSessionEnded();
    // Asks for the session's display assertion (or its release) off the main thread.
    void setSessionDisplayAssertion(bool on);
    static Task<> syncDisplayAssertion(std::shared_ptr<HostSessionEvents> self);
    static Task<> wakeDisplay(DisplayWake* wake);
    // Wakes the display before the typing; whether it slept, within the platform deadline.
    Task<bool> wakeDisplayForUnlock();
    // The owner's answer in the approval panel: once per approval, which closes the panel.
    void resolvePendingApproval(bool allow);

    const CapturePreferences& currentCapturePrefs() const { return capturePrefs_; }
    int captureRestartAttempts() const { return restartPolicy_.attempts(); }
    bool hasSessionDisplayAssertion() const { return displayAssertion_.has_value(); }
    // No lifecycle event waits or runs.
    bool lifecycleIdle() const { return lifecycle_.idle(); }
    bool unlockInFlight() const { return unlockInFlight_; }

  private:
    struct Queued {
        HostSessionEvent event;
        std::uint64_t epoch;  // session ends seen when the event arrived
    };

    void dispatch(HostSessionEvent event, std::shared_ptr<const SecretBytes> password);
    void applyAtOnce(const HostSessionEvent& event, std::shared_ptr<const SecretBytes> password);
    void revokeAtOnce();
    // One queued event; a failure is logged and the queue goes on.
    Task<> applyQueued(Queued next);
    Task<> applyChained(HostSessionEvent event, std::uint64_t epoch);
    Task<> sessionStarted(hostevent::SessionStarted started, std::uint64_t epoch);
    void pathChanged(PathKind kind, IPFamily family, std::optional<double> rttMs);
    void micStateChanged(bool on);
    void updateSnapshot(const std::function<void(ActiveSessionSnapshot&)>& change);
    Task<> reloadStore();
    // Awaits `task` for at most `ms`; a failure or time-out is logged after `what` and gives
    // false.
    Task<bool> bounded(Task<> task, std::int64_t ms, std::string what);
    Task<ScreenLockState> queryLockState();
    // Tells the viewer that its picture stopped and will not come back by itself.
    void sendCaptureFailed();
    // Stores the permission and tells the controller that the screen is not available (which
    // ends a running session).
    Task<> screenPermissionLost(ScreenCapturePermissionState permission);
    static Task<> sessionTimer(std::weak_ptr<HostSessionEvents> weak, Timers* timers,
                               CancelToken token);
    static Task<> unlock(std::weak_ptr<HostSessionEvents> weak,
                         std::shared_ptr<const SecretBytes> password,
                         std::shared_ptr<std::atomic<bool>> cancelled);
    HostSessionControllerPort* controller() const {
        return services_.controller ? services_.controller() : nullptr;
    }

    HostAppState& state_;
    Executor& main_;
    Timers& timers_;
    HostSessionServices services_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

    OrderedQueue<Queued> lifecycle_;
    std::uint64_t endedEpoch_ = 0;

    CapturePreferences capturePrefs_ = CapturePreferences{.displayId = std::nullopt,
                                                          .maxFps = 60,
                                                          .maxWidth = initialCaptureWidth,
                                                          .showsCursor = true,
                                                          .capturesAudio = true};
    CaptureRestartPolicy restartPolicy_;
    bool restartPending_ = false;                       // a restart waits for its delay
    std::optional<std::string> restartPendingSession_;  // the session it restarts
    std::optional<DisplayBounds> appliedInputBounds_;   // given to the input controller last
    std::optional<std::uint32_t> displayAssertion_;
    bool wantDisplayAssertion_ = false;
    bool displayAssertionBusy_ = false;  // a hold or release is under way
    std::optional<CancelToken> sessionTimer_;
    std::int64_t sessionStartedMs_ = 0;  // continuous clock
    bool unlockInFlight_ = false;
    std::shared_ptr<std::atomic<bool>> unlockCancelled_;
    std::optional<std::int64_t> lastUnlockFailureMs_;
};

}  // namespace kx

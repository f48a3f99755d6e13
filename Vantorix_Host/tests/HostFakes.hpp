/*
 * Lets tests run the host core without a network, a screen, audio or windows, and see what the
 * core asked for. Several fakes append plain text entries to one shared log, so the order of calls
 * across them can be compared; others keep counters or lists instead. Calls that must stay open
 * are parked on one-shot waiters, which a test answers later to play out hangs, refusals and late
 * replies. The connection fake owns a controller fake and writes under the same name, so an entry
 * reads as the name, the call and its arguments. Failures are set through public fields before the
 * call they should affect.
 */
#pragma once
// Fakes of the host core's ports, recording what was asked of them in one shared log.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostPorts.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"
#include "runtime/OneShot.hpp"

namespace kx::test {

using CallLog = std::shared_ptr<std::vector<std::string>>;

// A host state on manual time with the log the fakes write to.
struct HostStateBase {
    // The order of these members matters: the timers refer to the executor and the state to the
    // settings and the power fake, so those must be built first and destroyed last.
    ManualExecutor executor;
    ManualTimers timers{executor};
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    HostAppState state{settings, power, {"host", "wss://default.test/v1/ws", false}};
    CallLog log = std::make_shared<std::vector<std::string>>();
};

class FakeController final : public HostSessionControllerPort {
  public:
    explicit FakeController(CallLog log, std::string name)
        : log_(std::move(log)), name_(std::move(name)) {}
    Task<> setDisplays(std::vector<DisplayInfo> displays, std::string active) override {
        // Gives the number of displays and the active id, as in "default.test setDisplays 1 7".
        note("setDisplays " + std::to_string(displays.size()) + " " + active);
        co_return;
    }
    Task<> setMicDriverStatus(AudioDriverStatus) override {
        note("setMicDriverStatus");
        co_return;
    }
    Task<> setPermissions(bool screen, bool input) override {
        // Two digits, screen first and input second: "setPermissions 10" means that the screen may
        // be captured but input is not granted.
        note(std::string("setPermissions ") + (screen ? "1" : "0") + (input ? "1" : "0"));
        co_return;
    }
    Task<> setPaused(bool) override {
        // The value is not logged, so a test that needs to know which way the pause went has to
        // read the state.
        note("setPaused");
        co_return;
    }
    Task<> setScreenLocked(bool) override {
        note("setScreenLocked");
        co_return;
    }
    Task<> startPreprobeLoop() override {
        note("startPreprobeLoop");
        co_return;
    }
    void signalingDidReconnect() override { note("signalingDidReconnect"); }
    Task<> refreshRequestGuard() override {
        note("refreshRequestGuard");
        co_return;
    }
    Task<> revokeViewer(std::string viewerId) override {
        note("revokeViewer " + viewerId);
        co_return;
    }
    Task<> restrictSessionToView(std::string viewerId) override {
        note("restrictSessionToView " + viewerId);
        co_return;
    }
    Task<> endSession(SessionEndReason reason, bool notify) override {
        // Three reasons are spelled out and the rest become "other". The suffix appears when the
        // viewer is to be told, as in "c endSession hostQuit notify".
        note(std::string("endSession ") +
             (reason == SessionEndReason::networkChanged ? "networkChanged"
              : reason == SessionEndReason::hostQuit     ? "hostQuit"
              : reason == SessionEndReason::internal     ? "internal"
                                                         : "other") +
             (notify ? " notify" : ""));
        // The entry is written before the wait, so a test sees that the end was asked for even
        // while it hangs.
        if (endHold) co_await endHold();
    }
    void sendNotice(std::string code, std::string message) override {
        note("notice " + code + " " + message);
    }
    void sendUnlockScreenResult(bool ok, std::string reason) override {
        note(std::string("unlockResult ") + (ok ? "ok " : "fail ") + reason);
    }
    void respondToApproval(std::string sessionId, bool accept) override {
        note("approval " + sessionId + (accept ? " allow" : " deny"));
    }
    void sendClipboard(ClipChannelMessage message) override {
        // The message itself is kept here because the log entry says just that one was sent.
        clipboard.push_back(std::move(message));
        note("clipboard");
    }
    void sendFileControl(ControlChannelMessage message) override {
        fileControl.push_back(std::move(message));
        note("fileControl");
    }
    void closeFileChannel(std::string tid) override { note("closeFileChannel " + tid); }
    // The name in front keeps entries of several connections apart in the shared log.
    void note(const std::string& what) { log_->push_back(name_ + " " + what); }

    std::vector<ClipChannelMessage> clipboard;
    std::vector<ControlChannelMessage> fileControl;
    // Set: every end of a session awaits it first (a controller that hangs).
    std::function<Task<>()> endHold;

  private:
    CallLog log_;
    std::string name_;
};

// Calls parked until the test lets them go, each with its own waiter.
class HeldCalls {
  public:
    Task<bool> wait() {
        // Both the list and the waiting coroutine hold the waiter, so it stays alive when release
        // empties the list.
        auto one = std::make_shared<OneShot<bool>>();
        parked_.push_back(one);
        co_return co_await one->wait();
    }
    void release(bool answer) {
        // The list is emptied before anything resumes. A call that parks again while this loop
        // runs is therefore kept for the next release, and the loop does not walk a list that
        // changes.
        for (auto& one : std::exchange(parked_, {})) one->resume(answer);
    }
    // Lets a test make sure that a call has really reached its wait before it moves the time on.
    std::size_t parked() const { return parked_.size(); }

  private:
    std::vector<std::shared_ptr<OneShot<bool>>> parked_;
};

// Capture whose start can be held until the test answers it.
class FakeCapture final : public HostCapturePort {
  public:
    explicit FakeCapture(CallLog log) : log_(std::move(log)) {}
    Task<> start(CapturePreferences preferences) override {
        // Recorded before any hang or failure, so refused starts count in the list as well.
        starts.push_back(preferences);
        log_->push_back("capture start");
        // A held start ends by release: true lets it go on, false makes it throw as a refused
        // capture.
        if (hang) {
            const bool ok = co_await held.wait();
            if (!ok) throw std::runtime_error("capture refused");
        }
        // Checked after the hold, so a start released with true still fails if this was set in the
        // meantime.
        if (fail) throw std::runtime_error("capture refused");
        running = true;
        co_return;
    }
    Task<> stop() override {
        log_->push_back("capture stop");
        // Does not answer a held start; one that is released with true after the stop sets running
        // again.
        running = false;
        co_return;
    }
    double currentMeasuredFps() override { return fps; }

    bool hang = false;
    bool fail = false;
    bool running = false;
    double fps = 0;
    HeldCalls held;
    std::vector<CapturePreferences> starts;

  private:
    CallLog log_;
};

class FakeMicBridge final : public HostMicBridgePort {
  public:
    explicit FakeMicBridge(CallLog log) : log_(std::move(log)) {}
    AudioDriverStatus driverStatus() override { return status; }
    // Succeeds whatever the driver status says; a test for a missing driver sets status and looks
    // for the absence of this entry.
    bool start() override {
        log_->push_back("mic start");
        started = true;
        return true;
    }
    void setActiveMic(bool on) override {
        log_->push_back(std::string("mic active ") + (on ? "1" : "0"));
        active = on;
    }
    void stop() override {
        log_->push_back("mic stop");
        // A stop also takes the active microphone away, with no separate "mic active 0" entry.
        started = active = false;
    }
    AudioDriverStatus status = AudioDriverStatus::installed;
    bool started = false, active = false;

  private:
    CallLog log_;
};

// Keeps the last permission and a count of messages, and writes nothing to the log.
class FakeClipboard final : public HostClipboardPort {
  public:
    void setAllowed(bool on) override { allowed = on; }
    Task<> handleMessage(ClipChannelMessage) override {
        ++messages;
        co_return;
    }
    bool allowed = false;
    int messages = 0;
};

class FakeFileTransfers final : public HostFileTransfersPort {
  public:
    Task<> handleControl(ControlChannelMessage) override {
        ++controls;
        co_return;
    }
    void routeChunk(std::string tid, std::vector<std::uint8_t> data) override {
        // Chunks stay in the order they arrived, together with the id of their transfer.
        chunks.emplace_back(std::move(tid), std::move(data));
    }
    // No value stands for no limit, which looks the same as never having been called.
    void setSendRateLimit(std::optional<std::uint64_t> bps) override { rateLimit = bps; }
    Task<> endAll() override {
        ++ended;
        co_return;
    }
    int controls = 0, ended = 0;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks;
    std::optional<std::uint64_t> rateLimit;
};

// A lock screen in a set state; the typing unlocks it when `password` matches.
class FakeLockScreen final : public HostLockScreenPort {
  public:
    Task<ScreenLockState> currentState() override {
        ++queries;
        // The state is read after the wait, so a held query answers with the state at its release.
        // The released bool itself is not used.
        if (hangQueries) co_await held.wait();
        co_return state;
    }
    Task<bool> typePassword(std::shared_ptr<const SecretBytes> typed,
                            std::int64_t perCharacterDelayMs,
                            std::shared_ptr<std::atomic<bool>> cancelled) override {
        // True is returned even for a wrong password: it says that the typing was done, and
        // whether the screen is unlocked shows in the state alone.
        ++typings;
        lastDelayMs = perCharacterDelayMs;
        // The flag is kept but not obeyed here, so a test can check whether the core raised it.
        lastCancelFlag = cancelled;
        // Runs before the comparison, so a test can step in during the typing and still change the
        // password or the outcome.
        if (onType) onType();
        if (unlocksOnType && std::string(typed->begin(), typed->end()) == password)
            state = ScreenLockState::unlocked;
        co_return true;
    }
    // Whether the right password takes the lock screen away at once.
    bool unlocksOnType = true;
    std::function<void()> onType;
    // Stays at -1 until something is typed, which keeps "not called" apart from a delay of 0.
    std::int64_t lastDelayMs = -1;
    ScreenLockState state = ScreenLockState::unlocked;
    std::string password = "secret";
    bool hangQueries = false;
    HeldCalls held;
    int queries = 0, typings = 0;
    std::shared_ptr<std::atomic<bool>> lastCancelFlag;
};

// The windows the core asked for, in order.
class RecordingPresenter final : public HostPresenter {
  public:
    void openMainWindow(HostWindowPage page, bool wizard) override {
        opened.push_back(std::string("main ") +
                         (page == HostWindowPage::permissions ? "permissions" : "other") +
                         (wizard ? " wizard" : ""));
    }
    void openControllerWindow() override { opened.push_back("controller"); }
    void showApprovalPanel() override { opened.push_back("approval"); }
    void closeApprovalPanel() override { opened.push_back("close approval"); }
    void bringToFront() override { opened.push_back("front"); }
    std::vector<std::string> opened;
};

// One connection set; connect fails while `failures` is above zero.
class FakeConnection final : public HostSignalingConnection {
  public:
    FakeConnection(CallLog log, std::string name, std::function<std::int64_t()> now)
        : log_(log), name_(name), now_(std::move(now)), controller_(log, name) {}

    Task<> wire() override {
        note("wire");
        co_return;
    }
    void setStateHandler(std::function<void(SignalingConnectionState)> handler) override {
        note("setStateHandler");
        stateHandler = std::move(handler);
    }
    Task<> connect() override {
        // Failed attempts are timed too, so the gaps between entries show the delays between
        // retries.
        connectTimes.push_back(now_());
        note("connect");
        // With failures at 2, the first two attempts throw and the third one connects.
        if (failures > 0) {
            --failures;
            throw std::runtime_error("connection refused");
        }
        socketOpen = true;
        // The handler runs inside connect, before the caller gets control back, and finds the
        // socket already marked open.
        if (stateHandler) stateHandler(SignalingConnectionState::authenticated({}));
        co_return;
    }
    HostSessionControllerPort& controller() override { return controller_; }
    // Each open is parked until the test answers it with answerInvite (in any order).
    Task<ActivePairingInvite> openInvite(int ttlSeconds) override {
        note("openInvite " + std::to_string(ttlSeconds));
        auto one = std::make_shared<OneShot<std::optional<ActivePairingInvite>>>();
        // Entries are never removed, so an index keeps pointing at the same call after earlier
        // ones are answered.
        pendingInvites.push_back(one);
        auto invite = co_await one->wait();
        // An empty answer becomes an exception, whose text the caller can show to the owner.
        if (!invite) throw std::runtime_error("invite refused");
        co_return *invite;
    }
    Task<> cancelInvite() override {
        note("cancelInvite");
        co_return;
    }
    Task<> setHostName(std::string name) override {
        note("setHostName " + name);
        co_return;
    }
    // Answers the `index`-th open call (none: refused).
    void answerInvite(std::size_t index, std::optional<ActivePairingInvite> invite) {
        // An index with no open call throws out of at(), which fails the test at that point.
        pendingInvites.at(index)->resume(std::move(invite));
    }
    Task<> tearDown() override {
        // The session ends before the socket goes, since the viewer can be told just while the
        // connection is up. If the controller's endHold is set, the whole teardown waits here.
        co_await controller_.endSession(SessionEndReason::networkChanged, true);
        note("stopPreprobeLoop");
        // Cleared without a last call, so a deliberate teardown does not report a lost connection.
        stateHandler = nullptr;
        socketOpen = false;
        note("disconnect");
    }
    void drop() {
        // Plays a connection lost from outside: the handler stays set and is told, unlike in a
        // teardown.
        socketOpen = false;
        if (stateHandler) stateHandler(SignalingConnectionState::disconnected());
    }
    void note(const std::string& what) { log_->push_back(name_ + " " + what); }

    int failures = 0;
    bool socketOpen = false;
    std::vector<std::int64_t> connectTimes;
    std::function<void(SignalingConnectionState)> stateHandler;
    std::vector<std::shared_ptr<OneShot<std::optional<ActivePairingInvite>>>> pendingInvites;

  private:
    CallLog log_;
    std::string name_;
    std::function<std::int64_t()> now_;
    FakeController controller_;
};

// A save dialog that answers with a set choice (none: the owner cancels).
class FakeSaveLocationPicker final : public SaveLocationPicker {
  public:
    Task<std::optional<std::filesystem::path>> chooseSaveLocation(
        std::string title, std::string proposedName) override {
        // The question is recorded even when the answer is a cancel, so tests can check the title
        // and the proposed name in both cases.
        asked.emplace_back(std::move(title), std::move(proposedName));
        co_return choice;
    }
    std::optional<std::filesystem::path> choice;
    std::vector<std::pair<std::string, std::string>> asked;
};

class FakeFileRevealer final : public FileRevealer {
  public:
    // Keeps the paths in call order and opens nothing.
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
    std::vector<std::filesystem::path> revealed;
};

}  // namespace kx::test

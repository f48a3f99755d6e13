#include "Vantorix_Host/HostSessionEvents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "Vantorix_Host/tests/HostFakes.hpp"
#include "input/tests/RecordingSink.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"

namespace kx {
namespace {

using namespace hostevent;

SessionGrants grants(AccessLevel access, bool clipboard = true, bool mic = true) {
    SessionGrants g;
    g.access = access;
    g.clipboard = clipboard;
    g.mic = mic;
    g.files = true;
    return g;
}

InputChannelMessage keyDown(std::uint32_t hid) {
    return InputChannelMessage::key({hid, true});
}

class HostSessionEventsTest : public ::testing::Test, public test::HostStateBase {
  protected:
    HostSessionEventsTest() {
        state.setDisplays(
            {{"1", "Main Display", 1920, 1080, 1, true}, {"2", "Display 2", 1280, 720, 1, false}});
        state.setActiveDisplayId("1");
        state.setAccessibilityGranted(true);
        HostSessionServices services;
        services.input = input;
        services.capture = capture;
        services.mic = &mic;
        services.clipboard = &clipboard;
        services.files = &files;
        services.lockScreen = &lockScreen;
        services.displayWake = &wake;
        services.presenter = &presenter;
        services.displayBounds = [this](const std::string& id) {
            const auto it = displayGeometry.find(id);
            return it != displayGeometry.end() ? it->second : displayGeometry.at("1");
        };
        services.checkScreenPermission = [this]() -> Task<ScreenCapturePermissionState> {
            co_return permissionNow;
        };
        services.tellOwner = [this](const std::string& text) { toldOwner.push_back(text); };
        services.reloadFromStore = [this]() -> Task<> {
            log->push_back("reload");
            co_return;
        };
        services.controller = [this]() -> HostSessionControllerPort* { return &controller; };
        services.inputPermittedNow = [this] { return inputPermitted; };
        services.cpuUsagePercent = [this] { return ++cpuSamples, 12.5; };
        events = std::make_shared<HostSessionEvents>(state, executor, timers, services);
    }
    ~HostSessionEventsTest() override {
        capture->held.release(false);
        lockScreen.held.release(true);
        events.reset();
        executor.runReady();
    }

    void emit(HostSessionEvent event) { events->receiveSessionEvent(event); }
    void run() { executor.runReady(); }
    std::vector<std::string> unlockAnswers() const {
        std::vector<std::string> out;
        for (const auto& line : *log)
            if (line.starts_with("c unlockResult ")) out.push_back(line.substr(15));
        return out;
    }
    // The log without the session timer's lock-state pushes.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::copy_if(log->begin(), log->end(), std::back_inserter(out),
                     [](const std::string& line) { return line != "c setScreenLocked"; });
        return out;
    }
    bool logged(const std::string& line) const {
        return std::find(log->begin(), log->end(), line) != log->end();
    }
    void startSession(AccessLevel access = AccessLevel::control) {
        emit(SessionStarted{"s1", "v1", "Viewer", grants(access)});
        run();
    }

    test::FakeController controller{log, "c"};
    std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
    std::shared_ptr<HostInputController> input = std::make_shared<HostInputController>(
        DisplayBounds{0, 0, 1920, 1080, std::nullopt}, false, sink, [] { return true; });
    std::shared_ptr<test::FakeCapture> capture = std::make_shared<test::FakeCapture>(log);
    test::FakeMicBridge mic{log};
    test::FakeClipboard clipboard;
    test::FakeFileTransfers files;
    test::FakeLockScreen lockScreen;
    FakeDisplayWake wake;
    test::RecordingPresenter presenter;
    int cpuSamples = 0;
    std::map<std::string, DisplayBounds> displayGeometry{{"1", {0, 0, 1920, 1080, std::nullopt}},
                                                         {"2", {1920, 0, 1280, 720, std::nullopt}}};
    ScreenCapturePermissionState permissionNow = ScreenCapturePermissionState::authorized;
    bool inputPermitted = true;
    std::vector<std::string> toldOwner;
    std::shared_ptr<HostSessionEvents> events;
};

TEST_F(HostSessionEventsTest, SessionStartAppliesEverythingInOrder) {
    startSession();
    ASSERT_TRUE(state.activeSession());
    const auto& s = *state.activeSession();
    EXPECT_EQ(s.sessionId, "s1");
    EXPECT_EQ(s.effectiveAccess, AccessLevel::control);
    EXPECT_EQ(s.pathKind, PathKind::unknown);
    EXPECT_TRUE(s.downlinkAudioEnabled);
    EXPECT_FALSE(s.remoteMicLive);
    EXPECT_EQ(wake.activityNames, (std::vector<std::string>{"Vantorix 远程连接唤醒屏幕"}));
    EXPECT_EQ(wake.held.size(), 1u);
    EXPECT_TRUE(clipboard.allowed);
    EXPECT_TRUE(mic.started);
    EXPECT_FALSE(mic.active);
    ASSERT_EQ(capture->starts.size(), 1u);
    EXPECT_EQ(capture->starts[0].displayId, "1");
    EXPECT_TRUE(capture->starts[0].capturesAudio);
    EXPECT_EQ(*log, (std::vector<std::string>{"c setScreenLocked", "mic start", "mic active 0",
                                              "capture start", "reload"}));
    EXPECT_TRUE(input->handleInput(keyDown(4)));  // control granted

    timers.advanceTo(3000);
    EXPECT_EQ(state.sessionElapsedSeconds(), 3);
    // A tick held up by a slow lock-state query still counts from the start.
    lockScreen.hangQueries = true;
    timers.advanceTo(4000);
    timers.advanceTo(4000 + HostSessionEvents::platformCallTimeoutMs + 1000);
    EXPECT_EQ(state.sessionElapsedSeconds(), 10);
    lockScreen.hangQueries = false;
    lockScreen.held.release(true);
    run();

    emit(Ended{SessionEndReason::viewerClosed});
    run();
    EXPECT_FALSE(state.activeSession());
    EXPECT_EQ(state.sessionElapsedSeconds(), 0);
    EXPECT_TRUE(wake.held.empty());
    EXPECT_FALSE(capture->running);
    EXPECT_FALSE(mic.started);
    EXPECT_EQ(files.ended, 1);
    timers.advanceTo(6000);
    EXPECT_EQ(state.sessionElapsedSeconds(), 0);  // the timer stopped
}

TEST_F(HostSessionEventsTest, EndRevokesInputAtOnceWhileCaptureStartHangs) {
    capture->hang = true;
    startSession();
    ASSERT_EQ(capture->starts.size(), 1u);  // the start waits
    emit(InputEvent{keyDown(4)});           // passes the waiting start
    run();
    EXPECT_EQ(sink->take().size(), 1u);
    EXPECT_EQ(input->pressedKeysSnapshot().size(), 1u);

    emit(Ended{SessionEndReason::viewerClosed});
    run();
    // Before the hung start gives up: control gone, the key released, clipboard refused.
    EXPECT_TRUE(input->pressedKeysSnapshot().empty());
    const auto released = sink->take();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_FALSE(std::get<KeyAction>(released[0]).down);
    EXPECT_FALSE(clipboard.allowed);
    EXPECT_FALSE(input->handleInput(keyDown(5)));
    EXPECT_TRUE(state.activeSession());  // the teardown waits behind the start

    timers.advanceTo(HostSessionEvents::captureCallTimeoutMs);
    run();
    EXPECT_TRUE(logged("c notice capture_failed 屏幕采集启动失败，请检查屏幕录制权限"));
    EXPECT_FALSE(state.activeSession());
    EXPECT_TRUE(logged("capture stop"));
    EXPECT_TRUE(events->lifecycleIdle());
}

TEST_F(HostSessionEventsTest, AStartOfAnEndedSessionGrantsNothing) {
    lockScreen.hangQueries = true;  // the start waits in its lock-state query
    emit(SessionStarted{"s1", "v1", "Viewer", grants(AccessLevel::control)});
    run();
    emit(Ended{SessionEndReason::viewerClosed});
    run();
    lockScreen.hangQueries = false;
    lockScreen.held.release(true);
    run();
    EXPECT_FALSE(state.activeSession());
    EXPECT_FALSE(input->handleInput(keyDown(4)));
    EXPECT_TRUE(sink->take().empty());
    EXPECT_FALSE(clipboard.allowed);
    EXPECT_FALSE(logged("mic start"));

    // The next session is granted as usual.
    startSession();
    EXPECT_TRUE(input->handleInput(keyDown(4)));
    EXPECT_TRUE(clipboard.allowed);
}

TEST_F(HostSessionEventsTest, LockStateQueryThatHangsDelaysTheQueueOnlyUntilItsDeadline) {
    lockScreen.hangQueries = true;
    emit(SessionStarted{"s1", "v1", "Viewer", grants(AccessLevel::control)});
    emit(DisplaySelected{"2"});
    run();
    EXPECT_FALSE(state.activeSession());
    timers.advanceTo(HostSessionEvents::platformCallTimeoutMs);
    run();
    ASSERT_TRUE(state.activeSession());
    EXPECT_FALSE(state.isMacScreenLocked());  // unknown is not locked
    EXPECT_EQ(state.activeDisplayId(), "2");
    ASSERT_EQ(capture->starts.size(), 2u);
    EXPECT_EQ(capture->starts[1].displayId, "2");
}

TEST_F(HostSessionEventsTest, InputPointerAndChunksKeepArrivalOrderPastTheQueue) {
    capture->hang = true;
    startSession();
    emit(PointerEvent{PointerChannelMessage::move({0.5, 0.5, 1})});
    emit(FileChunk{"t1", {1}});
    emit(PointerEvent{PointerChannelMessage::relative({10, 0, 2})});
    emit(PointerEvent{PointerChannelMessage::move({0.0, 0.0, 1})});  // stale: dropped
    emit(FileChunk{"t1", {2}});
    emit(Stats{});  // queued behind the start
    run();
    const auto actions = sink->take();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(std::get<MouseMoveAction>(actions[0]).x, 960);
    EXPECT_EQ(std::get<MouseMoveAction>(actions[1]).x, 970);
    ASSERT_EQ(files.chunks.size(), 2u);
    EXPECT_EQ(files.chunks[0].second, std::vector<std::uint8_t>{1});
    EXPECT_EQ(files.chunks[1].second, std::vector<std::uint8_t>{2});
    EXPECT_FALSE(events->lifecycleIdle());
}

TEST_F(HostSessionEventsTest, HostileVideoPrefsAndDisplayIdsAreIgnored) {
    startSession();
    struct Case {
        VideoQualityMode mode;
        std::int64_t fps;
        std::optional<std::int64_t> width;
        std::int64_t storedFps, storedWidth;
    };
    const Case cases[] = {
        {VideoQualityMode::balanced, 10, std::nullopt, 15, 2560},
        {VideoQualityMode::smooth, 90, 0, 60, 1920},
        {VideoQualityMode::clarity, 30, -4000, 30, 3840},
        {VideoQualityMode::clarity, 30, 1'000'000'000, 30, 7680},
        {VideoQualityMode::clarity, -7, 1280, 15, 1280},
    };
    for (const Case& c : cases) {
        emit(VideoPrefsChanged{{c.mode, c.fps, c.width}});
        run();
        EXPECT_EQ(events->currentCapturePrefs().maxFps, c.storedFps) << c.fps;
        EXPECT_EQ(events->currentCapturePrefs().maxWidth, c.storedWidth) << c.storedWidth;
    }
    // Only the frame rate changes: no restart.
    const auto starts = capture->starts.size();
    emit(VideoPrefsChanged{{VideoQualityMode::clarity, 45, 1280}});
    run();
    EXPECT_EQ(capture->starts.size(), starts);
    EXPECT_EQ(events->currentCapturePrefs().maxFps, 45);

    const auto cursor = input->cursorPosition();
    for (const std::string& id :
         std::vector<std::string>{"", "3", "1 ", "../../etc", std::string(5000, 'x')}) {
        emit(DisplaySelected{id});
        run();
    }
    EXPECT_EQ(state.activeDisplayId(), "1");
    EXPECT_EQ(events->currentCapturePrefs().displayId, "1");
    EXPECT_EQ(capture->starts.size(), starts);
    EXPECT_EQ(input->cursorPosition(), cursor);

    emit(DisplaySelected{"2"});
    run();
    EXPECT_EQ(state.activeDisplayId(), "2");
    EXPECT_EQ(capture->starts.back().displayId, "2");
    EXPECT_GE(input->cursorPosition().first, 1920);
}

TEST_F(HostSessionEventsTest, SnapshotFollowsPathStatsAndMicEvents) {
    emit(Degraded{});  // no session: nothing to change
    run();
    EXPECT_FALSE(state.activeSession());
    startSession();

    emit(PathSelected{PathKind::relay, IPFamily::ipv6, 42});
    run();
    EXPECT_EQ(state.activeSession()->pathKind, PathKind::relay);
    EXPECT_EQ(state.activeSession()->rttMs, 42);
    EXPECT_EQ(files.rateLimit, 125000u);
    emit(Recovered{PathKind::direct, IPFamily::ipv4});
    run();
    EXPECT_EQ(files.rateLimit, std::nullopt);
    EXPECT_EQ(state.activeSession()->rttMs, 42);

    struct StatsCase {
        double loss, rtt;
        bool degradedAfter;
    };
    for (const StatsCase c :
         {StatsCase{2.9, 159, false}, StatsCase{3.0, 10, true}, StatsCase{0, 160, true}}) {
        emit(Reconnecting{});
        SessionStatsPayload stats;
        stats.lossPct = c.loss;
        stats.rttMs = c.rtt;
        emit(Stats{stats});
        run();
        EXPECT_EQ(state.activeSession()->isDegraded, c.degradedAfter) << c.loss << " " << c.rtt;
    }

    emit(MicStateChanged{true});
    run();
    EXPECT_TRUE(state.activeSession()->remoteMicLive);
    EXPECT_TRUE(mic.active);
    emit(MicStateChanged{false});
    run();
    EXPECT_FALSE(mic.active);
    EXPECT_TRUE(mic.started);  // the bridge keeps running
    mic.status = AudioDriverStatus::missing;
    emit(MicStateChanged{true});
    run();
    EXPECT_FALSE(state.activeSession()->remoteMicLive);
    EXPECT_TRUE(logged("c notice mic_driver_missing Mac 尚未安装远程麦克风虚拟声卡"));

    emit(AudioDownlinkChanged{false});
    run();
    EXPECT_FALSE(state.activeSession()->downlinkAudioEnabled);
}

TEST_F(HostSessionEventsTest, ApprovalWaitsForTheOwner) {
    emit(ApprovalRequested{"s9", "v1", "Viewer", AccessLevel::control, AccessLevel::view});
    run();
    ASSERT_TRUE(state.pendingApproval());
    EXPECT_EQ(state.pendingApproval()->effectiveAccess, AccessLevel::view);
    EXPECT_TRUE(state.shouldOpenApprovalWindow());
    EXPECT_EQ(presenter.opened, std::vector<std::string>{"approval"});
    events->resolvePendingApproval(true);
    EXPECT_FALSE(state.pendingApproval());
    EXPECT_FALSE(state.shouldOpenApprovalWindow());
    EXPECT_TRUE(logged("c approval s9 allow"));
}

TEST_F(HostSessionEventsTest, UnlockGateAndTyping) {
    auto unlock = [this](std::string password) {
        emit(ScreenUnlockRequested{std::move(password)});
        run();
        for (int step = 0; step < 30; ++step) {
            timers.advanceTo(timers.nowMs() + 150);
            run();
        }
        return unlockAnswers().back();
    };
    startSession(AccessLevel::view);
    EXPECT_EQ(unlock("secret"), "fail view_only");
    emit(Ended{});
    run();

    startSession();
    inputPermitted = false;  // revoked since the last poll
    EXPECT_EQ(unlock("secret"), "fail accessibility_missing");
    inputPermitted = true;
    state.setAccessibilityGranted(false);  // a stale poll does not hold the attempt back
    lockScreen.state = ScreenLockState::unlocked;
    EXPECT_EQ(unlock("secret"), "ok already_unlocked");
    state.setAccessibilityGranted(true);

    lockScreen.state = ScreenLockState::unlocked;
    const int woken = wake.activity;
    EXPECT_EQ(unlock("secret"), "ok already_unlocked");
    EXPECT_EQ(wake.activity, woken);  // nothing to wake for
    lockScreen.state = ScreenLockState::unknown;
    EXPECT_EQ(unlock("secret"), "fail failed");
    EXPECT_EQ(lockScreen.typings, 0);
    timers.advanceTo(timers.nowMs() + HostSessionEvents::unlockCooldownMs);

    lockScreen.state = ScreenLockState::locked;
    EXPECT_EQ(unlock("wrong"), "fail failed");
    emit(ScreenUnlockRequested{"secret"});  // within 2 s of the failure
    run();
    EXPECT_EQ(unlockAnswers().back(), "fail cooldown");
    timers.advanceTo(timers.nowMs() + HostSessionEvents::unlockCooldownMs);
    EXPECT_EQ(unlock("secret"), "ok unlocked");
    EXPECT_EQ(lockScreen.typings, 2);
    EXPECT_FALSE(state.isMacScreenLocked());

    // A second request while one types is busy.
    lockScreen.state = ScreenLockState::locked;
    lockScreen.hangQueries = true;
    emit(ScreenUnlockRequested{"secret"});
    emit(ScreenUnlockRequested{"secret"});
    run();
    EXPECT_EQ(unlockAnswers().back(), "fail busy");
    const auto answered = unlockAnswers().size();
    // The session ends: the attempt stops and answers nobody.
    emit(Ended{});
    run();
    lockScreen.hangQueries = false;
    lockScreen.held.release(true);
    run();
    EXPECT_EQ(unlockAnswers().size(), answered);
    EXPECT_EQ(lockScreen.typings, 2);
    EXPECT_FALSE(events->unlockInFlight());
}

TEST_F(HostSessionEventsTest, UnlockReleasesHeldInputAndWaitsForASlowLocker) {
    startSession();
    ASSERT_TRUE(input->handleInput(keyDown(225)));  // the viewer holds Shift
    lockScreen.state = ScreenLockState::locked;
    lockScreen.unlocksOnType = false;
    std::set<std::uint16_t> heldWhileTyping{1};
    lockScreen.onType = [&] { heldWhileTyping = input->pressedKeysSnapshot(); };
    const int woken = wake.activity;
    emit(ScreenUnlockRequested{"secret"});
    run();
    EXPECT_EQ(wake.activity, woken + 1);
    timers.advanceTo(timers.nowMs() + HostSessionEvents::unlockWakeDelayMs);
    run();
    ASSERT_EQ(lockScreen.typings, 1);
    EXPECT_TRUE(heldWhileTyping.empty());
    EXPECT_EQ(lockScreen.lastDelayMs, 15);
    // The locker takes 2 s to go away: still within the checks.
    timers.advanceTo(timers.nowMs() + 1950);
    run();
    EXPECT_TRUE(unlockAnswers().empty());
    lockScreen.state = ScreenLockState::unlocked;
    timers.advanceTo(timers.nowMs() + 150);
    run();
    EXPECT_EQ(unlockAnswers(), (std::vector<std::string>{"ok unlocked"}));

    // A sleeping display gets 450 ms to wake; a locker that stays up is given up on after 20
    // checks 150 ms apart.
    lockScreen.state = ScreenLockState::locked;
    wake.asleep = true;
    emit(ScreenUnlockRequested{"secret"});
    run();
    timers.advanceTo(timers.nowMs() + 449);
    run();
    EXPECT_EQ(lockScreen.typings, 1);
    timers.advanceTo(timers.nowMs() + 1);
    run();
    EXPECT_EQ(lockScreen.typings, 2);
    timers.advanceTo(timers.nowMs() + 19 * 150);
    run();
    EXPECT_EQ(unlockAnswers().size(), 1u);
    timers.advanceTo(timers.nowMs() + 150);
    run();
    EXPECT_EQ(unlockAnswers().back(), "fail failed");
}

// A screen-saver service that does not answer holds neither the main thread nor the unlock
// past the platform deadline; the display then counts as awake.
TEST_F(HostSessionEventsTest, UnlockGoesOnPastAWakeServiceThatHangs) {
    startSession();
    lockScreen.state = ScreenLockState::locked;
    wake.asleep = true;
    wake.hang = true;
    emit(ScreenUnlockRequested{"secret"});
    run();
    emit(Degraded{});  // routed meanwhile
    run();
    EXPECT_TRUE(state.activeSession()->isDegraded);
    timers.advanceTo(timers.nowMs() + HostSessionEvents::platformCallTimeoutMs);
    run();
    timers.advanceTo(timers.nowMs() + HostSessionEvents::unlockWakeDelayMs - 1);
    run();
    EXPECT_EQ(lockScreen.typings, 0);
    timers.advanceTo(timers.nowMs() + 1);
    run();
    EXPECT_EQ(lockScreen.typings, 1);
    timers.advanceTo(timers.nowMs() + HostSessionEvents::unlockCheckIntervalMs);
    run();
    EXPECT_EQ(unlockAnswers(), (std::vector<std::string>{"ok unlocked"}));
    wake.hung.resume(true);  // the service answers late: nothing changes
    run();
    EXPECT_EQ(unlockAnswers().size(), 1u);
}

TEST_F(HostSessionEventsTest, StatsCollectorReportsNoCaptureOnceGone) {
    capture->fps = 29.5;
    auto collect = events->statsCollector();
    EXPECT_EQ(events->sampleHostLoad(), std::make_pair(29.5, 12.5));
    EXPECT_EQ(collect(), std::make_pair(29.5, 12.5));
    events.reset();
    EXPECT_EQ(collect(), std::make_pair(0.0, 12.5));
    EXPECT_EQ(cpuSamples, 3);
}

TEST_F(HostSessionEventsTest, CaptureStartsAt60FpsAnd3024WideUntilTheViewerAsks) {
    EXPECT_EQ(events->currentCapturePrefs(),
              (CapturePreferences{std::nullopt, 60, 3024, true, true}));
    startSession();
    ASSERT_EQ(capture->starts.size(), 1u);
    EXPECT_EQ(capture->starts[0].maxWidth, 3024);
    EXPECT_EQ(capture->starts[0].maxFps, 60);
    // The same width again only changes the frame rate: no restart.
    emit(VideoPrefsChanged{{VideoQualityMode::balanced, 30, 3024}});
    run();
    EXPECT_EQ(capture->starts.size(), 1u);
    EXPECT_EQ(events->currentCapturePrefs().maxFps, 30);
}

// Where the pointer lands for the centre of the shared picture.
std::pair<double, double> centreLandsAt(HostInputController& input, testing::RecordingSink& sink) {
    static std::uint64_t seq = 0;
    sink.take();
    input.handlePointerMove(0.5, 0.5, ++seq, false);
    const auto actions = sink.take();
    const auto* move = actions.empty() ? nullptr : std::get_if<MouseMoveAction>(&actions.back());
    return move ? std::pair{move->x, move->y} : std::pair{-1.0, -1.0};
}

// Stops of a running capture while the permission holds are restarted in bursts: after 0.5,
// 1, 2, 4 and 6 s, then no more (the viewer is told); a stop more than 10 s after the last
// one starts a new burst.
TEST_F(HostSessionEventsTest, CaptureStopsAreRestartedInBoundedBurstsThenTheViewerIsTold) {
    startSession();
    ASSERT_EQ(capture->starts.size(), 1u);
    const auto stop = events->captureStopHandler();
    const std::int64_t delays[] = {500, 1000, 2000, 4000, 6000};
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        stop(ScreenCaptureError(capture::ReconfirmNeeded{}));
        run();
        timers.advanceBy(delays[i] - 1);
        EXPECT_EQ(capture->starts.size(), i + 1) << "restart " << i + 1 << " too early";
        timers.advanceBy(1);
        EXPECT_EQ(capture->starts.size(), i + 2) << "restart " << i + 1;
    }
    log->clear();
    stop(ScreenCaptureError(capture::ReconfirmNeeded{}));
    run();
    timers.advanceBy(6000);
    EXPECT_EQ(capture->starts.size(), 6u);
    EXPECT_EQ(
        calls(),
        (std::vector<std::string>{"c notice capture_failed 屏幕采集启动失败，请检查屏幕录制权限"}));

    timers.advanceBy(10001);
    stop(ScreenCaptureError(capture::ReconfirmNeeded{}));
    run();
    timers.advanceBy(500);
    EXPECT_EQ(capture->starts.size(), 7u);

    // A restart that fails tells the viewer too.
    log->clear();
    capture->fail = true;
    timers.advanceBy(10001);
    stop(ScreenCaptureError(capture::ReconfirmNeeded{}));
    run();
    timers.advanceBy(500);
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "capture start",
                           "c notice capture_failed 屏幕采集启动失败，请检查屏幕录制权限"}));
}

TEST_F(HostSessionEventsTest, StopsWhileARestartWaitsGetThatOneRestart) {
    startSession();
    const auto stop = events->captureStopHandler();
    stop(ScreenCaptureError(capture::ReconfirmNeeded{}));
    stop(ScreenCaptureError(capture::ReconfirmNeeded{}));
    run();
    timers.advanceBy(500);
    EXPECT_EQ(capture->starts.size(), 2u);
    timers.advanceBy(10000);
    EXPECT_EQ(capture->starts.size(), 2u);
    EXPECT_EQ(events->captureRestartAttempts(), 2);
}

// A restart still waiting for an ended session does not cover the next session's stops.
TEST_F(HostSessionEventsTest, ANewSessionsStopIsRestartedWhileAnOldRestartWaits) {
    startSession();
    const auto stop = events->captureStopHandler();
    stop(ScreenCaptureError(capture::ReconfirmNeeded{}));
    run();
    timers.advanceBy(100);
    emit(Ended{SessionEndReason::viewerClosed});
    run();
    emit(SessionStarted{"s2", "v1", "Viewer", grants(AccessLevel::control)});
    run();
    ASSERT_EQ(capture->starts.size(), 2u);
    timers.advanceBy(100);
    stop(ScreenCaptureError(capture::ReconfirmNeeded{}));
    run();
    timers.advanceBy(300);  // the old session's wait ends: nothing for it to restart
    EXPECT_EQ(capture->starts.size(), 2u);
    stop(ScreenCaptureError(capture::ReconfirmNeeded{}));  // covered by the new session's wait
    run();
    timers.advanceBy(200);
    EXPECT_EQ(capture->starts.size(), 3u);
    timers.advanceBy(10000);
    EXPECT_EQ(capture->starts.size(), 3u);
}

// A stop for a missing permission is passed on (the controller ends the session) and a lost
// display ends the session with the viewer and the owner told why; neither restarts.
TEST_F(HostSessionEventsTest, CaptureStopsWithoutTheScreenAreNotRestarted) {
    using P = ScreenCapturePermissionState;
    const struct {
        ScreenCaptureError error;
        P permissionNow;
        std::optional<P> permission;
        std::vector<std::string> calls;
    } cases[] = {
        {ScreenCaptureError(capture::PermissionDenied{}),
         P::authorized,
         P::denied,
         {"c setPermissions 01"}},
        {ScreenCaptureError(capture::PermissionMissing{}),
         P::authorized,
         P::missing,
         {"c setPermissions 01"}},
        {ScreenCaptureError(capture::ReconfirmNeeded{}),
         P::missing,
         P::missing,
         {"c setPermissions 01"}},
        {ScreenCaptureError(capture::DisplayLost{}),
         P::authorized,
         std::nullopt,
         {"c notice display_lost 与显示器的连接已断开", "c endSession internal notify"}},
    };
    startSession();
    for (const auto& c : cases) {
        state.setScreenPermission(P::authorized);
        permissionNow = c.permissionNow;
        log->clear();
        toldOwner.clear();
        events->captureStopHandler()(c.error);
        run();
        timers.advanceBy(7000);
        EXPECT_EQ(calls(), c.calls) << c.error.what();
        EXPECT_EQ(state.screenPermission(), c.permission.value_or(P::authorized));
        EXPECT_EQ(capture->starts.size(), 1u) << c.error.what();
        EXPECT_EQ(toldOwner.size(), c.permission ? 0u : 1u);
    }
}

// A display change keeps the list, the active display, the pointer and the capture in step.
TEST_F(HostSessionEventsTest, DisplayChangesMoveInputAndCaptureWithTheActiveDisplay) {
    const DisplayInfo main{"1", "Main Display", 1920, 1080, 1, true};
    const DisplayInfo second{"2", "Display 2", 1280, 720, 1, false};
    state.setActiveDisplayId("2");
    startSession();
    ASSERT_EQ(capture->starts.size(), 1u);
    EXPECT_EQ(centreLandsAt(*input, *sink), std::pair(2560.0, 360.0));
    const auto changed = events->displaysChangedHandler();

    // Nothing of the active display changed: the pointer and the capture stay.
    log->clear();
    changed({main, second});
    run();
    EXPECT_EQ(calls(), (std::vector<std::string>{"c setDisplays 2 2"}));

    // The active display moved: the pointer follows, the capture restarts.
    displayGeometry["2"] = {0, 1080, 1280, 720, std::nullopt};
    changed({main, second});
    run();
    EXPECT_EQ(centreLandsAt(*input, *sink), std::pair(640.0, 1440.0));
    ASSERT_EQ(capture->starts.size(), 2u);
    EXPECT_EQ(capture->starts[1].displayId, "2");

    // Unplugged: the first display becomes the active one.
    changed({main});
    run();
    EXPECT_EQ(state.activeDisplayId(), "1");
    EXPECT_EQ(state.displays(), std::vector<DisplayInfo>{main});
    EXPECT_EQ(centreLandsAt(*input, *sink), std::pair(960.0, 540.0));
    ASSERT_EQ(capture->starts.size(), 3u);
    EXPECT_EQ(capture->starts[2].displayId, "1");

    // An empty list is stored and passed on; the active display stays.
    log->clear();
    changed({});
    run();
    EXPECT_TRUE(state.displays().empty());
    EXPECT_EQ(state.activeDisplayId(), "1");
    EXPECT_EQ(calls(), (std::vector<std::string>{"c setDisplays 0 1"}));
}

TEST_F(HostSessionEventsTest, LockSignalsCountAtOnceUnlocksOnlyWhenTheSystemAgrees) {
    FakeScreenLockObserver observer;
    observer.start(events->screenLockHandler());
    lockScreen.state = ScreenLockState::locked;
    observer.report(true);
    run();
    EXPECT_TRUE(state.isMacScreenLocked());
    EXPECT_EQ(lockScreen.queries, 0);
    observer.report(false);  // the system still says locked
    run();
    EXPECT_TRUE(state.isMacScreenLocked());
    lockScreen.state = ScreenLockState::unlocked;
    observer.report(false);
    run();
    EXPECT_FALSE(state.isMacScreenLocked());
    EXPECT_EQ(std::count(log->begin(), log->end(), "c setScreenLocked"), 3);
}

TEST_F(HostSessionEventsTest, EventsForAGoneHandlingAreDropped) {
    auto handler = events->eventHandler();
    handler(SessionStarted{"s1", "v1", "Viewer", grants(AccessLevel::control)});
    events.reset();
    run();
    EXPECT_TRUE(log->empty());
    handler(Ended{});  // nothing to reach
    run();
    EXPECT_TRUE(log->empty());
}

}  // namespace
}  // namespace kx

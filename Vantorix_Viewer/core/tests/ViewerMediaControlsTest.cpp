/*
 * Exercises ViewerMediaControls and its audio engine with a fake sound backend, microphone
 * authorization and controller. Work hops between a main executor and a separate audio queue, both
 * run by hand, so a test has to call settle() before it reads results that cross them. Requests to
 * the controller and the permission prompt land in one shared log, while the backend keeps its own
 * list of graph builds. Failures are raised through the callbacks the backend was last given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Vantorix_Viewer/core/ViewerConnect.hpp"
#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx::test {
namespace {

using Case = ViewerSessionPhase::Case;

// A graph that holds the microphone only when the backend has one.
class FakeGraph final : public ViewerAudioGraph {
  public:
    explicit FakeGraph(bool mic) : mic_(mic) {}
    bool isRunning() const override { return true; }
    bool hasMicrophone() const override { return mic_; }

  private:
    bool mic_;
};

// Stands in for the platform's sound. Each build is recorded before it can fail, so failed
// attempts count in builds as well, and the callbacks are kept so that a test can report a stream
// failure itself.
class FakeSoundBackend final : public ViewerAudioBackend {
  public:
    std::unique_ptr<ViewerAudioGraph> build(bool withMicrophone,
                                            ViewerAudioCallbacks callbacks) override {
        builds.push_back(withMicrophone);
        last = std::move(callbacks);
        // A null graph stands for one that did not start. The callbacks are already stored by
        // then.
        if (fails) return nullptr;
        // With no input source the graph is still built, only without a microphone. The engine has
        // to notice that from hasMicrophone().
        return std::make_unique<FakeGraph>(withMicrophone && hasMicrophone);
    }
    std::vector<bool> builds;  // with or without the microphone
    ViewerAudioCallbacks last;
    bool hasMicrophone = true;
    bool fails = false;
};

// Reading the status leaves no trace, but a prompt is logged, so the log shows whether the user
// would have been asked. The answer to the prompt does not change access.
class FakeAuthorization final : public MicrophoneAuthorization {
  public:
    explicit FakeAuthorization(CallLog log) : log_(std::move(log)) {}
    MicrophoneAccess status() override { return access; }
    Task<bool> requestAccess() override {
        log_->push_back("requestAccess");
        co_return grants;
    }
    MicrophoneAccess access = MicrophoneAccess::authorized;
    bool grants = true;

  private:
    CallLog log_;
};

// Starts each test with a controller, full grants and session sound already playing without the
// microphone. Construction leaves the log empty, which the test for disabling relies on.
struct MediaFixture : ViewerStateBase {
    MediaFixture() {
        // startSessionAudio below is given only the state, so the controls have to be wired into
        // it first.
        controls->wireMediaCallbacks();
        state.setSessionController(controller);
        SessionGrants grants;
        grants.mic = true;
        grants.access = AccessLevel::control;
        state.setActiveGrants(grants);
        startSessionAudio(state);
        settle();
    }
    // Runs main, the audio queue and main again until both are idle.
    void settle() {
        // One round carries a task from main to the audio queue, and the next brings its answer
        // back. The count is fixed, so a chain with more hops than this would be left unfinished.
        for (int i = 0; i < 4; ++i) {
            executor.runReady();
            audioQueue.runReady();
        }
        // Picks up what the last audio round posted to main.
        executor.runReady();
    }
    void enableMicrophone() {
        run(controls->setMicEnabled(true));
        settle();
    }
    ViewerAudioEngine& engine() { return *controls->audioEngine(); }

    // Declared before controls, which keeps a pointer to it: members are destroyed in reverse
    // order, so the queue outlives its user.
    ManualExecutor audioQueue;
    std::shared_ptr<FakeSoundBackend> backend = std::make_shared<FakeSoundBackend>();
    std::shared_ptr<FakeAuthorization> authorization = std::make_shared<FakeAuthorization>(log);
    std::shared_ptr<ViewerMediaControls> controls = std::make_shared<ViewerMediaControls>(
        state, executor, timers, ViewerMediaParts{backend, &audioQueue, authorization});
    std::shared_ptr<FakeViewerController> controller =
        std::make_shared<FakeViewerController>(log, "c");
};

// The inputs default to a case in which nothing stands in the way, so a row names only what
// differs. The expected results default to no notice, no calls and the microphone off. Designated
// initializers must follow the order of these fields.
struct EnableRow {
    const char* name;
    bool grantMic = true;
    bool viewOnly = false;
    // Empty means that no host state is set at all, which is a different case from a driver
    // reported as missing.
    std::optional<AudioDriverStatus> driver;
    MicrophoneAccess access = MicrophoneAccess::authorized;
    bool promptGrants = true;
    bool withController = true;
    bool controllerAccepts = true;
    std::optional<std::string_view> notice;
    std::vector<std::string> calls;
    bool on = false;
};

TEST(ViewerMediaControls, EnablingTheMicrophoneChecksInOrderAndTellsWhy) {
    namespace texts = ViewerMediaTexts;
    const std::vector<std::string> asked{"c setMicEnabled true"};
    // The call lists show how far each attempt got: a missing grant, view only, a missing driver
    // or denied access stops it before the prompt and before the controller. Only a missing driver
    // blocks; one in error does not. With no controller, or one that refuses, the microphone stays
    // off without a notice.
    const std::vector<EnableRow> rows{
        {.name = "grant off", .grantMic = false, .notice = texts::viewOnly},
        {.name = "view only", .viewOnly = true, .notice = texts::viewOnly},
        {.name = "driver missing",
         .driver = AudioDriverStatus::missing,
         .notice = texts::driverMissing},
        {.name = "driver in error", .driver = AudioDriverStatus::error, .calls = asked, .on = true},
        {.name = "driver installed",
         .driver = AudioDriverStatus::installed,
         .calls = asked,
         .on = true},
        {.name = "no host state", .calls = asked, .on = true},
        {.name = "access denied", .access = MicrophoneAccess::denied, .notice = texts::accessOff},
        {.name = "access restricted",
         .access = MicrophoneAccess::restricted,
         .notice = texts::accessOff},
        {.name = "prompt refused",
         .access = MicrophoneAccess::notDetermined,
         .promptGrants = false,
         .notice = texts::accessRefused,
         .calls = {"requestAccess"}},
        {.name = "prompt granted",
         .access = MicrophoneAccess::notDetermined,
         .calls = {"requestAccess", "c setMicEnabled true"},
         .on = true},
        {.name = "no controller", .withController = false},
        {.name = "refused by the controller", .controllerAccepts = false, .calls = asked},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MediaFixture f;
        // Changes the fixture's grants in place, so that control access stays granted and only the
        // microphone grant varies.
        SessionGrants grants = f.state.activeGrants();
        grants.mic = row.grantMic;
        f.state.setActiveGrants(grants);
        f.state.setLocalViewOnlyOverride(row.viewOnly);
        if (row.driver) {
            ControlHostState host;
            host.audio.micDriver = *row.driver;
            f.state.setHostState(host);
        }
        f.authorization->access = row.access;
        f.authorization->grants = row.promptGrants;
        f.controller->micAnswer = row.controllerAccepts;
        if (!row.withController) f.state.setSessionController(nullptr);
        f.log->clear();
        // The fixture has already started the sound, so builds are counted from here.
        const std::size_t buildsBefore = f.backend->builds.size();

        f.enableMicrophone();

        EXPECT_EQ(f.state.sessionNoticeBanner(),
                  row.notice ? std::optional<std::string>(std::string(*row.notice)) : std::nullopt);
        EXPECT_EQ(*f.log, row.calls);
        EXPECT_EQ(f.state.isMicEnabled(), row.on);
        EXPECT_EQ(f.engine().micEnabled(), row.on);
        EXPECT_EQ(f.engine().hasInputTap(), row.on);
        // Switching on costs exactly one rebuild. The row refused by the controller expects none,
        // so the graph must not be touched until the controller has accepted.
        EXPECT_EQ(f.backend->builds.size(), buildsBefore + (row.on ? 1 : 0));
    }
}

TEST(ViewerMediaControls, DisablingReachesEngineAndControllerEvenWhenAlreadyOff) {
    MediaFixture f;
    // The microphone is off already, yet the controller must still be told.
    f.run(f.controls->setMicEnabled(false));
    f.settle();
    EXPECT_EQ(*f.log, std::vector<std::string>{"c setMicEnabled false"});

    f.enableMicrophone();
    ASSERT_TRUE(f.engine().hasInputTap());
    f.log->clear();
    f.run(f.controls->setMicEnabled(false));
    f.settle();
    EXPECT_FALSE(f.state.isMicEnabled());
    EXPECT_FALSE(f.engine().micEnabled());
    EXPECT_FALSE(f.engine().hasInputTap());
    // Enabling had built a graph with the microphone, so false as the last entry shows that it was
    // rebuilt without one.
    EXPECT_EQ(f.backend->builds.back(), false);
    EXPECT_EQ(*f.log, std::vector<std::string>{"c setMicEnabled false"});
    EXPECT_EQ(f.state.sessionNoticeBanner(), std::nullopt);
}

TEST(ViewerMediaControls, AMicrophoneThatCannotOpenIsSwitchedOffWithANotice) {
    struct Failure {
        const char* name;
        std::function<void(MediaFixture&)> arrange;  // before enabling
        std::function<void(MediaFixture&)> strike;   // after enabling
    };
    // The first two failures are set up beforehand and come out while enabling. The third strikes
    // a graph that already runs, through the callbacks of the latest build. A null function means
    // there is nothing to do at that point.
    const std::vector<Failure> failures{
        {"no input source", [](MediaFixture& f) { f.backend->hasMicrophone = false; }, nullptr},
        {"the graph does not start", [](MediaFixture& f) { f.backend->fails = true; }, nullptr},
        {"the stream fails later", nullptr,
         [](MediaFixture& f) { f.backend->last.streamFailed(); }},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        MediaFixture f;
        if (failure.arrange) failure.arrange(f);
        f.log->clear();
        f.enableMicrophone();
        if (failure.strike) {
            // Without this the later failure would prove nothing, as the checks below also hold
            // for a microphone that never came on.
            ASSERT_TRUE(f.state.isMicEnabled());
            failure.strike(f);
            f.settle();
        }
        EXPECT_FALSE(f.state.isMicEnabled());
        EXPECT_FALSE(f.engine().micEnabled());
        EXPECT_EQ(f.state.sessionNoticeBanner(), std::string(ViewerMediaTexts::microphoneFailed));
        // The host's channel hears the microphone go off with the release of all input.
        EXPECT_EQ(*f.log, (std::vector<std::string>{"c setMicEnabled true",
                                                    "c enterBackgroundOrInterrupt"}));
    }
}

TEST(ViewerMediaControls, AFailureOfAReplacedGraphInterruptsNothing) {
    MediaFixture f;
    f.enableMicrophone();
    // Copied now, because the rebuild on disabling overwrites last with the callbacks of the new
    // graph.
    auto stale = f.backend->last.streamFailed;
    f.run(f.controls->setMicEnabled(false));
    f.settle();
    f.log->clear();
    // The graph this callback belongs to has been replaced, so its report must neither reach the
    // controller nor show a notice.
    stale();
    f.settle();
    EXPECT_TRUE(f.log->empty());
    EXPECT_EQ(f.state.sessionNoticeBanner(), std::nullopt);
}

TEST(ViewerMediaControls, NetworkQualityFromStatisticsOrThePathsRoundTrip) {
    struct Row {
        std::optional<std::pair<double, double>> stats;  // rtt, loss
        double currentRtt = 0;
        bool degraded = false;
        bool autoReconnecting = false;
        bool reconnectingPhase = false;
        NetworkQualityLevel expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using Q = NetworkQualityLevel;
    // Good needs a round trip below 65 and a loss below 1; poor starts at 160 or at 3, and either
    // figure alone is enough. So 64.9 with 0.99 is good, 65 with 0 is fair, and 0 with 3 is poor.
    // The three reconnect and degraded flags override good figures. NaN compares false with any
    // limit, and the last row fixes that this ends as good.
    const std::vector<Row> rows{
        {.stats = {{64.9, 0.99}}, .expected = Q::good},
        {.stats = {{65, 0}}, .expected = Q::fair},
        {.stats = {{0, 1}}, .expected = Q::fair},
        {.stats = {{159.9, 2.9}}, .expected = Q::fair},
        {.stats = {{160, 0}}, .expected = Q::poor},
        {.stats = {{0, 3}}, .expected = Q::poor},
        {.stats = {{10, 0}}, .currentRtt = 300, .expected = Q::good},  // statistics win
        {.currentRtt = 70, .expected = Q::fair},  // no statistics: loss counts as 0
        {.currentRtt = 10, .expected = Q::good},
        {.stats = {{10, 0}}, .degraded = true, .expected = Q::poor},
        {.stats = {{10, 0}}, .autoReconnecting = true, .expected = Q::poor},
        {.stats = {{10, 0}}, .reconnectingPhase = true, .expected = Q::poor},
        {.stats = {{nan, nan}}, .expected = Q::good},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Row& row = rows[i];
        // A new fixture for each row keeps flags and statistics from carrying over.
        MediaFixture f;
        if (row.stats) {
            SessionStatsPayload stats;
            stats.rttMs = row.stats->first;
            stats.lossPct = row.stats->second;
            f.state.setLatestStats(stats);
        }
        f.state.setCurrentRttMs(row.currentRtt);
        f.state.setIsNetworkDegraded(row.degraded);
        f.state.setIsAutoReconnecting(row.autoReconnecting);
        if (row.reconnectingPhase)
            f.state.setSessionPhase(ViewerSessionPhase::of(Case::reconnecting));
        EXPECT_EQ(f.controls->networkQuality(), row.expected);
    }
}

TEST(ViewerMediaControls, SoundVideoAndDisplayRequestsReachTheControllerInTasks) {
    MediaFixture f;
    f.log->clear();
    f.controls->setDownlinkAudio(false);
    EXPECT_FALSE(f.state.downlinkAudioEnabled());
    // No volume was passed, and the state reads 1.0.
    EXPECT_EQ(f.state.downlinkVolume(), 1.0);
    f.controls->setDownlinkAudio(true, 1.5);
    EXPECT_EQ(f.state.downlinkVolume(), 1.5);      // stored as given
    EXPECT_EQ(f.engine().downlinkVolume(), 1.0f);  // clamped by the engine only
    // A dragged slider with the flag unchanged stays local.
    for (double v : {0.9, 0.8, 0.7}) f.controls->setDownlinkAudio(true, v);
    // Read before settle(): the volume reaches the engine at once, without waiting for a task.
    EXPECT_FLOAT_EQ(f.engine().downlinkVolume(), 0.7f);
    f.controls->setVideoPreferences(VideoQualityMode::balanced, 30);
    EXPECT_EQ(f.state.videoQuality(), VideoQualityMode::balanced);
    EXPECT_EQ(f.state.targetMaxFps(), 30);
    f.controls->selectDisplay("display-2");
    EXPECT_TRUE(f.log->empty());  // each in its own main-thread task
    f.settle();
    // Seven requests leave four entries. The three slider steps changed only the volume, so they
    // add none.
    EXPECT_EQ(*f.log, (std::vector<std::string>{
                          "c setDownlinkAudioEnabled false", "c setDownlinkAudioEnabled true",
                          "c setVideoPrefs balanced 30", "c selectDisplay display-2"}));

    f.log->clear();
    // Without a controller the choices are still kept in the state, as the frame rate of 24 shows,
    // but nothing is sent.
    f.state.setSessionController(nullptr);
    f.controls->setDownlinkAudio(false);
    f.controls->setVideoPreferences(VideoQualityMode::smooth, 24);
    f.controls->selectDisplay("display-1");
    f.settle();
    EXPECT_TRUE(f.log->empty());
    EXPECT_EQ(f.state.targetMaxFps(), 24);
}

TEST(ViewerMediaControls, TheRemotePictureSizeArrivesOnTheMainThread) {
    MediaFixture f;
    // The size goes in through the video proxy, and the state is read only after settle() has run
    // the main executor.
    f.controls->videoProxy()->setSize({1280, 720});
    f.settle();
    EXPECT_EQ(f.state.remoteVideoSize(), (VideoSize{1280, 720}));
}

TEST(ViewerMediaControls, EachSessionPlaysWithoutTheMicrophoneAndItsEndStopsTheEngine) {
    MediaFixture f;
    // Leaves the microphone on from the running session, so that connecting has something to
    // switch off.
    f.enableMicrophone();
    // ViewerConnect is given the state but not the media controls, so starting and stopping the
    // sound has to travel through what the controls wired into that state.
    auto connect = std::make_shared<ViewerConnect>(f.state, f.executor, f.timers, f.hosts,
                                                   ViewerConnectServices{});
    // Set before connecting, so the new session must take its volume from the state. 0.25 is exact
    // as float and double, which allows the plain comparison below.
    f.state.setDownlinkVolume(0.25);
    connect->connect(hostRecord("h1", "Studio", 1), false);
    f.settle();
    EXPECT_FALSE(f.state.isMicEnabled());
    EXPECT_TRUE(f.engine().isRunning());
    EXPECT_FALSE(f.engine().micEnabled());
    EXPECT_EQ(f.backend->builds.back(), false);
    EXPECT_EQ(f.engine().downlinkVolume(), 0.25f);

    // Ending the session must do more than stop playback: the engine has to let go of its graph as
    // well.
    f.run(connect->disconnect(true));
    f.settle();
    EXPECT_FALSE(f.engine().isRunning());
    EXPECT_FALSE(f.engine().hasEngine());
}

}  // namespace
}  // namespace kx::test

// The viewer core's session parts over the real viewer controller (through its adapter)
// against the real host controller in one process: the in-process bus, the fake engines paired,
// real path managers on loopback sockets stepped by the test on the manual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "KXMedia/FakeWebRTCEngine.hpp"
#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/LoopbackSignalingTransport.hpp"
#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "KXSession/testing/InProcessSession.hpp"
#include "KXSession/tests/SessionTestSupport.hpp"
#include "Vantorix_Host/SettingsStore.hpp"
#include "Vantorix_Viewer/core/ViewerAutoReconnect.hpp"
#include "Vantorix_Viewer/core/ViewerConnect.hpp"
#include "Vantorix_Viewer/core/ViewerControllerAdapter.hpp"
#include "Vantorix_Viewer/core/ViewerInputChain.hpp"
#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"
#include "Vantorix_Viewer/core/ViewerSessionEvents.hpp"
#include "Vantorix_Viewer/core/ViewerTransfers.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"
#include "transfer/InMemoryClipboard.hpp"

namespace kx {
namespace {

// Start of the wall clock given to the bus and to both controllers, so that all of them read the
// same time.
constexpr std::int64_t kWallStart = 1'000'000;
using Case = ViewerSessionPhase::Case;

// Holds one host and one viewer joined by the bus, with the viewer core's parts on top of the
// viewer's controller. Work on the executor, timers, engine events and path passes moves only when
// a test calls run(), step() or runToEnd(), so each wait is a bounded loop of steps. hostEvents
// and viewerEvents keep what each controller emitted, in order.
class ViewerCoreAgainstHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bus = std::make_shared<InMemorySignalingBus>(executor, timers.wallClock(kWallStart));
        const test::InProcessSessionParts parts{executor, &timers, timers.wallClock(kWallStart),
                                                timers.steadyClock(), engines};
        hostTransport = test::busTransport(parts, hostIdentity, bus);
        viewerTransport = test::busTransport(parts, viewerIdentity, bus);
        // Set before either controller exists, so it already holds for every engine that the two
        // make from this shared factory.
        engines->setPairing(true);

        host = test::makeLoopbackHost(parts, hostIdentity, hostTransport, hostStore);
        host->setEventHandler([this](const HostSessionEvent& e) { hostEvents.push_back(e); });
        viewer = test::makeLoopbackViewer(parts, viewerIdentity, viewerTransport);
        adapter = std::make_shared<ViewerControllerAdapter>(viewer);

        // The host's store must hold the viewer's record before the first connect, so the write is
        // run to its end here. The viewer gets its half as hostRecord, which connect() takes
        // directly.
        test::runToEnd(*executor,
                       hostStore->upsertViewer(test::pairedViewerRecord(viewerIdentity)));
        hostRecord = test::pairedHostRecord(hostIdentity);
        // Only queued at this point; the run() at the end of SetUp carries it out.
        spawn(*executor, test::linkControllers(bus, host, hostTransport, viewer, viewerTransport));

        ViewerConnectServices services;
        services.noteFinishedSession = [this](const ReviewSessionOutcome& o) {
            outcomes.push_back(o);
        };
        connect = std::make_shared<ViewerConnect>(state, *executor, timers, nullptr, services);
        reconnect = std::make_shared<ViewerAutoReconnect>(state, *executor, timers, nullptr,
                                                          ViewerAutoReconnectServices{});
        // The way from a lost session to a new one: the event handling hands over the host's
        // record here, and the reconnection takes it from there.
        events->setStartAutoReconnect(
            [this](PairedHostRecord h) { reconnect->startAutoReconnect(std::move(h)); });
        // The connect and reconnect objects were given the state and no controller, so the adapter
        // set here is the one they work with. Both it and the connected flag must be in place
        // before a test connects.
        state.setSessionController(adapter);
        state.setSignalingConnected(true);
        // Wraps the core's own handler. Each event is recorded before the core reacts to it, so
        // viewerEvents shows the controller's order even when the reaction causes further events.
        spawn(*executor, adapter->setEventHandler([this, inner = events->eventHandler(adapter)](
                                                      const ViewerSessionEvent& e) {
            viewerEvents.push_back(e);
            inner(e);
        }));
        run();
    }
    void TearDown() override {
        // The references go from the outside inwards: the state's, the adapter, then the
        // controllers. The last run() lets tasks that are still queued finish while the executor,
        // the timers and the state are alive.
        state.setSessionController(nullptr);
        adapter.reset();
        viewer.reset();
        host.reset();
        run();
    }

    void run() {
        // Engine events can queue work and that work can raise new engine events, so the two take
        // turns until a round finds nothing to run. The limit of 20 rounds stops work that keeps
        // queueing itself from hanging the test.
        for (int i = 0; i < 20; ++i) {
            for (auto& engine : engines->engines()) engine->drainEvents();
            if (executor->runReady() == 0) break;
        }
    }
    // One slice of manual time: path passes on both sides, perhaps a picture, the work they
    // caused, then the clock and the work of the timers that fell due. Time that passes without
    // step() gives the paths no passes. Both controllers must exist, since each is asked for its
    // session.
    void step(std::int64_t ms) {
        // A silent host's datagrams are lost on the way: to the viewer its path is gone.
        if (const auto* s = host->activeSessionForTesting()) {
            // Set again on every step, so a change of hostSilent takes effect at the next one and
            // also reaches the path manager of a later session.
            s->pathManager->setOutgoingLostForTesting(hostSilent);
            s->pathManager->runPass(2);
        }
        if (const auto* s = viewer->activeSessionForTesting()) s->pathManager->runPass(2);
        // Needs an engine on the viewer's side, so nothing is delivered before one exists. The
        // picture's time is the manual clock times 1'000'000, milliseconds to nanoseconds: at 12
        // ms it is 12'000'000.
        if (framesFlow && !hostSilent)
            if (auto engine = engines->latest(DeviceRole::viewer))
                engine->deliverRemoteVideoFrame(
                    {1920, 1080, timers.nowMs() * 1'000'000, VideoRotation::rotation0, nullptr});
        run();
        timers.advanceBy(ms);
        run();
    }
    // Steps until the state notes input as ready, for at most 400 steps of 12 ms, which is 4.8 s
    // of manual time. A failed assertion leaves only this helper and not the calling test, so a
    // test that goes on to dereference session state asserts it again.
    void connectToInputReady() {
        connect->connect(hostRecord, false);
        run();
        for (int i = 0; i < 400 && !state.inputReadyMs(); ++i) step(12);
        ASSERT_TRUE(state.inputReadyMs());
    }
    // Adds one for each session the host saw start: 1 means that no reconnection got through, 2
    // that one did. It counts only what is still in hostEvents, which some tests empty on the way.
    int connectRequests() const {
        int n = 0;
        for (const auto& e : hostEvents) n += std::holds_alternative<hostevent::SessionStarted>(e);
        return n;
    }
    std::vector<SessionEndReason> hostEnds() const {
        std::vector<SessionEndReason> out;
        for (const auto& e : hostEvents)
            if (const auto* x = std::get_if<hostevent::Ended>(&e)) out.push_back(x->reason);
        return out;
    }

    // Declared first, so it is set up before the other members and goes away after them.
    test::ScratchHome home;
    // The members below are built from earlier ones in their initialisers: timers and engines from
    // the executor, state from settings, events and input from state. Keep the order when adding
    // one.
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    ManualTimers timers{*executor};
    DeviceIdentity hostIdentity = DeviceIdentity::generateSoftware();
    DeviceIdentity viewerIdentity = DeviceIdentity::generateSoftware();
    std::shared_ptr<InMemorySignalingBus> bus;
    std::shared_ptr<LoopbackSignalingTransport> hostTransport, viewerTransport;
    std::shared_ptr<LocalPairedDeviceStore> hostStore =
        std::make_shared<LocalPairedDeviceStore>(executor, std::nullopt, 100);
    std::shared_ptr<FakeWebRTCEngineFactory> engines =
        std::make_shared<FakeWebRTCEngineFactory>(*executor, timers);
    std::shared_ptr<KXHostSessionController> host;
    std::shared_ptr<KXViewerSessionController> viewer;
    std::shared_ptr<ViewerControllerAdapter> adapter;
    PairedHostRecord hostRecord;
    std::vector<HostSessionEvent> hostEvents;

    InMemorySettingsStore settings;
    ViewerAppState state{settings, "wss://default.test/v1/ws"};
    std::shared_ptr<ViewerSessionEvents> events =
        std::make_shared<ViewerSessionEvents>(state, *executor, timers, nullptr);
    std::shared_ptr<ViewerConnect> connect;
    std::shared_ptr<ViewerAutoReconnect> reconnect;
    std::shared_ptr<ViewerInputChain> input =
        std::make_shared<ViewerInputChain>(state, *executor, timers);
    std::vector<ReviewSessionOutcome> outcomes;
    std::vector<ViewerSessionEvent> viewerEvents;  // as the controller emitted them
    bool hostSilent = false;
    bool framesFlow = false;  // each step delivers a picture to the viewer's engine
};

TEST_F(ViewerCoreAgainstHostTest, ConnectsToInputReadyAndAShiftClickReachesTheHostInOrder) {
    connectToInputReady();
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::inputReady));
    ASSERT_TRUE(state.hostState());
    EXPECT_EQ(state.activeGrants().access, AccessLevel::control);
    EXPECT_EQ(state.currentPathKind(), PathKind::lan);

    // The four calls follow each other with no step in between, so several events can be waiting
    // at once and their order at the host depends on the input chain. The modifier must arrive
    // before the press and be released after the button.
    input->sendModifiers(true, false, false, false, false, false);
    input->sendMouseButton(MouseButton::left, true, 0.5, 0.5, 1);
    input->sendMouseButton(MouseButton::left, false, 0.5, 0.5, 1);
    input->sendModifiers(false, false, false, false, false, false);
    for (int i = 0; i < 10; ++i) step(12);
    std::vector<std::string> kinds;
    for (const auto& e : hostEvents)
        if (const auto* x = std::get_if<hostevent::InputEvent>(&e))
            kinds.emplace_back(wireString(x->message.kind()));
    // If the last modifier change overtook the button's release, this would read mods, btn, mods,
    // btn, and the host would see the click end without shift.
    EXPECT_EQ(kinds, (std::vector<std::string>{"mods", "btn", "btn", "mods"}));
    // The disconnect is only queued here. The 50 steps, 600 ms in all, let it finish and reach the
    // host before TearDown drops the controllers.
    spawnCatching(*executor, connect->disconnect(true), "disconnect");
    for (int i = 0; i < 50; ++i) step(12);
}

TEST_F(ViewerCoreAgainstHostTest, TheHostsQuitShowsItsTextAndNoReconnection) {
    connectToInputReady();
    test::runToEnd(*executor, host->stopSession(SessionEndReason::hostQuit, true, std::nullopt));
    // 2.4 s of manual time, far more than the message needs, so that a reconnection started by
    // mistake could show up in the checks below.
    for (int i = 0; i < 200; ++i) step(12);
    EXPECT_EQ(state.sessionErrorText(), "Mac 端主动结束了本次远程会话。");
    EXPECT_FALSE(state.isAutoReconnecting());
    EXPECT_EQ(connectRequests(), 1);
    // The session view stays up together with the text; after the viewer's own disconnect it is
    // closed.
    EXPECT_TRUE(state.isShowingSession());
}

// The host's datagrams stop until the viewer's path recovery gives up: the session ends with
// noPath, and the core's own reconnection (whose cancel of the lost session reports viewerClosed)
// reaches a new session with a first frame.
TEST_F(ViewerCoreAgainstHostTest, APathLossEndsInNoPathAndTheReconnectionReachesANewSession) {
    // Set before connecting, because only step() delivers pictures and the first frame is what
    // this test waits for.
    framesFlow = true;
    connectToInputReady();
    for (int i = 0; i < 10 && !state.firstFrameMs(); ++i) step(12);
    ASSERT_TRUE(state.firstFrameMs());
    const auto firstSession = viewer->activeSessionId();

    hostSilent = true;
    // Giving up on a path takes long, so the steps are 100 ms here and the wait may last 40 s of
    // manual time. It stops at the first end, but that same step can already have brought the
    // reconnection's cancel, hence the list of ends.
    for (int i = 0; i < 400 && test::eventsOfKind<viewerevent::Ended>(viewerEvents).empty(); ++i)
        step(100);
    // The loss's own end, then the one of the reconnection's cancel of the lost session.
    const auto ends = test::eventsOfKind<viewerevent::Ended>(viewerEvents);
    ASSERT_FALSE(ends.empty());
    // The first end must carry the real cause. The later viewerClosed must neither stop the
    // reconnection nor put up an error text, which the two checks after the loop confirm.
    EXPECT_EQ(ends[0].reason, SessionEndReason::noPath);
    for (std::size_t i = 1; i < ends.size(); ++i)
        EXPECT_EQ(ends[i].reason, SessionEndReason::viewerClosed);
    EXPECT_TRUE(state.isAutoReconnecting());
    EXPECT_FALSE(state.sessionErrorText());

    hostSilent = false;
    // Waits for both conditions, the reconnection being over and a first frame being noted, for at
    // most 1500 steps of 12 ms, 18 s.
    for (int i = 0; i < 1500 && (state.isAutoReconnecting() || !state.firstFrameMs()); ++i)
        step(12);
    EXPECT_FALSE(state.isAutoReconnecting());
    ASSERT_TRUE(state.firstFrameMs());
    // The first session and one more: the host must not see a further start from a repeated
    // attempt.
    EXPECT_EQ(connectRequests(), 2);
    ASSERT_TRUE(viewer->activeSessionId());
    EXPECT_NE(viewer->activeSessionId(), firstSession);
    // The first frame and input readiness may come in either order, so either can be the phase
    // that was set last.
    EXPECT_TRUE(state.sessionPhase().value == Case::firstFrame ||
                state.sessionPhase().value == Case::inputReady);
    EXPECT_TRUE(state.isShowingSession());
    EXPECT_FALSE(state.sessionErrorText());
    spawnCatching(*executor, connect->disconnect(true), "disconnect");
    for (int i = 0; i < 50; ++i) step(12);
}

TEST_F(ViewerCoreAgainstHostTest, ACleanDisconnectEndsOnTheHostAndReachesTheTracker) {
    connectToInputReady();
    timers.advanceBy(3000);
    spawnCatching(*executor, connect->disconnect(true), "disconnect");
    for (int i = 0; i < 50; ++i) step(12);
    EXPECT_EQ(hostEnds(), (std::vector<SessionEndReason>{SessionEndReason::viewerClosed}));
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::idle));
    EXPECT_FALSE(state.isShowingSession());
    EXPECT_FALSE(state.isAutoReconnecting());
    // One session must be reported as finished exactly once, and an ending chosen by the user does
    // not count as an error.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].hadSessionError);
    EXPECT_EQ(connectRequests(), 1);
}

// The core's clipboard and one file through the adapter and the real controllers: the test
// answers as the host application does.
TEST_F(ViewerCoreAgainstHostTest, ClipboardTextsAndAFileCrossToTheHostAndBack) {
    auto clipboard = std::make_shared<InMemoryClipboard>();
    BlockingWorkers workers;
    ViewerTransfers::Services services;
    services.workers = &workers;
    // The sender shares the test's executor, so step() moves it along too; the work given to the
    // workers waits for drain().
    services.senderExecutor = executor;
    auto transfers =
        std::make_shared<ViewerTransfers>(state, *executor, timers, clipboard, services);
    // Handed over before connecting, so the event handling has it from the session's first event.
    events->setTransfers(transfers);
    connectToInputReady();
    // Worker jobs and executor work feed each other, so they alternate: 20 rounds of draining and
    // a 12 ms step, 240 ms in all, enough for a message and its answer.
    auto settle = [&] {
        for (int i = 0; i < 20; ++i) {
            workers.drain();
            step(12);
        }
    };
    // Takes the events out of hostEvents, so each call returns only the clipboard messages since
    // the last one. Events of other kinds are dropped with them.
    auto hostClipboard = [&] {
        std::vector<ClipChannelMessage> out;
        for (const auto& e : std::exchange(hostEvents, {}))
            if (const auto* x = std::get_if<hostevent::Clipboard>(&e)) out.push_back(x->message);
        return out;
    };

    // A text crosses in three messages: the viewer's offer, the host's get with the offer's id,
    // and the viewer's data. The single message after the first settle() shows that the text
    // itself waits for the get.
    spawnCatching(*executor, transfers->sendClipboardText("to the host"), "send");
    settle();
    auto received = hostClipboard();
    ASSERT_EQ(received.size(), 1u);
    const auto* offer = received[0].get<ClipChannelMessage::Kind::offer>();
    ASSERT_TRUE(offer);
    host->sendClipboard(ClipChannelMessage::get(ClipGetMessage{offer->id, ClipboardKind::text}));
    settle();
    received = hostClipboard();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_TRUE(received[0].get<ClipChannelMessage::Kind::data>());
    EXPECT_EQ(received[0].get<ClipChannelMessage::Kind::data>()->text, "to the host");

    // The other direction starts with the viewer's own get. The host's data must repeat that id,
    // and the text then lands in the viewer's local clipboard.
    spawnCatching(*executor, transfers->pullHostClipboard(), "pull");
    settle();
    received = hostClipboard();
    ASSERT_EQ(received.size(), 1u);
    const auto* get = received[0].get<ClipChannelMessage::Kind::get>();
    ASSERT_TRUE(get);
    host->sendClipboard(ClipChannelMessage::data(
        ClipDataMessage{get->id, ClipboardKind::text, "from the host", std::nullopt}));
    settle();
    EXPECT_EQ(clipboard->readText(), "from the host");

    const auto path = std::filesystem::temp_directory_path() / "report.bin";
    // The temporary stream closes at the end of this statement, so all 40000 bytes are in the file
    // before the sender opens it.
    std::ofstream(path, std::ios::binary) << std::string(40000, 'r');
    transfers->sendFile(path);
    std::uint64_t chunkBytes = 0;
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        settle();
        for (const auto& e : std::exchange(hostEvents, {})) {
            // Counts whole frames as they arrive, with the offset in front of the content, which
            // is why the expected sum is above the file's size.
            if (const auto* chunk = std::get_if<hostevent::FileChunk>(&e))
                chunkBytes += chunk->data.size();
            const auto* control = std::get_if<hostevent::FileControl>(&e);
            if (!control) continue;
            using K = ControlChannelMessage::Kind;
            if (const auto* fileOffer = control->message.get<K::fileOffer>())
                host->sendFileControl(ControlChannelMessage::fileAccept(
                    FileAcceptMessage{fileOffer->tid, 0, std::nullopt}));
            // The host's answer repeats the hash that the sender announced, so the transfer counts
            // as verified without the test hashing anything. The received content is checked only
            // by its amount.
            if (const auto* end = control->message.get<K::fileEnd>()) {
                host->sendFileControl(ControlChannelMessage::fileResult(
                    FileResultMessage{end->tid, true, end->sha256}));
                ended = true;
            }
        }
    }
    // Brings the host's result back to the viewer; until then the banner, the sender and the
    // progress are not final.
    settle();
    EXPECT_TRUE(ended);
    EXPECT_EQ(chunkBytes, 40000u + 3 * 8);  // three frames, each with its offset
    EXPECT_EQ(state.sessionNoticeBanner(),
              "文件已发送并校验成功（保存至 Mac ~/VantorixTestTransfer）");
    EXPECT_FALSE(transfers->activeFileSender());
    EXPECT_FALSE(state.activeFileProgress());
    spawnCatching(*executor, connect->disconnect(true), "disconnect");
    for (int i = 0; i < 50; ++i) step(12);
}

TEST_F(ViewerCoreAgainstHostTest, TheSessionsSoundGoesThroughTheAudioBoxWithoutTheController) {
    auto media =
        std::make_shared<ViewerMediaControls>(state, *executor, timers, ViewerMediaParts{});
    // Wired before connecting, so the callbacks are there when the session starts.
    media->wireMediaCallbacks();
    connectToInputReady();
    ASSERT_TRUE(state.hostState());
    ControlHostState withDriver = *state.hostState();  // this host has no sound driver
    withDriver.audio.micDriver = AudioDriverStatus::installed;
    state.setHostState(withDriver);
    spawnCatching(*executor, media->setMicEnabled(true), "microphone on");
    for (int i = 0; i < 10; ++i) step(12);
    ASSERT_TRUE(state.isMicEnabled());
    // The switch must reach the host and not only change the viewer's own state.
    EXPECT_TRUE(std::any_of(hostEvents.begin(), hostEvents.end(), [](const auto& e) {
        const auto* mic = std::get_if<hostevent::MicStateChanged>(&e);
        return mic && mic->enabled;
    }));

    const auto* session = viewer->activeSessionForTesting();
    ASSERT_TRUE(session);
    auto device = std::dynamic_pointer_cast<FakeWebRTCEngine>(session->webrtc)->fakeAudioDevice();
    const std::vector<float> tone(480, 0.5f);
    // Four blocks of 480 mono samples go straight into the box with no step or run() in between,
    // so they must reach the engine's device without any work on the executor.
    for (int i = 0; i < 4; ++i) media->audioBox().deliverMicSamples(tone.data(), 480, 1);
    EXPECT_FALSE(device->deliveredSamples().empty());
    // 480 frames of two channels make 960 samples. A sample of 8000 out of 32768 is about 0.24 as
    // a float, so the limit of 0.2 below tells real sound from silence.
    device->queuePlayout(std::vector<std::int16_t>(960, 8000));
    std::vector<float> played(960, 0);
    EXPECT_TRUE(media->audioBox().pullPlayoutInterleaved(played.data(), 480, 2, 1));
    EXPECT_GT(played[0], 0.2f);

    // An endpoint kept past its controller keeps nothing of it and plays silence.
    auto endpoint = adapter->audioEndpoint();
    // Watches the controller without keeping it alive. Once the state, the adapter and the fixture
    // let go, it must be gone even though the media controls and the endpoint still exist. The
    // session pointer from above leads into that controller and must not be used after this.
    std::weak_ptr<KXViewerSessionController> weakViewer = viewer;
    state.setSessionController(nullptr);
    adapter.reset();
    viewer.reset();
    run();
    EXPECT_TRUE(weakViewer.expired());
    EXPECT_FALSE(endpoint->pullPlayoutInterleaved(played.data(), 480, 2, 1));
    // The host's side of the session, left without its viewer, ends too.
    test::runToEnd(*executor, host->stopSession(SessionEndReason::hostQuit, true, std::nullopt));
    // step() would dereference the viewer, which is gone by now, so this loop runs the work and
    // moves the clock by itself.
    for (int i = 0; i < 50; ++i) {
        run();
        timers.advanceBy(12);
    }
}

// The display panel's choices kept from an earlier session reach the host once the new
// session's control channel is open, after the controller's own defaults; at the defaults
// nothing is sent twice.
TEST_F(ViewerCoreAgainstHostTest, TheHostReceivesThePanelsVideoPreferencesAtSessionStart) {
    auto media =
        std::make_shared<ViewerMediaControls>(state, *executor, timers, ViewerMediaParts{});
    media->wireMediaCallbacks();
    // Chosen before there is a session, and different from the controller's clarity and 60, so the
    // host can tell the two messages apart.
    state.setVideoQuality(VideoQualityMode::smooth);
    state.setTargetMaxFps(30);
    connectToInputReady();
    for (int i = 0; i < 10; ++i) step(12);
    std::vector<ControlVideoPrefs> received;
    for (const auto& e : hostEvents)
        if (const auto* x = std::get_if<hostevent::VideoPrefsChanged>(&e))
            received.push_back(x->prefs);
    // The order matters as much as the count: the panel's choice comes last and so is the one that
    // stands at the host.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], (ControlVideoPrefs{VideoQualityMode::clarity, 60, 3024}));
    EXPECT_EQ(received[1], (ControlVideoPrefs{VideoQualityMode::smooth, 30, std::nullopt}));
    // The controller's defaults go to the host only; they must not overwrite what the panel holds.
    EXPECT_EQ(state.videoQuality(), VideoQualityMode::smooth);
    EXPECT_EQ(state.targetMaxFps(), 30);
    // The first session has to be over before the second connect below, so the disconnect gets its
    // 600 ms here.
    spawnCatching(*executor, connect->disconnect(true), "disconnect");
    for (int i = 0; i < 50; ++i) step(12);

    // A session with the panel at the controller's defaults hears them once.
    hostEvents.clear();
    state.setVideoQuality(VideoQualityMode::clarity);
    state.setTargetMaxFps(60);
    connectToInputReady();
    for (int i = 0; i < 10; ++i) step(12);
    received.clear();
    for (const auto& e : hostEvents)
        if (const auto* x = std::get_if<hostevent::VideoPrefsChanged>(&e))
            received.push_back(x->prefs);
    EXPECT_EQ(received, (std::vector<ControlVideoPrefs>{{VideoQualityMode::clarity, 60, 3024}}));
    spawnCatching(*executor, connect->disconnect(true), "disconnect");
    for (int i = 0; i < 50; ++i) step(12);
}

}  // namespace
}  // namespace kx

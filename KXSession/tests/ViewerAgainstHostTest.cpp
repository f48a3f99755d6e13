// The viewer controller against the real host controller in one process: both over the
// in-process bus, the fake engines paired, real path managers on loopback sockets (driven by
// the test on the manual clock). Pair, connect, reach input-ready; the host ends the session.

#include <gtest/gtest.h>

#include "KXMedia/FakeWebRTCEngine.hpp"
#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/LoopbackSignalingTransport.hpp"
#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "KXSession/testing/InProcessSession.hpp"
#include "KXSession/tests/SessionTestSupport.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"

namespace kx {
namespace {

// The bus and both controllers start their wall clocks from this same value, so times written by
// one side make sense to the other.
constexpr std::int64_t kWallStart = 1'000'000;

// Host and viewer share one manual executor and one manual clock. Nothing moves until the test
// calls run or step, which makes the order of events repeatable.
class ViewerAgainstHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bus = std::make_shared<InMemorySignalingBus>(executor, timers.wallClock(kWallStart));
        const test::InProcessSessionParts parts{executor, &timers, timers.wallClock(kWallStart),
                                                timers.steadyClock(), engines};
        hostTransport = test::busTransport(parts, hostIdentity, bus);
        viewerTransport = test::busTransport(parts, viewerIdentity, bus);
        // Pairing is switched on before either controller exists, and so before either can ask the
        // factory for an engine.
        engines->setPairing(true);

        host = test::makeLoopbackHost(parts, hostIdentity, hostTransport, store);
        viewer = test::makeLoopbackViewer(parts, viewerIdentity, viewerTransport);
        viewer->setEventHandler([this](const ViewerSessionEvent& e) { viewerEvents.push_back(e); });

        // Paired: each side knows the other's key, and the server links them.
        test::runToEnd(*executor, store->upsertViewer(test::pairedViewerRecord(viewerIdentity)));
        hostRecord = test::pairedHostRecord(hostIdentity);
        // The linking is a task that is merely queued here; the run that follows carries it out,
        // so each test starts with both sides linked.
        spawn(*executor, test::linkControllers(bus, host, hostTransport, viewer, viewerTransport));
        run();
    }
    // The controllers go first, and a last run lets work queued by their release finish while the
    // engines, timers and store still exist.
    void TearDown() override {
        viewer.reset();
        host.reset();
        run();
    }

    // Engine events can queue tasks and tasks can cause engine events, so the two are drained in
    // turn until a round runs no task. The limit of 20 rounds keeps a pair that feeds itself from
    // looping here for ever.
    void run() {
        for (int i = 0; i < 20; ++i) {
            for (auto& engine : engines->engines()) engine->drainEvents();
            if (executor->runReady() == 0) break;
        }
    }
    // Both path managers read what came in, then the clock moves on.
    void step(std::int64_t ms) {
        // The list holds shared pointers, so a manager stays alive through its pass. Sockets are
        // read before the clock moves, so that data already there is handled before a timer can
        // expire.
        for (const auto& manager : managers()) manager->runPass(2);
        run();
        timers.advanceBy(ms);
        run();
    }
    // Gives none, one or two managers, since either side may have no session yet or have ended it.
    std::vector<std::shared_ptr<PathManager>> managers() const {
        std::vector<std::shared_ptr<PathManager>> out;
        if (const auto* s = host->activeSessionForTesting()) out.push_back(s->pathManager);
        if (const auto* s = viewer->activeSessionForTesting()) out.push_back(s->pathManager);
        return out;
    }
    // Copies the events of one type out of the variant list, in the order they arrived.
    template <class E>
    std::vector<E> eventsOf() const {
        std::vector<E> out;
        for (const auto& e : viewerEvents)
            if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
        return out;
    }

    test::ScratchHome home;
    // The executor is declared ahead of the timers, store and engines because their initialisers
    // use it.
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    ManualTimers timers{*executor};
    DeviceIdentity hostIdentity = DeviceIdentity::generateSoftware();
    DeviceIdentity viewerIdentity = DeviceIdentity::generateSoftware();
    std::shared_ptr<InMemorySignalingBus> bus;
    std::shared_ptr<LoopbackSignalingTransport> hostTransport, viewerTransport;
    std::shared_ptr<LocalPairedDeviceStore> store =
        std::make_shared<LocalPairedDeviceStore>(executor, std::nullopt, 100);
    std::shared_ptr<FakeWebRTCEngineFactory> engines =
        std::make_shared<FakeWebRTCEngineFactory>(*executor, timers);
    std::shared_ptr<KXHostSessionController> host;
    std::shared_ptr<KXViewerSessionController> viewer;
    PairedHostRecord hostRecord;
    std::vector<ViewerSessionEvent> viewerEvents;
};

TEST_F(ViewerAgainstHostTest, ConnectsToInputReadyAndEndsOnceWhenTheHostQuits) {
    spawnCatching(*executor,
                  viewer->connect(hostRecord, ConnectPurpose::session, RelayUserPolicy::ask, false,
                                  false, 35),
                  "test connect");
    run();
    // Allows at most 400 steps of 12 ms, that is 4,800 ms of manual time, and stops at the first
    // input-ready event.
    for (int i = 0; i < 400 && eventsOf<viewerevent::InputReady>().empty(); ++i) step(12);
    ASSERT_EQ(eventsOf<viewerevent::InputReady>().size(), 1u);
    ASSERT_EQ(eventsOf<viewerevent::PathSelected>().size(), 1u);
    EXPECT_EQ(eventsOf<viewerevent::PathSelected>()[0].kind, PathKind::lan);
    // The presence check comes first because two empty ids would also compare equal.
    ASSERT_TRUE(host->activeSessionId());
    EXPECT_EQ(host->activeSessionId(), viewer->activeSessionId());

    test::runToEnd(*executor, host->stopSession(SessionEndReason::hostQuit, true, std::nullopt));
    // Another 20 steps, 240 ms of manual time, carry the host's ending across and leave room for a
    // wrong second event to show.
    for (int i = 0; i < 20; ++i) step(12);
    EXPECT_FALSE(viewer->activeSessionId());
    // Comparing the whole list proves both the reason and that the end was reported a single time.
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::hostQuit}}));
}

}  // namespace
}  // namespace kx

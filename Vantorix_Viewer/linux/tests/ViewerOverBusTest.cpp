// The viewer core over the in-process signaling bus, against the real host pairing coordinator
// and host session controller.

#include <gtest/gtest.h>

#include <memory>

#include "KXMedia/FakeWebRTCEngine.hpp"
#include "KXSession/HostPairingCoordinator.hpp"
#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/LoopbackSignalingTransport.hpp"
#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "KXSession/testing/InProcessSession.hpp"
#include "Vantorix_Viewer/core/ViewerCore.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"
#include "Vantorix_Viewer/linux/ViewerSignalingSession.hpp"

namespace kx {
namespace {

// Start of the wall clock in ms. The bus, the transports and both pairing coordinators take their
// time from the fixture's timers on top of it, so advancing the timers moves them together.
constexpr std::int64_t kWallStart = 1'800'000'000'000;

// One connection of the viewer over the bus: registering with the bus is the login.
class BusViewerConnection final : public ViewerSignalingConnection,
                                  public std::enable_shared_from_this<BusViewerConnection> {
  public:
    // pairing_ is built from the member coordinator_, not from the parameter, which has been moved
    // from by then. This relies on coordinator_ being declared before pairing_.
    BusViewerConnection(std::shared_ptr<Executor> executor,
                        std::shared_ptr<LoopbackSignalingTransport> transport,
                        std::shared_ptr<ViewerPairingCoordinator> coordinator,
                        std::shared_ptr<ViewerControllerPort> controller)
        : executor_(std::move(executor)),
          transport_(std::move(transport)),
          coordinator_(std::move(coordinator)),
          pairing_(viewerPairingPort(coordinator_)),
          controller_(std::move(controller)) {}

    // Has to run before connect(), which takes a weak reference to the router made here. Without a
    // router, incoming envelopes would be dropped.
    Task<> wire(EnvelopeHandler appStep) override {
        router_ = viewerEnvelopeRouter(executor_, std::move(appStep), coordinator_, {});
        co_return;
    }
    void setStateHandler(std::function<void(SignalingConnectionState)> handler) override {
        stateHandler_ = std::move(handler);
    }
    // The handler is set first, since that registers with the bus, and only then is the state
    // reported as authenticated: whoever reacts to the login by sending can already receive the
    // answer. `self` keeps the connection alive while the coroutine is suspended.
    Task<> connect() override {
        auto self = shared_from_this();
        co_await transport_->setMessageHandler(
            [weak = std::weak_ptr(router_)](const WSEnvelope& e) {
                // The transport's handler does not own the router, so an envelope that arrives
                // after the router is gone is ignored.
                if (auto router = weak.lock()) router->routeSignalingMessage(e);
            });
        if (stateHandler_) stateHandler_(SignalingConnectionState::authenticated({}));
    }
    Task<> send(WSMessageBody body) override {
        co_await transport_->send(std::move(body), std::nullopt);
    }
    std::shared_ptr<ViewerPairingPort> pairing() override { return pairing_; }
    std::shared_ptr<ViewerControllerPort> controller() override { return controller_; }
    // Cancels the pairing and the controller while the transport is still registered, then clears
    // the router and the state handler. The empty message handler comes last and takes the viewer
    // off the bus. `self` holds the object through the suspensions.
    Task<> tearDown() override {
        auto self = shared_from_this();
        co_await coordinator_->cancel();
        co_await controller_->cancel();
        if (router_) router_->clear();
        stateHandler_ = nullptr;
        co_await transport_->setMessageHandler({});
    }

  private:
    std::shared_ptr<Executor> executor_;
    std::shared_ptr<LoopbackSignalingTransport> transport_;
    std::shared_ptr<ViewerPairingCoordinator> coordinator_;
    std::shared_ptr<ViewerPairingPort> pairing_;
    std::shared_ptr<ViewerControllerPort> controller_;
    // Null until wire() has run, which is why tearDown() checks it.
    std::shared_ptr<SignalingEnvelopeRouter> router_;
    std::function<void(SignalingConnectionState)> stateHandler_;
};

// Host and viewer on one in-process bus, driven by the fixture's executor and timers. The
// constructor registers the host first, then creates and starts the viewer core, so tests begin
// with both sides connected and nothing paired. Time stands still until a test advances the
// timers, so deadlines can be hit to the millisecond.
class ViewerOverBus : public ::testing::Test, public test::ViewerStateBase {
  protected:
    ViewerOverBus() {
        hostPairing->setCallbacks(
            [this](const PendingHostPairingConfirmation&) { ++hostConfirmations; }, {});
        // The coordinator holds the transport, so a strong reference to it in the transport's
        // handler would be a cycle that keeps both alive.
        spawn(executor, hostTransport->setMessageHandler(
                            [this, weak = std::weak_ptr(hostPairing)](const WSEnvelope& e) {
                                if (auto coordinator = weak.lock())
                                    spawn(executor, coordinator->handleEnvelope(e));
                                // Read through the fixture at each envelope: null at first, and
                                // used from the moment a test assigns a controller.
                                if (hostController) hostController->receiveEnvelope(e);
                            }));
        executor.runReady();

        ViewerCoreParts parts = coreParts();
        parts.identityAttempt = [this] { return test::savedIdentity(viewerIdentity); };
        // Called for each connection the core opens, so a restart of the signaling gets a new
        // transport and coordinator and raises connectionsMade.
        parts.connections = [this](const SignalingServerURL&, const DeviceIdentity& identity,
                                   std::shared_ptr<LocalPairedDeviceStore> viewerStore,
                                   const std::string& serverURLString) {
            auto transport = loopback(identity.deviceId());
            auto coordinator = std::make_shared<ViewerPairingCoordinator>(
                actors, identity, transport, viewerStore, serverURLString, "Laptop", "Linux",
                wall());
            auto c = std::make_shared<BusViewerConnection>(
                actors, transport, coordinator,
                std::make_shared<test::FakeViewerController>(log, "viewer"));
            ++connectionsMade;
            return c;
        };
        // The process id keeps test processes that run at the same time apart.
        core = ViewerCore::create(std::move(parts),
                                  "com.vantorix.viewer.test.bus." + std::to_string(::getpid()))
                   .core;
        core->start();
        executor.runReady();
    }
    ~ViewerOverBus() override {
        // The stop is run to its end here, while the bus, the timers and the host's objects that
        // it may reach still exist.
        spawn(executor, core->stop());
        executor.runReady();
    }

    WallClock wall() { return timers.wallClock(kWallStart); }
    std::shared_ptr<LoopbackSignalingTransport> loopback(const std::string& id) {
        return std::make_shared<LoopbackSignalingTransport>(
            actors, id, bus, wall(), wall(), SteadyClock([this] { return timers.nowMs(); }));
    }
    ActivePairingInvite openInvite() {
        std::optional<ActivePairingInvite> invite;
        // The lambda has no captures on purpose: the closure is a temporary, while parameters are
        // copied into the coroutine's frame and survive a suspension. `out` may point to a local
        // because run() finishes the task before openInvite() returns. The other helpers below
        // pass their values the same way.
        run([](std::shared_ptr<HostPairingCoordinator> host,
               std::optional<ActivePairingInvite>* out) -> Task<> {
            *out = co_await host->openInvite(120);
        }(hostPairing, &invite));
        return *invite;
    }
    // Goes as far as it can without time passing: the request reaches the host and the viewer is
    // left waiting for the owner's decision. The mode chooses whether the invite is used by its
    // link or by its code.
    void startPairing(const ActivePairingInvite& invite) {
        spawnCatching(executor,
                      mode == PairingMode::qr ? core->pairing().pairWithLink(invite.qrURI)
                                              : core->pairing().pairWithCode(invite.code),
                      "pairing");
        executor.runReady();
    }
    void approve() {
        run([](std::shared_ptr<HostPairingCoordinator> host) -> Task<> {
            co_await host->approvePending(AccessLevel::control, false);
        }(hostPairing));
    }
    // A failed ASSERT leaves this function but not the test that called it. A caller that goes on
    // to read pairedHosts()[0] needs ASSERT_NO_FATAL_FAILURE to stop as well.
    void pairOnce() {
        startPairing(openInvite());
        ASSERT_TRUE(core->state().pendingPairing().has_value());
        approve();
        ASSERT_EQ(core->state().pairedHosts().size(), 1u);
    }
    // Reads the viewer's store rather than the state shown on screen, so a test can check both.
    // Each call fetches anew; a record returned earlier does not follow later changes.
    std::optional<PairedHostRecord> storedHost() {
        std::optional<PairedHostRecord> found;
        run([](std::shared_ptr<LocalPairedDeviceStore> s, std::string id,
               std::optional<PairedHostRecord>* out) -> Task<> {
            *out = co_await s->host(id);
        }(core->hosts().store(), hostIdentity.deviceId(), &found));
        return found;
    }

    // The order of these members matters, as their initializers use one another: loopback() needs
    // the bus, hostTransport needs hostIdentity, and hostPairing needs the identity, the transport
    // and the store.
    std::shared_ptr<InMemorySignalingBus> bus =
        std::make_shared<InMemorySignalingBus>(actors, wall());
    DeviceIdentity hostIdentity = DeviceIdentity::generateSoftware();
    DeviceIdentity viewerIdentity = DeviceIdentity::generateSoftware();
    std::shared_ptr<LoopbackSignalingTransport> hostTransport = loopback(hostIdentity.deviceId());
    std::shared_ptr<LocalPairedDeviceStore> hostStore =
        std::make_shared<LocalPairedDeviceStore>(actors, std::nullopt, 100);
    std::shared_ptr<HostPairingCoordinator> hostPairing = std::make_shared<HostPairingCoordinator>(
        actors, hostIdentity, hostTransport, hostStore, "bus.test", "Office", "Tower", wall());
    std::shared_ptr<KXHostSessionController> hostController;
    std::shared_ptr<ViewerCore> core;
    int hostConfirmations = 0;
    int connectionsMade = 0;
    PairingMode mode = PairingMode::code;
};

class ViewerOverBusTest : public ViewerOverBus, public ::testing::WithParamInterface<PairingMode> {
  protected:
    // Set after the base constructor has run, which is early enough: the mode is first read in
    // startPairing().
    ViewerOverBusTest() { mode = GetParam(); }
};

TEST_P(ViewerOverBusTest, AConfirmedPairingIsStoredSelectedAndSubscribed) {
    // Another host is selected beforehand, so the check below shows that a new pairing replaces an
    // existing selection.
    core->state().setSelectedHostId("another");
    pairOnce();
    const auto& state = core->state();
    EXPECT_EQ(hostConfirmations, 1);
    EXPECT_FALSE(state.isPairingBusy());
    EXPECT_EQ(state.pendingPairing(), std::nullopt);
    EXPECT_EQ(state.pairingError(), std::nullopt);
    EXPECT_EQ(state.recentlyPairedHost()->deviceId, hostIdentity.deviceId());
    EXPECT_EQ(state.selectedHostId(), hostIdentity.deviceId());
    EXPECT_EQ(state.pairedHosts()[0].name, "Office");
    EXPECT_EQ(state.pairedHosts()[0].serverURL, state.serverURLString());
    // Subscribed: the bus answered with the host's state (no update from it yet).
    EXPECT_EQ(storedHost()->lastKnownStatus, PresenceStateStatus::offline);
}

// The bus tells the viewer nothing of a refused invite: the wait ends at its deadline, as for a
// host owner who never answers.
TEST_P(ViewerOverBusTest, ARefusedOrUnansweredPairingEndsAtTheDeadline) {
    startPairing(openInvite());
    ASSERT_TRUE(core->state().pendingPairing().has_value());
    run(hostPairing->rejectPending());
    // Checks both sides of the limit: at waitLimitMs - 1 the viewer still waits, and one
    // millisecond later the attempt has ended with the timeout text.
    timers.advanceBy(ViewerPairing::waitLimitMs - 1);
    EXPECT_TRUE(core->state().isPairingBusy());
    timers.advanceBy(1);
    EXPECT_FALSE(core->state().isPairingBusy());
    EXPECT_EQ(core->state().pairingError(), "配对等待超时。");
    EXPECT_TRUE(core->state().pairedHosts().empty());
}

TEST_P(ViewerOverBusTest, SignalingReplacedMidWaitEndsTheAttempt) {
    startPairing(openInvite());
    ASSERT_TRUE(core->state().isPairingBusy());
    core->signaling().restartSignaling();
    executor.runReady();
    // One connection from the start of the core and one from the restart. No time has been
    // advanced, so it is the restart that ends the attempt and not the deadline, as the different
    // text also shows.
    EXPECT_EQ(connectionsMade, 2);
    EXPECT_FALSE(core->state().isPairingBusy());
    EXPECT_EQ(core->state().pairingError(), "没有活跃的配对流程。");
    EXPECT_TRUE(core->state().pairedHosts().empty());
}

// Each TEST_P runs once for each mode, and the last argument names the runs, so that a failure
// reads ".../Link" or ".../Code" instead of an index.
INSTANTIATE_TEST_SUITE_P(BothModes, ViewerOverBusTest,
                         ::testing::Values(PairingMode::qr, PairingMode::code),
                         [](const auto& info) {
                             return std::string(info.param == PairingMode::qr ? "Link" : "Code");
                         });

using ViewerPresenceOverBusTest = ViewerOverBus;

// No invite is opened here: the link itself is refused, and the attempt is over without any time
// passing.
TEST_F(ViewerPresenceOverBusTest, ABadLinkEndsWithItsText) {
    spawnCatching(executor, core->pairing().pairWithLink("https://example.invalid/pair"), "pair");
    executor.runReady();
    EXPECT_EQ(core->state().pairingError(),
              "无法识别该二维码，请扫描 Mac 端显示的 Vantorix 配对码。");
    EXPECT_FALSE(core->state().isPairingBusy());
}

TEST_F(ViewerPresenceOverBusTest, TheHostControllersPresenceAndItsGoingReachTheRecord) {
    ASSERT_NO_FATAL_FAILURE(pairOnce());
    auto engines = std::make_shared<FakeWebRTCEngineFactory>(executor, timers);
    // Uses the transport, identity and store of the paired host. From this assignment on, the
    // handler set in the fixture's constructor passes the host's envelopes to the controller as
    // well as to the pairing coordinator.
    hostController = test::makeLoopbackHost(
        {actors, &timers, wall(), SteadyClock([this] { return timers.nowMs(); }), engines},
        hostIdentity, hostTransport, hostStore);
    // A viewer the host never paired with subscribes too, and hears nothing.
    auto stranger = loopback(DeviceIdentity::generateSoftware().deviceId());
    std::vector<WSEnvelope> strangerHeard;
    // The handler is what registers the stranger with the bus, so it precedes the subscription; an
    // answer would otherwise have nowhere to go.
    run(stranger->setMessageHandler([&](const WSEnvelope& e) { strangerHeard.push_back(e); }));
    run([](std::shared_ptr<LoopbackSignalingTransport> t, std::string host) -> Task<> {
        co_await t->send(PresenceSubscribeBody{{std::move(host)}}, std::nullopt);
    }(stranger, hostIdentity.deviceId()));

    // The two permissions arrive in the viewer's record as screen and input, together with the
    // status online.
    run(hostController->updatePermissions(true, true));
    auto host = storedHost();
    EXPECT_EQ(host->lastKnownStatus, PresenceStateStatus::online);
    EXPECT_TRUE(host->lastKnownPermissions.screen);
    EXPECT_TRUE(host->lastKnownPermissions.input);
    EXPECT_EQ(core->state().pairedHosts()[0].lastKnownStatus, PresenceStateStatus::online);

    run(hostTransport->setMessageHandler({}));  // the host's connection goes
    // The host sent no update of its own: losing its handler is enough for the bus to report it
    // offline to the paired viewer.
    EXPECT_EQ(storedHost()->lastKnownStatus, PresenceStateStatus::offline);
    EXPECT_TRUE(strangerHeard.empty());
    // The handler writes into the local strangerHeard, so it is removed before that vector goes
    // out of scope.
    run(stranger->setMessageHandler({}));
}

}  // namespace
}  // namespace kx

// The viewer core on its production connection objects, over TLS to the test signaling server
// on 127.0.0.1, against a host pairing coordinator on a client of its own.

#include <gtest/gtest.h>

#include "KXMedia/FakeWebRTCEngine.hpp"
#include "KXSession/HostPairingCoordinator.hpp"
#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/tests/SignalingTestSupport.hpp"
#include "Vantorix_Viewer/core/InMemoryViewerCredentialStore.hpp"
#include "Vantorix_Viewer/core/ViewerCore.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"
#include "Vantorix_Viewer/linux/ViewerSignalingSession.hpp"
#include "runtime/ManualTimers.hpp"
#include "runtime/SerialExecutor.hpp"
#include "tools/signaling/TestCertificates.hpp"
#include "tools/signaling/TestSignalingServer.hpp"

namespace kx {
namespace {

// One whole run over real sockets: connect, pair by code, then follow the host going online and
// offline. Socket work ends at no fixed moment, so the steps are joined by runUntil and await,
// which pump the executor until a condition holds or a task is done. The conditions that later
// steps build on are ASSERTs.
TEST(ViewerOverServer, PairsByCodeAndFollowsTheHostsPresence) {
    test::TestCertificateAuthority ca("Vantorix Test CA");
    test::TestSignalingServer::Options options;
    options.address = "127.0.0.1";
    // Issued for the IP address because the clients connect by address and TLS checks the
    // certificate against it.
    options.tls = ca.issueServerCertificate({}, {"127.0.0.1"});
    // The server's bus has an executor of its own, so the two sides share no queue and meet over
    // the socket.
    test::TestSignalingServer server(
        std::make_shared<InMemorySignalingBus>(std::make_shared<SerialExecutor>()), options);

    auto executor = std::make_shared<test::PumpedExecutor>();
    ManualTimers timers(*executor, 10'000);
    auto engines = std::make_shared<FakeWebRTCEngineFactory>(*executor, timers);
    InMemorySettingsStore settings;
    // The core is given no address directly; it is set here, before the core is created, from the
    // URL of the server that now runs.
    settings.setValue("viewer.serverURL", server.url());
    const DeviceIdentity viewerIdentity = DeviceIdentity::generateSoftware();

    ViewerCoreParts parts;
    // The actors and the main thread share the one pumped executor, so the viewer's code runs when
    // the test pumps it and the state can be read between the steps without locks.
    parts.actors = executor;
    parts.main = executor.get();
    parts.timers = &timers;
    parts.settings = &settings;
    parts.credentials = std::make_shared<InMemoryViewerCredentialStore>();
    parts.identityAttempt = [viewerIdentity] { return test::savedIdentity(viewerIdentity); };
    // Captures locals by reference. This holds because the core, which keeps the factory, is
    // declared after them and so is destroyed first.
    parts.connections = [&](const SignalingServerURL& url, const DeviceIdentity& identity,
                            std::shared_ptr<LocalPairedDeviceStore> store,
                            const std::string& serverURLString) {
        ViewerSignalingSessionParts session{
            .executor = executor,
            .timers = &timers,
            .identity = identity,
            .store = std::move(store),
            .client = viewerClientSettings("1.0.0", "1"),
            .viewerName = "Laptop",
            .viewerModel = "Linux",
            .controller = viewerControllerConfig("1.0.0"),
            .engineFactory = engines,
        };
        // The test authority is in no system trust store, so the viewer has to be given its
        // certificate; the host's client below gets the same one.
        session.client.extraTrustedCertificatesPEM = ca.certificatePEM();
        return std::make_shared<ViewerSignalingSession>(session, url, serverURLString);
    };
    // The process id in the name keeps test runs at the same time from getting in each other's
    // way.
    auto core = ViewerCore::create(std::move(parts),
                                   "com.vantorix.viewer.test.server." + std::to_string(::getpid()))
                    .core;
    ASSERT_TRUE(core);
    const auto& state = core->state();
    core->start();
    ASSERT_TRUE(executor->runUntil([&] { return state.signalingConnected(); }));

    const DeviceIdentity hostIdentity = DeviceIdentity::generateSoftware();
    // The host's side is a plain client and a pairing coordinator, with no session controller. It
    // has its own identity and connection, and shares the viewer's executor and timers.
    auto hostClient = std::make_shared<WebSocketSignalingClient>(
        executor, timers,
        WebSocketSignalingClient::Settings{server.url(), DeviceRole::host, DevicePlatform::macos,
                                           "1.0.0", "1", ca.certificatePEM()},
        hostIdentity, systemWallClock(), timers.steadyClock());
    auto hostStore = std::make_shared<LocalPairedDeviceStore>(executor, std::nullopt, 100);
    auto host = std::make_shared<HostPairingCoordinator>(executor, hostIdentity, hostClient,
                                                         hostStore, "127.0.0.1", "Office", "Tower");
    // Set before connect(), so that no envelope finds the client without a handler. The weak
    // reference avoids a cycle, as the coordinator holds the client.
    test::await(*executor,
                hostClient->setMessageHandler([&, weak = std::weak_ptr(host)](const WSEnvelope& e) {
                    if (auto coordinator = weak.lock())
                        spawn(*executor, coordinator->handleEnvelope(e));
                }));
    bool hostAsks = false;
    host->setCallbacks([&](const PendingHostPairingConfirmation&) { hostAsks = true; }, {});
    test::await(*executor, hostClient->connect());
    const ActivePairingInvite invite = test::await(*executor, host->openInvite(120));

    spawnCatching(*executor, core->pairing().pairWithCode(invite.code), "pairing");
    // Waits for both sides: the viewer's pending state alone does not show that the request has
    // reached the host, and approving earlier could find nothing to approve.
    ASSERT_TRUE(executor->runUntil([&] { return state.pendingPairing().has_value() && hostAsks; }));
    test::await(*executor, host->approvePending(AccessLevel::control, false));
    ASSERT_TRUE(executor->runUntil([&] { return !state.isPairingBusy(); }));
    ASSERT_EQ(state.pairingError(), std::nullopt);
    ASSERT_EQ(state.pairedHosts().size(), 1u);
    EXPECT_EQ(state.pairedHosts()[0].deviceId, hostIdentity.deviceId());
    EXPECT_EQ(state.selectedHostId(), hostIdentity.deviceId());

    // Reads the record afresh at each call, as the wait conditions below need. Indexing is allowed
    // because the size was asserted above.
    const auto status = [&] { return state.pairedHosts()[0].lastKnownStatus; };
    // Sent by hand, since no session controller runs here to publish the host's presence.
    test::await(*executor,
                hostClient->send(PresenceUpdateBody{HostPresenceStatus::online,
                                                    {true, true, AudioDriverStatus::missing},
                                                    "1.0.0"},
                                 std::nullopt));
    ASSERT_TRUE(executor->runUntil([&] { return status() == PresenceStateStatus::online; }));
    // The host announces nothing before it leaves; the viewer learns of it from the server once
    // the connection has gone.
    test::await(*executor, hostClient->disconnect(false));
    ASSERT_TRUE(executor->runUntil([&] { return status() == PresenceStateStatus::offline; }));

    // Awaited while the server, the timers and the settings still exist, because the core uses
    // them as it shuts down.
    test::await(*executor, core->stop());
    EXPECT_FALSE(state.signalingConnected());
}

}  // namespace
}  // namespace kx

// The test signaling server's own settings that tests in the NAT lab rely on: where it may
// listen and the STUN lists of its login answer, seen by a real client over verified TLS.

#include "tools/signaling/TestSignalingServer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/WebSocketSignalingClient.hpp"
#include "KXSession/tests/SignalingTestSupport.hpp"
#include "runtime/ManualTimers.hpp"
#include "runtime/SerialExecutor.hpp"
#include "tools/signaling/TestCertificates.hpp"

namespace kx {
namespace {

using test::TestSignalingServer;

// Nobody outside the bus keeps this executor. That is enough where no test work has to run on the
// bus; the presence test builds the pair itself because it must link devices on that executor.
std::shared_ptr<InMemorySignalingBus> makeBus() {
    return std::make_shared<InMemorySignalingBus>(std::make_shared<SerialExecutor>());
}

TEST(TestSignalingServerTest, LoginAnswerCarriesItsSTUNListsFromTheAddressAsked) {
    test::TestCertificateAuthority ca("Vantorix Test CA");
    TestSignalingServer::Options options;
    options.address = "127.0.0.2";
    // The client dials the server by IP address and is given this authority's certificate to
    // verify against, so the server certificate has to name the same address as the one listened
    // on.
    options.tls = ca.issueServerCertificate({}, {"127.0.0.2"});
    options.reflectors = {{"r1", "stun1.lab.test", 3478}, {"r2", "198.51.100.11", 3478}};
    options.publicStun = {{"p1", "stun3.lab.test", 3479}};
    TestSignalingServer server(makeBus(), options);
    // The options set no port, so the expected URL takes the port from the running server.
    ASSERT_EQ(server.url(), "wss://127.0.0.2:" + std::to_string(server.port()) + "/v1/ws");

    auto executor = std::make_shared<test::PumpedExecutor>();
    ManualTimers timers(*executor, 10'000);
    auto client = std::make_shared<WebSocketSignalingClient>(
        executor, timers,
        WebSocketSignalingClient::Settings{server.url(), DeviceRole::viewer, DevicePlatform::macos,
                                           "1.2.3", "45", ca.certificatePEM()},
        DeviceIdentity::generateSoftware(), systemWallClock(), SteadyClock([] { return 1000; }));
    // The login answer is what connect returns. Comparing whole vectors checks the order of the
    // entries as well as their values.
    const AuthOkBody ok = test::await(*executor, client->connect());
    EXPECT_EQ(ok.reflectors, options.reflectors);
    EXPECT_EQ(ok.publicStun, options.publicStun);
    test::await(*executor, client->disconnect(false));
}

// Presence through the server: a linked viewer hears the host's update and its going; the
// server's bus decides who is linked.
TEST(TestSignalingServerTest, PresenceReachesTheLinkedViewerAndEndsWithTheHostsConnection) {
    // The server runs on a bus that the test also holds, because the link between host and viewer
    // is made directly on the bus and not through a client.
    test::TestCertificateAuthority ca("Vantorix Test CA");
    TestSignalingServer::Options options;
    options.address = "127.0.0.1";
    options.tls = ca.issueServerCertificate({}, {"127.0.0.1"});
    auto busExecutor = std::make_shared<SerialExecutor>();
    auto bus = std::make_shared<InMemorySignalingBus>(busExecutor);
    TestSignalingServer server(bus, options);

    auto executor = std::make_shared<test::PumpedExecutor>();
    ManualTimers timers(*executor, 10'000);
    // Both clients share the executor, the timers and the authority; role and identity are what
    // tell them apart for the server.
    const auto client = [&](DeviceRole role, const DeviceIdentity& identity) {
        return std::make_shared<WebSocketSignalingClient>(
            executor, timers,
            WebSocketSignalingClient::Settings{server.url(), role, DevicePlatform::macos, "1.2.3",
                                               "45", ca.certificatePEM()},
            identity, systemWallClock(), SteadyClock([] { return 1000; }));
    };
    const DeviceIdentity hostId = DeviceIdentity::generateSoftware();
    const DeviceIdentity viewerId = DeviceIdentity::generateSoftware();
    auto host = client(DeviceRole::host, hostId);
    auto viewer = client(DeviceRole::viewer, viewerId);
    std::mutex mutex;
    std::vector<PresenceStateBody> heard;
    // The handler is set before connecting, so that no early message is missed. It writes under
    // the mutex that heardCount also takes, and other message kinds are passed over.
    test::await(*executor, viewer->setMessageHandler([&](const WSEnvelope& e) {
        std::lock_guard guard(mutex);
        if (const auto* s = e.message.get<WSMessageBody::Case::presenceState>())
            heard.push_back(*s);
    }));
    const auto heardCount = [&] {
        std::lock_guard guard(mutex);
        return heard.size();
    };
    test::await(*executor, host->connect());
    test::await(*executor, viewer->connect());
    // Blocking until the link is in place matters: the subscription that follows depends on the
    // two being linked.
    test::blockOn(*busExecutor, bus->link(hostId.deviceId(), viewerId.deviceId()));

    test::await(*executor, viewer->send(PresenceSubscribeBody{{hostId.deviceId()}}, std::nullopt));
    // Waiting for an exact count ties each message to its cause: 1 after subscribing, 2 after the
    // host's update, 3 after the host disconnects. Without these waits the steps could overtake
    // each other.
    ASSERT_TRUE(executor->runUntil([&] { return heardCount() == 1; }));
    test::await(*executor, host->send(PresenceUpdateBody{HostPresenceStatus::online,
                                                         {true, true, AudioDriverStatus::missing},
                                                         "1.2.3"},
                                      std::nullopt));
    ASSERT_TRUE(executor->runUntil([&] { return heardCount() == 2; }));
    test::await(*executor, host->disconnect(false));
    ASSERT_TRUE(executor->runUntil([&] { return heardCount() == 3; }));
    std::lock_guard guard(mutex);
    // The host is already connected when the viewer subscribes, yet its first state is offline,
    // because it has sent no presence update so far.
    EXPECT_EQ(heard[0].status, PresenceStateStatus::offline);
    EXPECT_EQ(heard[1].status, PresenceStateStatus::online);
    EXPECT_EQ(heard[1].hostId, hostId.deviceId());
    EXPECT_EQ(heard[2].status, PresenceStateStatus::offline);
    test::await(*executor, viewer->disconnect(false));
}

// The check works on the literal text of an address. A host name is refused even if it would
// resolve to loopback, and so is a good address with a trailing space.
TEST(TestSignalingServerTest, ListensOnlyOnLoopbackOrTheLabsBridge) {
    for (const char* allowed : {"127.0.0.1", "127.1.2.3", "198.51.100.254", "198.51.100.1"})
        EXPECT_TRUE(TestSignalingServer::isAllowedListenAddress(allowed)) << allowed;
    for (const char* refused : {"0.0.0.0", "10.0.1.2", "192.168.1.1", "198.51.101.1", "::1",
                                "localhost", "", "127.0.0.1 "})
        EXPECT_FALSE(TestSignalingServer::isAllowedListenAddress(refused)) << refused;

    // Construction with a refused address throws, so no server object comes to exist.
    TestSignalingServer::Options everywhere;
    everywhere.address = "0.0.0.0";
    EXPECT_THROW(TestSignalingServer(makeBus(), everywhere), std::invalid_argument);
}

}  // namespace
}  // namespace kx

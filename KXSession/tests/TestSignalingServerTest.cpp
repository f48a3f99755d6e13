// The test signaling server's own settings that tests in the NAT lab rely on: where it may
// listen and the STUN lists of its login answer, seen by a real client over verified TLS.

#include "tools/signaling/TestSignalingServer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/WebSocketSignalingClient.hpp"
#include "KXSession/tests/SignalingTestSupport.hpp"
#include "runtime/ManualTimers.hpp"
#include "runtime/SerialExecutor.hpp"
#include "tools/signaling/TestCertificates.hpp"

namespace kx {
namespace {

using test::TestSignalingServer;

std::shared_ptr<InMemorySignalingBus> makeBus() {
    return std::make_shared<InMemorySignalingBus>(std::make_shared<SerialExecutor>());
}

TEST(TestSignalingServerTest, LoginAnswerCarriesItsSTUNListsFromTheAddressAsked) {
    test::TestCertificateAuthority ca("Vantorix Test CA");
    TestSignalingServer::Options options;
    options.address = "127.0.0.2";
    options.tls = ca.issueServerCertificate({}, {"127.0.0.2"});
    options.reflectors = {{"r1", "stun1.lab.test", 3478}, {"r2", "198.51.100.11", 3478}};
    options.publicStun = {{"p1", "stun3.lab.test", 3479}};
    TestSignalingServer server(makeBus(), options);
    ASSERT_EQ(server.url(), "wss://127.0.0.2:" + std::to_string(server.port()) + "/v1/ws");

    auto executor = std::make_shared<test::PumpedExecutor>();
    ManualTimers timers(*executor, 10'000);
    auto client = std::make_shared<WebSocketSignalingClient>(
        executor, timers,
        WebSocketSignalingClient::Settings{server.url(), DeviceRole::viewer, DevicePlatform::macos,
                                           "1.2.3", "45", ca.certificatePEM()},
        DeviceIdentity::generateSoftware(), systemWallClock(), SteadyClock([] { return 1000; }));
    const AuthOkBody ok = test::await(*executor, client->connect());
    EXPECT_EQ(ok.reflectors, options.reflectors);
    EXPECT_EQ(ok.publicStun, options.publicStun);
    test::await(*executor, client->disconnect(false));
}

TEST(TestSignalingServerTest, ListensOnlyOnLoopbackOrTheLabsBridge) {
    for (const char* allowed : {"127.0.0.1", "127.1.2.3", "198.51.100.254", "198.51.100.1"})
        EXPECT_TRUE(TestSignalingServer::isAllowedListenAddress(allowed)) << allowed;
    for (const char* refused : {"0.0.0.0", "10.0.1.2", "192.168.1.1", "198.51.101.1", "::1",
                                "localhost", "", "127.0.0.1 "})
        EXPECT_FALSE(TestSignalingServer::isAllowedListenAddress(refused)) << refused;

    TestSignalingServer::Options everywhere;
    everywhere.address = "0.0.0.0";
    EXPECT_THROW(TestSignalingServer(makeBus(), everywhere), std::invalid_argument);
}

}  // namespace
}  // namespace kx

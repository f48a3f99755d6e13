/*
 * Checks a signaling transport that talks to an in-process bus in place of a server. Transports
 * made by the fixture share one bus and one executor; each registers a message handler, sends
 * requests and gets back the id of the envelope it sent, while answers and peer messages arrive
 * through the handler. The clocks read plain fixture fields, so a test moves time by assigning to
 * them. The cases cover peer exchange, matching of answers to requests, the simulated offline
 * state and the estimate of server time.
 */
#include "KXSession/LoopbackSignalingTransport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KXSession/WebSocketSignalingClientError.hpp"
#include "KXSession/tests/SessionTestSupport.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx {
namespace {

using test::runToEnd;

class LoopbackSignalingTransportTest : public ::testing::Test {
  protected:
    // The clock lambdas read the fixture's fields at each call, so a later assignment reaches
    // transports that already exist.
    std::shared_ptr<LoopbackSignalingTransport> make(const std::string& id) {
        return std::make_shared<LoopbackSignalingTransport>(
            executor_, id, bus_, WallClock([this] { return server_; }),
            WallClock([this] { return wall_; }), SteadyClock([this] { return steady_; }));
    }
    template <class T>
    T run(Task<T> task) {
        return runToEnd(*executor_, std::move(task));
    }

    // The three clocks start at values far apart, so a wrong result shows which clock was read.
    std::int64_t server_ = 5'000'000;
    std::int64_t wall_ = 4'000'000;
    std::int64_t steady_ = 100;
    std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
    std::shared_ptr<InMemorySignalingBus> bus_ = std::make_shared<InMemorySignalingBus>(executor_);
};

TEST_F(LoopbackSignalingTransportTest, TwoTransportsExchangePeerMessagesOverOneBus) {
    auto host = make("host");
    auto viewer = make("viewer");
    std::vector<WSEnvelope> atHost, atViewer;
    run(host->setMessageHandler([&](const WSEnvelope& e) { atHost.push_back(e); }));
    run(viewer->setMessageHandler([&](const WSEnvelope& e) { atViewer.push_back(e); }));

    // The reply names the envelope the request went out in, not the `re` the request gave.
    EXPECT_EQ(run(viewer->send(PairLinkBody{"inv", "host"}, std::string("s-9"))), "c-1");
    // The link request yields an answer to the viewer and a notification to the host. It has to
    // come first: without a link the bus answers a peer message with a notLinked error.
    ASSERT_EQ(atViewer.size(), 1u);
    EXPECT_EQ(atViewer[0].re, "c-1");
    ASSERT_EQ(atHost.size(), 1u);
    EXPECT_EQ(atHost[0].re, std::nullopt);  // a notification answers nothing

    // send returns once the bus has delivered.
    EXPECT_EQ(run(viewer->send(PeerSendBody{"host", JSONValue("offer")}, std::nullopt)), "c-2");
    ASSERT_EQ(atHost.size(), 2u);
    // The bus turns the send into a receive and swaps the name: the sender wrote the recipient
    // host, the host reads the sender viewer.
    EXPECT_EQ(atHost[1].message, WSMessageBody(PeerRecvBody{"viewer", JSONValue("offer")}));
    run(host->send(PeerSendBody{"viewer", JSONValue("answer")}, std::nullopt));
    ASSERT_EQ(atViewer.size(), 2u);
    EXPECT_EQ(atViewer[1].message, WSMessageBody(PeerRecvBody{"host", JSONValue("answer")}));

    run(host->setMessageHandler({}));  // removes the bus entry
    // The send to a host without a handler does not throw; the message just never arrives, and the
    // host's count stays at 2.
    run(viewer->send(PeerSendBody{"host", JSONValue("lost")}, std::nullopt));
    EXPECT_EQ(atHost.size(), 2u);
}

// A server names the request an answer or an error belongs to; the bus does the same through
// the envelope ids of the loopback transport, whatever `re` the requests themselves carried.
TEST_F(LoopbackSignalingTransportTest, RepliesAndErrorsNameTheEnvelopeTheyAnswer) {
    auto host = make("host");
    auto viewer = make("viewer");
    std::vector<WSEnvelope> atHost, atViewer;
    run(host->setMessageHandler([&](const WSEnvelope& e) { atHost.push_back(e); }));
    run(viewer->setMessageHandler([&](const WSEnvelope& e) { atViewer.push_back(e); }));

    // Each transport numbers its own envelopes from c-1, so the host's first and the viewer's
    // first request carry the same id. An id is therefore unique within one transport only.
    std::string create = run(host->send(PairInviteCreateBody{"inv", "123456", 0}, std::nullopt));
    std::string unknown = run(viewer->send(PairLookupBody{"000000"}, std::string("s-1")));
    std::string lookup = run(viewer->send(PairLookupBody{"123456"}, std::string("s-2")));
    // Looking up a code does not link the two devices. The send itself still succeeds and returns
    // its id; the refusal comes later as an error envelope.
    std::string unlinked = run(viewer->send(PeerSendBody{"host", JSONValue(1)}, std::nullopt));
    EXPECT_EQ((std::vector<std::string>{create, unknown, lookup, unlinked}),
              (std::vector<std::string>{"c-1", "c-1", "c-2", "c-3"}));

    ASSERT_EQ(atHost.size(), 1u);
    EXPECT_TRUE(atHost[0].message.get<WSMessageBody::Case::pairInviteOk>());
    EXPECT_EQ(atHost[0].re, create);
    // One answer for each of the viewer's three requests, in the order they were sent.
    ASSERT_EQ(atViewer.size(), 3u);
    const auto* notFound = atViewer[0].message.get<WSMessageBody::Case::error>();
    ASSERT_TRUE(notFound);
    EXPECT_EQ(notFound->code, ProtocolErrorCode::codeNotFound);
    EXPECT_EQ(atViewer[0].re, unknown);
    EXPECT_TRUE(atViewer[1].message.get<WSMessageBody::Case::pairLookupOk>());
    EXPECT_EQ(atViewer[1].re, lookup);
    const auto* notLinked = atViewer[2].message.get<WSMessageBody::Case::error>();
    ASSERT_TRUE(notLinked);
    EXPECT_EQ(notLinked->code, ProtocolErrorCode::notLinked);
    EXPECT_EQ(atViewer[2].re, unlinked);
}

TEST_F(LoopbackSignalingTransportTest, OfflineSendsFailButAuthInfoStillAnswers) {
    auto viewer = make("viewer");
    EXPECT_EQ(viewer->deviceId(), "viewer");
    run(viewer->setSimulatedOffline(true));
    try {
        // Reaching the next line means that no exception came, which is the failure this block
        // looks for.
        run(viewer->send(PingBody{1}, std::nullopt));
        ADD_FAILURE() << "sent while offline";
    } catch (const WebSocketSignalingClientError& e) {
        EXPECT_TRUE(e.is<signalingclient::NotConnected>()) << e.what();
    }
    // Changed after construction, so the answer below must come from a fresh reading of the server
    // clock.
    server_ = 5'000'777;
    auto info = run(viewer->authInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(*info,
              (AuthOkBody{"viewer", 5'000'777, {}, {}, ServerLimits{65536, 25000, 60000, 10, 50}}));
    run(viewer->setSimulatedOffline(false));
    EXPECT_NO_THROW(run(viewer->send(PingBody{1}, std::nullopt)));
}

TEST_F(LoopbackSignalingTransportTest, ServerClockIsAnchoredAtConstructionAndResynced) {
    auto viewer = make("viewer");
    // The anchor pairs server time 5'000'000 with steady time 100. At 350 there are 250 ms gone,
    // hence 5'000'250.
    steady_ = 350;
    EXPECT_EQ(run(viewer->estimatedServerTimeMs()), 5'000'250);
    steady_ = 50;  // before the anchor: the anchor
    EXPECT_EQ(run(viewer->estimatedServerTimeMs()), 5'000'000);

    steady_ = 1'000;
    // The new anchor is 9'000'000 plus the delay of 40, taken at steady time 1'000. Ten
    // milliseconds later the estimate is 9'000'050.
    run(viewer->simulateServerClockSync(9'000'000, 40));
    steady_ = 1'010;
    EXPECT_EQ(run(viewer->estimatedServerTimeMs()), 9'000'050);
    run(viewer->simulateServerClockSync(9'500'000, 60'000));  // delay capped at 5 s
    // The steady clock has not moved since the sync, so the result is 9'500'000 plus the capped
    // 5'000 and nothing more.
    EXPECT_EQ(run(viewer->estimatedServerTimeMs()), 9'505'000);
}

}  // namespace
}  // namespace kx

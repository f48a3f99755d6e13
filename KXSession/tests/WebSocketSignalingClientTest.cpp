/*
 * Runs the WebSocket signaling client against servers on the loopback interface and checks logins,
 * time-outs, size limits, clock estimates, envelope ids and reported states. The client runs on an
 * executor that the test thread pumps, while the servers do their I/O elsewhere, so a test has to
 * alternate between running the client and waiting for the server. Timers and the device's clocks
 * are moved by hand, which makes time-outs and round trips exact to the millisecond. The fixture's
 * handlers collect the states and messages of its clients in two shared vectors. A server must be
 * started before a client is made, because the client takes its URL from it.
 */
#include "KXSession/WebSocketSignalingClient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/LoopbackSignalingTransport.hpp"
#include "KXSession/tests/SignalingTestSupport.hpp"
#include "crypto/KXRandom.hpp"
#include "protocol/Base64URL.hpp"
#include "runtime/ManualTimers.hpp"
#include "runtime/SerialExecutor.hpp"
#include "tools/signaling/TestCertificates.hpp"
#include "tools/signaling/TestSignalingServer.hpp"

namespace kx {
namespace {

using Case = WSMessageBody::Case;
using test::await;
using test::blockOn;
using test::TestSignalingServer;
using State = SignalingConnectionState;

constexpr std::int64_t kServerStartMs = 1'700'000'000'000;

// Runs f and returns a copy of the expected case from the thrown Error, since the exception itself
// dies with the handler. A different case or no exception is recorded as a non-fatal failure and a
// default-constructed Case is returned, so Case must be default constructible and the caller
// carries on. An exception that is not an Error passes through to the test framework.
template <class Error, class Case, class F>
Case caught(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        if (const auto* c = e.template as<Case>()) return *c;
        ADD_FAILURE() << "another case: " << e.what();
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

// A plain WebSocket server on 127.0.0.1 that takes one connection and stalls the login: it
// never answers the upgrade, or completes it and reads frames without answering them, or
// answers only the first frame (the hello), with a challenge alone or a challenge followed by
// a flood of frames. It notes what it read and when the client closed the connection.
class StallingServer {
  public:
    enum class Mode { silentBeforeUpgrade, silentAfterUpgrade, silentAfterChallenge, flood };

    // The acceptor listens before the constructor returns, so url() is usable at once and a client
    // may connect before the thread first runs. The thread starts last because run() returns
    // immediately when the io_context has no work; the pending accept is that work.
    explicit StallingServer(Mode mode, std::size_t floodFrames = 0, std::size_t floodFrameBytes = 0)
        : mode_(mode) {
        namespace net = boost::asio;
        acceptor_.open(net::ip::tcp::v4());
        // Port 0 lets the system pick a free port, which url() reads back from the acceptor.
        acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        if (mode_ == Mode::silentAfterChallenge || mode_ == Mode::flood) {
            // The challenge has to be well formed, with a random nonce in Base64URL, so that the
            // client goes on to answer it and the stall comes after that step.
            WSEnvelope challenge{
                1, "s-1", std::nullopt, 0,
                AuthChallengeBody{"stalling", Base64URL::encode(KXRandom::bytes(32))}};
            answer_.push_back(challenge.encoded());
        }
        // These frames are not envelopes; only their number and size matter. With the default of 0
        // nothing is added, and the other modes send no flood.
        for (std::size_t i = 0; i < floodFrames; ++i) answer_.emplace_back(floodFrameBytes, 'x');
        acceptor_.async_accept([this](boost::beast::error_code ec, Socket socket) {
            if (ec) return;
            change([](auto& s) { s.accepted = true; });
            ws_.emplace(std::move(socket));
            // The upgrade is withheld, but the socket is still read, because a pending read is how
            // the server notices that the client closed it.
            if (mode_ == Mode::silentBeforeUpgrade) return readRaw();
            ws_->async_accept([this](boost::beast::error_code ec) {
                if (!ec) readNext();
            });
        });
        thread_ = std::thread([this] { ioc_.run(); });
    }
    // The sockets are closed on the I/O thread, which is the one using them, and stop() makes
    // run() return even with operations pending. If run() already ended for lack of work, the
    // posted handler does not run, join() returns at once and the member destructors close the
    // sockets. The join must come before the members go, since the handlers use them.
    ~StallingServer() {
        boost::asio::post(ioc_, [this] {
            acceptor_.close();
            if (ws_) boost::beast::get_lowest_layer(*ws_).close();
            ioc_.stop();
        });
        thread_.join();
    }

    std::string url() const {
        return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/ws";
    }
    // What the I/O thread has observed, guarded by mutex_. frames counts complete WebSocket
    // messages, so it stays 0 before the upgrade; closedByClient is set by a read that fails.
    struct Seen {
        bool accepted = false;
        std::size_t frames = 0;
        bool closedByClient = false;
    };
    // Blocks the calling thread and returns false after the timeout. The condition runs with
    // mutex_ held, so it must look only at its argument and not call back into the server.
    bool waitFor(const std::function<bool(const Seen&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return condition(seen_); });
    }
    // Waits as above while the client's executor runs what its I/O posts.
    bool waitFor(const std::function<bool(const Seen&)>& condition, test::PumpedExecutor& client) {
        // The client makes progress only when this thread runs its executor, so a plain blocking
        // wait would keep it from sending its next frame. Up to 1000 rounds of 10 ms give the same
        // limit of about 10 s as the plain wait.
        for (int round = 0; round < 1000; ++round) {
            client.runReady();
            if (waitFor(condition, std::chrono::milliseconds(10))) return true;
        }
        return false;
    }

  private:
    using Socket = boost::asio::ip::tcp::socket;
    // Changes seen_ under the lock and notifies after releasing it, so a woken waiter can take the
    // mutex straight away.
    template <class F>
    void change(F f) {
        {
            std::lock_guard lock(mutex_);
            f(seen_);
        }
        changed_.notify_all();
    }
    void closed() {
        change([](auto& s) { s.closedByClient = true; });
    }
    void readRaw() {  // the upgrade request is read and never answered
        ws_->next_layer().async_read_some(boost::asio::buffer(raw_),
                                          [this](boost::beast::error_code ec, std::size_t) {
                                              if (ec) return closed();
                                              readRaw();
                                          });
    }
    // Reads one message after another by starting itself again from its own handler, until a read
    // fails. Reading goes on while answers are being written, which Beast allows for one read and
    // one write at a time; that is how a close during the flood is noticed.
    void readNext() {
        ws_->async_read(buffer_, [this](boost::beast::error_code ec, std::size_t) {
            if (ec) return closed();
            buffer_.consume(buffer_.size());
            std::size_t frames = 0;
            // The new count is copied out under the lock, so the test below does not read shared
            // state unguarded.
            change([&](auto& s) { frames = ++s.frames; });
            // Without a challenge or flood answer_ is empty and writeAnswer returns at once, so
            // the silent mode needs no branch of its own here.
            if (frames == 1) writeAnswer(0);
            readNext();
        });
    }
    // Sends answer_ from index on, starting each write only when the previous one has completed,
    // because a Beast stream allows one outstanding write. The buffers point into answer_, which
    // must therefore stay unchanged after the constructor.
    void writeAnswer(std::size_t index) {
        if (index == answer_.size()) return;
        ws_->text(true);
        ws_->async_write(boost::asio::buffer(answer_[index]),
                         [this, index](boost::beast::error_code ec, std::size_t) {
                             if (!ec) writeAnswer(index + 1);
                         });
    }

    Mode mode_;
    // Declared before the acceptor and the stream, so that it is destroyed after them; both refer
    // to it.
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_{ioc_};
    std::optional<boost::beast::websocket::stream<Socket>> ws_;
    boost::beast::flat_buffer buffer_;
    std::array<char, 4096> raw_{};
    std::vector<std::string> answer_;  // to the first frame
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Seen seen_;
};

// Holds one test server, its bus, the device identity and the clients of a test. Members are
// initialised in the order of declaration and some use earlier ones: credentials_ needs ca_, bus_
// needs busExecutor_ and timers_ needs executor_.
class WebSocketSignalingClientTest : public ::testing::Test {
  protected:
    void SetUp() override { startServer({}); }

    // Clients go before the server, and the executor runs after each step so that work they posted
    // finishes while the fixture still exists. Their handlers and clocks capture this, so nothing
    // of theirs may run later.
    void TearDown() override {
        for (auto& client : clients_) await(*executor_, client->disconnect(false));
        executor_->runReady();
        clients_.clear();
        executor_->runReady();
        server_.reset();
    }

    // Replaces the running server, ending the old one before another is created on the same bus.
    // credentials_ is read here, so a test that changes it has to do so before this call, and URLs
    // taken from the previous server no longer apply.
    void startServer(TestSignalingServer::Options options, bool secure = true) {
        server_.reset();
        if (secure) options.tls = credentials_;
        options.serverClock = WallClock([this] { return serverNow_.load(); });
        server_ = std::make_unique<TestSignalingServer>(bus_, std::move(options));
    }

    // Installs the handlers before returning, so even the first connecting state is recorded.
    // Clients made in one test share identity, timers, clocks and both result vectors, so a test
    // with several clients clears states_ where it compares the whole list. If construction
    // throws, the client is not added to clients_ and TearDown has nothing to disconnect.
    std::shared_ptr<WebSocketSignalingClient> makeClient(std::string url, bool trustCA = true) {
        WebSocketSignalingClient::Settings settings{std::move(url),
                                                    DeviceRole::host,
                                                    DevicePlatform::macos,
                                                    "1.2.3",
                                                    "45",
                                                    trustCA ? ca_.certificatePEM() : ""};
        auto client = std::make_shared<WebSocketSignalingClient>(
            executor_, timers_, std::move(settings), identity_,
            WallClock([this] { return wallNow_; }), SteadyClock([this] { return steadyNow_; }));
        await(*executor_,
              client->setStateHandler([this](const State& s) { states_.push_back(s); }));
        await(*executor_,
              client->setMessageHandler([this](const WSEnvelope& e) { messages_.push_back(e); }));
        clients_.push_back(client);
        return client;
    }
    // Starts a task on the test's executor and runs it as far as it goes.
    template <class T>
    std::shared_ptr<test::detail::Result<T>> start(Task<T> task) {
        // Shared between the test and the task, so it outlives whichever ends first. Unlike await,
        // this returns while the task is still waiting, which lets a test move the timers in the
        // middle of a login; done and unwrap then give the outcome.
        auto result = std::make_shared<test::detail::Result<T>>();
        spawn(*executor_, test::detail::capture(std::move(task), result, {}));
        executor_->runReady();
        return result;
    }
    // Logs in a client and thereby uses up the ids c-1 and c-2 and records two states, connecting
    // and authenticated. Tests that start here expect their first envelope to be c-3 and
    // states_.size() to stay 2 when nothing more is reported.
    std::shared_ptr<WebSocketSignalingClient> connected() {
        auto client = makeClient(server_->url());
        await(*executor_, client->connect());
        return client;
    }
    // The envelopes the server got from this test's device, in order.
    std::vector<WSEnvelope> receivedByServer() const {
        // The login's own frames do not show up in this list: after a login the first entry a test
        // finds is the first envelope sent afterwards.
        std::vector<WSEnvelope> out;
        for (auto& r : server_->stats().received) out.push_back(r.envelope);
        return out;
    }

    test::TestCertificateAuthority ca_{"Vantorix Test CA"};
    // Names both the host name and the address, because the tests connect by either and the client
    // checks the certificate against the one in its URL.
    test::TLSCredentials credentials_ = ca_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
    DeviceIdentity identity_ = DeviceIdentity::generateSoftware();

    std::shared_ptr<SerialExecutor> busExecutor_ = std::make_shared<SerialExecutor>();
    std::shared_ptr<InMemorySignalingBus> bus_ =
        std::make_shared<InMemorySignalingBus>(busExecutor_);
    std::atomic<std::int64_t> serverNow_{kServerStartMs};
    std::unique_ptr<TestSignalingServer> server_;

    std::shared_ptr<test::PumpedExecutor> executor_ = std::make_shared<test::PumpedExecutor>();
    ManualTimers timers_{*executor_, 10'000};
    std::int64_t wallNow_ = kServerStartMs - 1'500;  // the device's clock is 1.5 s behind
    std::int64_t steadyNow_ = 1'000;                 // the device's monotonic clock
    // Filled while the test thread runs executor_, so the tests read both vectors without a lock.
    std::vector<State> states_;
    std::vector<WSEnvelope> messages_;
    std::vector<std::shared_ptr<WebSocketSignalingClient>> clients_;
};

TEST_F(WebSocketSignalingClientTest, LogsInOverVerifiedTLS) {
    auto client = makeClient(server_->url());
    // No server time is known before the login, so there is no estimate rather than one based on
    // the device's clock.
    EXPECT_EQ(await(*executor_, client->estimatedServerTimeMs()), std::nullopt);
    AuthOkBody ok = await(*executor_, client->connect());

    EXPECT_EQ(ok.deviceId, identity_.deviceId());
    EXPECT_EQ(ok.serverTime, kServerStartMs);
    EXPECT_EQ(ok.limits.maxMessageBytes, 65536);
    EXPECT_EQ(states_, (std::vector<State>{State::connecting(), State::authenticated(ok)}));
    EXPECT_EQ(await(*executor_, client->authInfo()), ok);
    // The manual monotonic clock did not move: no delay is added to the server's time.
    EXPECT_EQ(await(*executor_, client->estimatedServerTimeMs()), kServerStartMs);
    // The offset is server time minus the device's wall clock, which starts 1,500 ms behind, so it
    // comes out positive.
    EXPECT_EQ(await(*executor_, client->serverClockOffsetMs()), 1'500);
    EXPECT_EQ(server_->stats().authenticated, 1);

    // A host name that the certificate names works as well as its address.
    auto byName = makeClient(server_->url("localhost"));
    EXPECT_EQ(await(*executor_, byName->connect()).deviceId, identity_.deviceId());
}

TEST_F(WebSocketSignalingClientTest, RefusesServersWhoseCertificateDoesNotVerify) {
    struct Case {
        const char* name;
        bool trustCA;
        std::vector<std::string> dnsNames;
        std::vector<std::string> ips;
    };
    // Each case breaks one check only: the first has the right names but an issuer the client was
    // not given, the second a known issuer but names that match neither host used below.
    const Case cases[] = {
        {"untrusted issuer", false, {"localhost"}, {"127.0.0.1"}},
        {"another host's certificate", true, {"signal.example.net"}, {"192.0.2.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        credentials_ = ca_.issueServerCertificate(c.dnsNames, c.ips);
        startServer({});
        for (const char* host : {"127.0.0.1", "localhost"}) {  // address and name checks
            SCOPED_TRACE(host);
            states_.clear();
            auto client = makeClient(server_->url(host), c.trustCA);
            auto failure = caught<WebSocketSignalingClientError, signalingclient::ConnectionFailed>(
                [&] { await(*executor_, client->connect()); });
            // The text comes from OpenSSL, and only this part of it is compared because the rest
            // of the reason may vary.
            EXPECT_NE(failure.reason.find("certificate verify failed"), std::string::npos)
                << failure.reason;
            // A failed connect is told to the caller by the exception alone; no failed state
            // follows.
            EXPECT_EQ(states_, std::vector<State>{State::connecting()});
            EXPECT_EQ(await(*executor_, client->authInfo()), std::nullopt);
        }
        // Both attempts ended in the TLS handshake, before the server counted a connection.
        EXPECT_EQ(server_->stats().connections, 0);
    }
}

// Plain ws is accepted here because the host is a loopback address; the last test shows the same
// scheme refused for another host.
TEST_F(WebSocketSignalingClientTest, PlainWebSocketToALoopbackServer) {
    startServer({}, /*secure=*/false);
    auto client = makeClient(server_->url());
    EXPECT_EQ(await(*executor_, client->connect()).deviceId, identity_.deviceId());
}

TEST_F(WebSocketSignalingClientTest, RefusedLogins) {
    struct Case {
        const char* name;
        TestSignalingServer::Options options;
        bool protocol;  // protocolError, else authenticationFailed
        std::string reason;
        int refusedByCheck;
    };
    TestSignalingServer::Options badSignature;
    // Swaps the fourth character for a different one whatever it was: 'A' becomes 'B', anything
    // else becomes 'A'. The result is still valid Base64URL, so the login fails at the signature
    // check and not at decoding.
    badSignature.alterAuthResponse = [](AuthResponseBody& answer) {
        answer.sig[3] = answer.sig[3] == 'A' ? 'B' : 'A';
    };
    TestSignalingServer::Options skewed;
    // Puts the answer's time back by 300,001 ms, one more than five minutes. The expected reason
    // equals that of a damaged signature, so the text does not tell the two apart.
    skewed.alterAuthResponse = [](AuthResponseBody& answer) { answer.ts -= 300'001; };
    TestSignalingServer::Options notice;
    notice.replaceChallenge = WSMessageBody(ServerNoticeBody{"maintenance", "later", {}});
    TestSignalingServer::Options error;
    error.replaceChallenge =
        WSMessageBody(WSErrorBody{ProtocolErrorCode::versionUnsupported, "too old", "2.0"});
    // A notice in place of the challenge is a protocol error, while an error envelope counts as a
    // refused login whose reason is built as code, colon and message. In both the client never
    // answers a challenge, so the server's count of refused logins stays 0.
    const Case cases[] = {
        {"damaged signature", badSignature, false, "bad_signature: signature verification failed",
         1},
        {"answer outside the clock skew", skewed, false,
         "bad_signature: signature verification failed", 1},
        {"notice first", notice, true, "Expected auth.challenge, got notice", 0},
        {"error first", error, false, "version_unsupported: too old", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startServer(c.options);
        states_.clear();
        auto client = makeClient(server_->url());
        // The expected case is a template argument of caught, so it cannot be picked at run time;
        // each branch names its own type and both yield a reason string.
        std::string reason =
            c.protocol
                ? caught<WebSocketSignalingClientError, signalingclient::ProtocolError>([&] {
                      await(*executor_, client->connect());
                  }).reason
                : caught<WebSocketSignalingClientError, signalingclient::AuthenticationFailed>([&] {
                      await(*executor_, client->connect());
                  }).reason;
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(states_, std::vector<State>{State::connecting()});  // nothing more reported
        EXPECT_EQ(server_->stats().authenticated, 0);
        EXPECT_EQ(server_->stats().refusedLogins, c.refusedByCheck);
    }
}

// A server that falls silent at any point of the login cannot hold it: each step ends after
// its time-out on the client's timers, the socket is closed, and nothing is reported.
TEST_F(WebSocketSignalingClientTest, ASilentServerFailsTheLoginStepAfterItsTimeOut) {
    using Mode = StallingServer::Mode;
    struct Case {
        const char* name;
        Mode mode;
        std::function<bool(const StallingServer::Seen&)> reached;  // where the server stops
    };
    // The frame counts mark the step reached: none are needed before the upgrade, 1 is the hello,
    // and 2 is the hello plus the answer to the challenge.
    const Case cases[] = {
        {"before the upgrade", Mode::silentBeforeUpgrade, [](const auto& s) { return s.accepted; }},
        {"after the upgrade", Mode::silentAfterUpgrade,
         [](const auto& s) { return s.frames == 1; }},
        {"after the challenge", Mode::silentAfterChallenge,
         [](const auto& s) { return s.frames == 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        states_.clear();
        // Each case needs its own server, since one takes a single connection.
        StallingServer silent(c.mode);
        auto client = makeClient(silent.url());
        auto login = start(client->connect());
        // The timers may move only after the client has got this far; otherwise the time-out would
        // hit an earlier step than the one named by the case.
        ASSERT_TRUE(silent.waitFor(c.reached, *executor_));  // hello, answer to the challenge

        // Stops 1 ms short of the limit to show that the login still waits, then adds the last
        // millisecond to show that it ends exactly there.
        timers_.advanceBy(WebSocketSignalingClient::loginStepTimeoutMs - 1);
        EXPECT_FALSE(login->done);
        timers_.advanceBy(1);
        ASSERT_TRUE(executor_->runUntil([&] { return login->done; }));
        auto failure = caught<WebSocketSignalingClientError, signalingclient::ConnectionFailed>(
            [&] { test::detail::unwrap(*login); });
        EXPECT_EQ(failure.reason, "The request timed out");
        EXPECT_EQ(states_, std::vector<State>{State::connecting()});
        EXPECT_EQ(await(*executor_, client->authInfo()), std::nullopt);
        EXPECT_TRUE(silent.waitFor([](const auto& s) { return s.closedByClient; }));
    }
}

// Frames that arrive while no login step waits are kept only up to a bound: a server that
// floods them ends the login, and the client closes the connection.
TEST_F(WebSocketSignalingClientTest, AFloodDuringTheLoginEndsIt) {
    struct Case {
        const char* name;
        std::size_t frames;
        std::size_t bytes;
    };
    // The first case goes one frame over the count with small frames. The second uses two frames
    // of half the byte limit plus one: with a limit of 100 they would be 51 bytes each, 102
    // together, so neither alone is too large but the sum is.
    const Case cases[] = {
        {"too many frames", WebSocketSignalingClient::maxEarlyFrames + 1, 10},
        {"too many bytes", 2, WebSocketSignalingClient::maxEarlyFrameBytes / 2 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StallingServer flooding(StallingServer::Mode::flood, c.frames, c.bytes);
        auto client = makeClient(flooding.url());
        auto login = start(client->connect());
        // The client's I/O hands over the hello's completion, the challenge and the flood
        // while the client does not run, so they all arrive before it next waits.
        ASSERT_TRUE(executor_->waitForQueued(2 + c.frames));
        ASSERT_TRUE(executor_->runUntil([&] { return login->done; }));
        auto failure = caught<WebSocketSignalingClientError, signalingclient::ConnectionFailed>(
            [&] { test::detail::unwrap(*login); });
        EXPECT_EQ(failure.reason, "Too many messages before the login finished");
        EXPECT_TRUE(flooding.waitFor([](const auto& s) { return s.closedByClient; }));
    }
}

TEST_F(WebSocketSignalingClientTest, PingPongMovesTheServerClockEstimate) {
    TestSignalingServer::Options quiet;
    quiet.answerPings = false;  // this test answers the pings itself, at chosen instants
    startServer(quiet);
    auto client = connected();
    // Moving the timers does not move the clocks, so the wall clock is advanced by hand.
    // steadyNow_ stays at 1,000, which is therefore the monotonic instant at which the ping
    // leaves.
    wallNow_ += 25'000;
    timers_.advanceBy(WebSocketSignalingClient::pingIntervalMs);  // the heartbeat pings once
    ASSERT_TRUE(server_->waitFor([](const auto& s) { return !s.received.empty(); }));
    auto pings = receivedByServer();
    ASSERT_EQ(pings.size(), 1u);
    ASSERT_NE(pings[0].message.get<Case::ping>(), nullptr);
    const std::int64_t t = pings[0].message.get<Case::ping>()->t;
    EXPECT_EQ(t, wallNow_);
    EXPECT_EQ(pings[0].id, "c-3");  // after hello and auth.response

    // The pong arrives 12 ms after the ping left: half the round trip is added.
    // Sends a pong at a chosen monotonic instant; answers the estimate once it is `expected`
    // (or the last one seen, after the time limit).
    auto pongAt = [&](std::int64_t echoed, std::int64_t serverTime, std::int64_t steady,
                      std::int64_t expected) {
        // Set before the pong is sent, so the client reads this instant whenever it gets to handle
        // the frame.
        steadyNow_ = steady;
        WSEnvelope pong{1, "s-pong", std::nullopt, 0, PongBody{echoed, serverTime}};
        EXPECT_TRUE(server_->sendText(identity_.deviceId(), pong.encoded()));
        std::optional<std::int64_t> estimate;
        // Pongs do not reach the message handler, so their arrival is detected by polling the
        // estimate. The expected value must differ from what the old estimate would give at the
        // same instant: before the second pong that is 90,006 + (2,000 - 1,012) = 90,994, not
        // 95,000.
        executor_->runUntil([&] {
            estimate = await(*executor_, client->estimatedServerTimeMs());
            return estimate == expected;
        });
        return estimate;
    };
    // Sent at 1,000 and answered at 1,012, the ping took 12 ms, so 6 ms are added to the server's
    // 90,000.
    EXPECT_EQ(pongAt(t, kServerStartMs + 90'000, 1'012, kServerStartMs + 90'006),
              kServerStartMs + 90'006);
    // 250 ms after the pong the estimate has grown by the same 250 ms, from 90,006 to 90,256, on
    // the monotonic clock alone.
    steadyNow_ = 1'262;
    EXPECT_EQ(await(*executor_, client->estimatedServerTimeMs()), kServerStartMs + 90'256);
    // The wall clock now stands at the start minus 1,500 plus 25,000, so the offset is 90,256 -
    // 23,500 = 66,756 ms.
    EXPECT_EQ(await(*executor_, client->serverClockOffsetMs()), 90'256 + 1'500 - 25'000);

    // A pong that matches no outstanding ping (here: the same one again) adds no delay.
    EXPECT_EQ(pongAt(t, kServerStartMs + 95'000, 2'000, kServerStartMs + 95'000),
              kServerStartMs + 95'000);
    EXPECT_TRUE(messages_.empty());  // pongs are consumed by the client
    EXPECT_EQ(states_.size(), 2u);
}

TEST_F(WebSocketSignalingClientTest, MessagesTravelThroughTheServersBus) {
    auto client = connected();
    auto peerExecutor = std::make_shared<SerialExecutor>();
    // The peer joins the bus directly, without a socket, so what it exchanges with the client
    // shows that the server passes messages between its connections and the bus.
    auto peer = std::make_shared<LoopbackSignalingTransport>(peerExecutor, "viewer-peer", bus_,
                                                             systemWallClock(), systemWallClock(),
                                                             systemSteadyClock());
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<WSEnvelope> atPeer;  // filled on the bus's thread
    blockOn(*peerExecutor, peer->setMessageHandler([&](const WSEnvelope& e) {
        std::lock_guard lock(mutex);
        atPeer.push_back(e);
        arrived.notify_all();
    }));

    await(*executor_, client->send(PairLinkBody{"invite", "viewer-peer"}, std::string("x-1")));
    ASSERT_TRUE(executor_->runUntil([&] { return !messages_.empty(); }));
    EXPECT_EQ(messages_[0].re, "c-3");  // the bus answers the envelope's own id
    EXPECT_EQ(messages_[0].message,
              WSMessageBody::make<Case::pairLinked>(PeerIdBody{"viewer-peer"}));

    blockOn(*peerExecutor, peer->send(PeerSendBody{identity_.deviceId(), JSONValue("hi")}, {}));
    ASSERT_TRUE(executor_->runUntil([&] { return messages_.size() == 2; }));
    EXPECT_EQ(messages_[1].message, WSMessageBody(PeerRecvBody{"viewer-peer", JSONValue("hi")}));

    await(*executor_, client->send(PeerSendBody{"viewer-peer", JSONValue("back")}, std::nullopt));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return atPeer.size() == 2; }));  // pair.linked, message
    EXPECT_EQ(atPeer[1].message,
              WSMessageBody(PeerRecvBody{identity_.deviceId(), JSONValue("back")}));
    // Released before the blocking call below: a handler call waiting for this mutex would hold up
    // the peer's executor, and with it the removal of the handler.
    lock.unlock();
    // The handler refers to locals of this test, so it has to be removed before they go out of
    // scope.
    blockOn(*peerExecutor, peer->setMessageHandler({}));
}

TEST_F(WebSocketSignalingClientTest, SizeLimitBothWays) {
    auto client = connected();
    std::string big(70'000, 'x');
    auto tooLarge = caught<WSEnvelopeError, wsenvelope::PayloadTooLarge>([&] {
        await(*executor_, client->send(PeerSendBody{"peer", JSONValue(big)}, std::nullopt));
    });
    EXPECT_GT(tooLarge.size, 65536u);
    // This envelope is sent after the refused one, so finding it alone at the server shows that
    // nothing of the large one was sent and that the connection survived.
    await(*executor_, client->send(SessionHeartbeatBody{"after"}, std::nullopt));
    ASSERT_TRUE(server_->waitFor([](const auto& s) { return s.received.size() == 1; }));
    auto got = receivedByServer();
    EXPECT_EQ(got[0].message, WSMessageBody(SessionHeartbeatBody{"after"}));
    EXPECT_EQ(got[0].id, "c-4");  // the refused envelope used up c-3

    // An oversize envelope from the server is skipped; the connection stays up.
    std::string oversizeText = R"({"body":{"code":"x","message":")" + big +
                               R"("},"id":"s-big","t":"notice","ts":0,"v":1})";
    ASSERT_TRUE(server_->sendText(identity_.deviceId(), oversizeText));
    ASSERT_TRUE(server_->sendText(identity_.deviceId(), "not json"));
    WSEnvelope small{1, "s-small", std::nullopt, 0, ServerNoticeBody{"ok", "fine", {}}};
    // Sent last on purpose: frames arrive in order, so once this one is delivered the two before
    // it have already been dealt with, and a single message means both were skipped.
    ASSERT_TRUE(server_->sendText(identity_.deviceId(), small.encoded()));
    ASSERT_TRUE(executor_->runUntil([&] { return !messages_.empty(); }));
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], small);
    EXPECT_EQ(states_.size(), 2u);  // no failure reported
}

TEST_F(WebSocketSignalingClientTest, ServerDropFailsTheConnectionAndANewClientConnects) {
    auto client = connected();
    server_->dropConnections();
    ASSERT_TRUE(executor_->runUntil([&] { return states_.size() == 3; }));
    const auto* failed = std::get_if<State::Failed>(&states_[2].value);
    ASSERT_NE(failed, nullptr) << states_[2];
    EXPECT_FALSE(failed->reason.empty());
    EXPECT_EQ(await(*executor_, client->authInfo()), std::nullopt);
    // The socket stays until the owner lets it go; sends fail meanwhile.
    EXPECT_THROW(await(*executor_, client->send(PingBody{1}, std::nullopt)),
                 WebSocketSignalingClientError);

    await(*executor_, client->disconnect(true));
    await(*executor_, client->disconnect(true));  // already down: reported once
    ASSERT_EQ(states_.size(), 4u);
    EXPECT_EQ(states_[3], State::disconnected());
    caught<WebSocketSignalingClientError, signalingclient::NotConnected>(
        [&] { await(*executor_, client->send(PingBody{1}, std::nullopt)); });

    // The next client reports into the same vector, so the first client's four states are dropped
    // before the comparison.
    states_.clear();
    auto next = makeClient(server_->url());
    AuthOkBody ok = await(*executor_, next->connect());
    EXPECT_EQ(states_, (std::vector<State>{State::connecting(), State::authenticated(ok)}));
    EXPECT_EQ(server_->stats().authenticated, 2);
}

TEST_F(WebSocketSignalingClientTest, EnvelopeIdsCountAcrossConnections) {
    auto client = makeClient(server_->url());
    // A send without a connection uses up no id: the two logins after it take c-1 to c-4 and the
    // next envelope is c-5. An envelope refused for its size, by contrast, does use one.
    caught<WebSocketSignalingClientError, signalingclient::NotConnected>(
        [&] { await(*executor_, client->send(PingBody{1}, std::nullopt)); });
    await(*executor_, client->connect());  // c-1 hello, c-2 auth.response
    await(*executor_, client->connect());  // c-3, c-4 on a new connection
    EXPECT_EQ(await(*executor_, client->send(SessionHeartbeatBody{"s"}, std::string("s-9"))),
              "c-5");  // send answers the id it used
    ASSERT_TRUE(server_->waitFor([](const auto& s) { return s.received.size() == 1; }));
    auto got = receivedByServer();
    EXPECT_EQ(got[0].id, "c-5");
    EXPECT_EQ(got[0].re, "s-9");
    EXPECT_EQ(got[0].v, 1);
    EXPECT_EQ(server_->stats().authenticated, 2);
    // The second connect ended the first connection silently.
    EXPECT_EQ(states_, (std::vector<State>{State::connecting(), states_[1], State::connecting(),
                                           states_[3]}));
}

TEST_F(WebSocketSignalingClientTest, RefusesUnsafeServerAddressesAtConstruction) {
    // makeClient does not call connect, so the address is refused before any network traffic, and
    // the error carries the URL as it was given.
    auto refused = caught<WebSocketSignalingClientError, signalingclient::InvalidServerURL>(
        [&] { makeClient("ws://signal.example.net/v1/ws"); });
    EXPECT_EQ(refused.url, "ws://signal.example.net/v1/ws");
}

}  // namespace
}  // namespace kx

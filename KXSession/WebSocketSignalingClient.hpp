#pragma once
// WebSocketSignalingClient: the device's connection to the signaling server. connect() opens
// one WebSocket (see SignalingServerURL for which addresses are accepted; "wss" verifies the
// server's certificate and host name against the system's CA store plus any extra trusted
// certificates given), logs in ("hello", the server's "auth.challenge" answered by a signed
// "auth.response", "auth.ok"), then hands every received envelope except pongs to the message
// handler, pings every 25 s and keeps an estimate of the server's clock.
//
// It never reconnects by itself: the owner builds one client per attempt and retries when
// connect() throws or the state handler reports failed; it calls disconnect() before letting a
// client go. It is an actor; the WebSocket runs on an I/O thread of the client's own, which
// reaches the actor only through an ActorBox, so frames are handled in arrival order.
//
//   kx::TimerService continuousTimers(kx::TimerClock::continuous);
//   auto client = std::make_shared<WebSocketSignalingClient>(executor, continuousTimers,
//                                                            settings, identity, clocks);
//   co_await client->setStateHandler(onState);
//   AuthOkBody ok = co_await client->connect();        // throws ClientError and friends
//   co_await client->send(PingBody{1}, std::nullopt);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KXSession/ServerClockEstimator.hpp"
#include "KXSession/SignalingConnectionState.hpp"
#include "KXSession/SignalingServerURL.hpp"
#include "KXSession/SignalingTransport.hpp"
#include "KXSession/WebSocketSignalingClientError.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "protocol/SharedEnumerations.hpp"
#include "runtime/Actor.hpp"
#include "runtime/Clock.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class WebSocketSignalingClient final : public Actor, public SignalingTransport {
  public:
    using ClientError = WebSocketSignalingClientError;
    using StateHandler = std::function<void(const SignalingConnectionState&)>;

    // Seconds the opening (TCP connect, TLS and WebSocket handshakes) and the closing
    // handshake may take.
    static constexpr int requestTimeoutSeconds = 6;
    // Each login step (opening and "hello" until the challenge; the answer until "auth.ok")
    // ends within this time on the client's timers, or the login fails with connectionFailed.
    static constexpr std::int64_t loginStepTimeoutMs = 6'000;
    // What the login keeps of frames that arrive while none of its steps waits; past either
    // limit the connection is closed and the login fails with connectionFailed.
    static constexpr std::size_t maxEarlyFrames = 64;
    static constexpr std::size_t maxEarlyFrameBytes = 1 << 20;
    // Interval of the keep-alive ping; it does not follow the server's announced limits.
    static constexpr std::int64_t pingIntervalMs = 25'000;
    // Largest incoming frame the socket accepts; bigger ones end the connection. Frames up to
    // this size whose envelope is over the protocol's limit are skipped like other bad input.
    static constexpr std::size_t maxIncomingFrameBytes = 1 << 20;

    // What the hello announces, and where the server is.
    struct Settings {
        std::string serverURL;  // "wss://host[:port]/path", or "ws://" to a loopback host
        DeviceRole role{};
        DevicePlatform platform{};
        std::string appVersion;
        std::string build;
        // PEM certificates trusted in addition to the system's CA store (local servers, tests).
        std::string extraTrustedCertificatesPEM;
    };

    // The URL is checked here (invalidServerURL); nothing is opened yet. timers run the
    // heartbeat: give it timers on the continuous clock, so that the ping period keeps counting
    // while the machine sleeps. wallClockNowMs stamps the login and pings, monotonicNowMs
    // measures round trips.
    WebSocketSignalingClient(std::shared_ptr<Executor> executor, Timers& timers, Settings settings,
                             DeviceIdentity identity, WallClock wallClockNowMs,
                             SteadyClock monotonicNowMs);
    ~WebSocketSignalingClient();

    const std::string& deviceId() const override { return deviceId_; }
    Task<std::optional<AuthOkBody>> authInfo() override;
    Task<std::optional<std::int64_t>> estimatedServerTimeMs() override;
    // The estimated server time minus the local wall clock; positive when the server is ahead.
    Task<std::optional<std::int64_t>> serverClockOffsetMs();

    Task<> setMessageHandler(MessageHandler handler) override;
    Task<> setStateHandler(StateHandler handler);

    // Opens a new connection (silently ending any previous one) and logs in. Throws
    // authenticationFailed, protocolError, connectionFailed, the envelope codec's errors and
    // the login proof's errors; a failed login reports nothing to the state handler and leaves
    // the socket open until disconnect().
    Task<AuthOkBody> connect();
    // Ends the connection; reports disconnected when notify is set and the client was up.
    Task<> disconnect(bool notify);
    // Writes one envelope ("c-<n>" ids), waits for the write and returns the envelope's id.
    // Throws notConnected without a socket, WSEnvelopeError::payloadTooLarge over the size
    // limit, connectionFailed.
    Task<std::string> send(WSMessageBody message, std::optional<std::string> re) override;

    Task<> ingestServerClockSampleForTesting(std::int64_t serverTimeMs, std::int64_t halfRttMs);

    struct Live;
    struct IO;
    struct Inbound;

  private:
    // A frame or failure of connection `id`, from the I/O thread (through the ActorBox).
    void received(std::uint64_t id, Inbound inbound);
    void handleOnLoop(Live& live, Inbound inbound);
    void report(const SignalingConnectionState& state);
    void disconnectNow(bool notify);
    struct Outgoing {
        std::string id;
        std::string text;
    };
    // Numbers and encodes the next envelope; throws like send().
    Outgoing nextFrame(WSMessageBody message, std::optional<std::string> re);
    Task<WSEnvelope> receiveOne(std::shared_ptr<Live> live);
    // A login send: a login that failed meanwhile (time-out, overflow) throws its own reason.
    Task<> loginSend(std::shared_ptr<Live> live, WSMessageBody message,
                     std::optional<std::string> re);
    void startLoginStep(Live& live);
    void loginStepTimedOut(std::uint64_t id, int step);
    void failLogin(Live& live, std::string reason);
    void keepEarly(Live& live, Inbound inbound);
    struct LoginWatch;
    void sendPing(std::uint64_t id);
    static Task<> heartbeat(std::weak_ptr<WebSocketSignalingClient> weak, std::uint64_t id,
                            CancelToken cancel, Timers* timers);

    std::string deviceId_;
    DeviceIdentity identity_;
    Settings settings_;
    SignalingServerURL url_;
    Timers& timers_;
    WallClock wallClockNowMs_;
    SteadyClock monotonicNowMs_;
    std::shared_ptr<IO> io_;  // the I/O thread and TLS context, made once

    std::shared_ptr<Live> live_;  // the current connection; null when disconnected
    std::uint64_t lastConnectionId_ = 0;
    std::optional<AuthOkBody> currentAuth_;
    ServerClockEstimator serverClock_;
    struct PingSent {
        std::int64_t client;
        std::int64_t monotonicMs;
    };
    std::optional<PingSent> lastPingSent_;
    MessageHandler messageHandler_;
    StateHandler stateHandler_;
    std::int64_t sequence_ = 0;
};

}  // namespace kx

#include "KXSession/WebSocketSignalingClient.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <coroutine>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "crypto/ServerAuthCrypto.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/KXProtocolInfo.hpp"
#include "protocol/WireEnum.hpp"
#include "runtime/ActorBox.hpp"
#include "runtime/SaturatingArithmetic.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

struct Frame {
    bool binary = false;
    std::string data;
};
struct Failure {
    std::string reason;
};

constexpr std::string_view closedReason = "The connection was closed";
constexpr std::string_view timedOutReason = "The request timed out";
constexpr std::string_view floodedReason = "Too many messages before the login finished";

}  // namespace

struct WebSocketSignalingClient::Inbound {
    std::variant<Frame, Failure> value;
};

namespace {

using Inbound = WebSocketSignalingClient::Inbound;

// One WebSocket connection, living on the client's I/O thread. Every public member only posts
// to that thread; deliver() and the write completions are called there.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    using Deliver = std::function<void(Inbound)>;
    using WriteDone = std::function<void(std::optional<std::string> error)>;

    virtual ~Connection() = default;
    // Resolves, connects, verifies and upgrades, then reads frames until the connection ends.
    virtual void start() = 0;
    // Writes one text frame after the ones written before; done(error) when written or failed.
    virtual void write(std::string text, WriteDone done) = 0;
    // Closing handshake with code 1000, then the socket is closed.
    virtual void close() = 0;
    // Closes the socket at once.
    virtual void abort() = 0;
};

// Serves plain and TLS streams with the same steps, each completion starting the next: resolve,
// connect, handshake, upgrade, then a read loop. The private methods run on the one I/O thread, so
// the fields need no lock, and pending handlers hold shared(), which keeps the object alive until
// they have run. The opening handlers test stopped() first because a completion may already be
// queued when a close runs.
template <class Stream, bool tls>
class StreamConnection final : public Connection {
  public:
    template <class... StreamArgs>
    StreamConnection(net::io_context& ioc, SignalingServerURL url, Deliver deliver,
                     StreamArgs&... streamArgs)
        : ioc_(ioc),
          resolver_(ioc),
          ws_(ioc, streamArgs...),
          url_(std::move(url)),
          deliver_(std::move(deliver)) {}

    void start() override {
        net::post(ioc_, [self = shared()] { self->resolve(); });
    }
    void write(std::string text, WriteDone done) override {
        net::post(ioc_,
                  [self = shared(), text = std::move(text), done = std::move(done)]() mutable {
                      self->enqueue(std::move(text), std::move(done));
                  });
    }
    void close() override {
        net::post(ioc_, [self = shared()] { self->closeGracefully(); });
    }
    void abort() override {
        net::post(ioc_, [self = shared()] { self->closeNow(); });
    }

  private:
    enum class State { idle, opening, open, closing, failed, closed };

    std::shared_ptr<StreamConnection> shared() {
        return std::static_pointer_cast<StreamConnection>(shared_from_this());
    }
    bool stopped() const { return state_ == State::failed || state_ == State::closed; }
    auto& lowest() { return beast::get_lowest_layer(ws_); }

    void resolve() {
        if (state_ != State::idle) return;
        state_ = State::opening;
        resolver_.async_resolve(
            url_.host, std::to_string(url_.port),
            [self = shared()](beast::error_code ec, tcp::resolver::results_type results) {
                self->onResolved(ec, std::move(results));
            });
    }

    void onResolved(beast::error_code ec, tcp::resolver::results_type results) {
        if (stopped()) return;
        if (ec) return fail(ec.message());
        // Plain connections go to loopback addresses only, whatever the name resolved to.
        std::vector<tcp::endpoint> endpoints;
        for (const auto& entry : results)
            if (tls || entry.endpoint().address().is_loopback())
                endpoints.push_back(entry.endpoint());
        if (endpoints.empty()) return fail("The host does not resolve to a loopback address");
        // One limit runs from here until onTransportReady() lifts it, covering the connection
        // attempts and the TLS handshake together. The name lookup before it is bounded by the
        // login deadline on the actor's side.
        lowest().expires_after(
            std::chrono::seconds(WebSocketSignalingClient::requestTimeoutSeconds));
        lowest().async_connect(endpoints,
                               [self = shared()](beast::error_code ec, const tcp::endpoint&) {
                                   self->onConnected(ec);
                               });
    }

    void onConnected(beast::error_code ec) {
        if (stopped()) return;
        if (ec) return fail(ec.message());
        if constexpr (tls) {
            SSL* handle = ws_.next_layer().native_handle();
            // verify_peer alone would accept a certificate of any host that chains to a trusted
            // root; these calls tie it to the host in the URL. An address literal is matched
            // against the certificate's IP entries and gets no server name extension, which is
            // defined for DNS names only.
            if (SignalingServerURL::isAddressLiteral(url_.host)) {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), url_.host.c_str());
            } else {
                SSL_set_tlsext_host_name(handle, url_.host.c_str());
                SSL_set1_host(handle, url_.host.c_str());
            }
            ws_.next_layer().set_verify_mode(ssl::verify_peer);
            ws_.next_layer().async_handshake(
                ssl::stream_base::client, [self = shared()](beast::error_code ec) {
                    if (ec && answeredInClear(ec) && !self->stopped())
                        return self->fail("the server at " + self->url_.host + ":" +
                                          std::to_string(self->url_.port) +
                                          " does not speak TLS; it may be a plain ws:// server "
                                          "(ws:// is for loopback hosts only)");
                    self->onTransportReady(ec);
                });
        } else {
            onTransportReady({});
        }
    }

    // A plain WebSocket server answers a TLS handshake in clear text or closes the connection.
    static bool answeredInClear(const beast::error_code& ec) {
        if (ec == ssl::error::stream_truncated) return true;
        if (ec.category() != boost::asio::error::get_ssl_category()) return false;
        const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
        // Clear text gets read as a TLS record header. An answer starting "HTTP/" has 0x48 as its
        // type, 0x5454 where a version beginning with 0x03 belongs, and 0x502F, or 20'527, as a
        // length above the record maximum. Which of these is reported depends on the check that
        // OpenSSL makes first.
        return reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
               reason == SSL_R_HTTP_REQUEST;
    }

    void onTransportReady(beast::error_code ec) {
        if (stopped()) return;
        if (ec) return fail(ec.message());
        lowest().expires_never();  // the WebSocket layer keeps its own time limits from here
        // The three values are the limit for the opening and closing handshakes, no idle limit,
        // and no keep-alive pings by Beast. An open connection may thus stay silent without being
        // ended here; heartbeat() sends its own pings as messages.
        websocket::stream_base::timeout limits{
            std::chrono::seconds(WebSocketSignalingClient::requestTimeoutSeconds),
            websocket::stream_base::none(), false};
        ws_.set_option(limits);
        ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.erase(beast::http::field::user_agent);
        }));
        ws_.read_message_max(WebSocketSignalingClient::maxIncomingFrameBytes);
        // Brackets keep the colons of an IPv6 literal apart from the port. The port is added only
        // when it is not the scheme's default: over TLS 8443 gives ":8443" and 443 gives nothing,
        // while a plain connection on 443 does name it.
        std::string hostHeader =
            url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
        if (url_.port != (tls ? 443 : 80)) hostHeader += ":" + std::to_string(url_.port);
        ws_.async_handshake(hostHeader, url_.target,
                            [self = shared()](beast::error_code ec) { self->onUpgraded(ec); });
    }

    void onUpgraded(beast::error_code ec) {
        if (stopped()) return;
        if (ec) return fail(ec.message());
        // The state has to be open before pump() runs, as pump() sends nothing otherwise. It now
        // starts the writes that were queued while the connection was opening, the login's hello
        // among them.
        state_ = State::open;
        pump();
        readNext();
    }

    void readNext() {
        ws_.async_read(buffer_,
                       [self = shared()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) return fail(ec.message());
        Frame frame{!ws_.got_text(), beast::buffers_to_string(buffer_.data())};
        // async_read appends to buffer_, so without this the next frame would begin with the bytes
        // of this one.
        buffer_.consume(buffer_.size());
        deliver_(Inbound{std::move(frame)});
        readNext();
    }

    // Calls done at once when the connection is over or closing. failure_ survives a later close,
    // so a write after a failure still hears the first reason; after a plain close it hears
    // closedReason. Before the upgrade a text just waits in the queue.
    void enqueue(std::string text, WriteDone done) {
        if (stopped() || state_ == State::closing) {
            done(failure_.value_or(std::string(closedReason)));
            return;
        }
        writes_.emplace_back(std::move(text), std::move(done));
        pump();
    }

    // Beast allows one write in progress at a time, which writing_ enforces. The text stays in the
    // queue until onWritten(), because async_write refers to its bytes; a deque keeps its front
    // element in place while others are added at the back.
    void pump() {
        if (writing_ || writes_.empty() || state_ != State::open) return;
        writing_ = true;
        ws_.text(true);
        ws_.async_write(
            net::buffer(writes_.front().first),
            [self = shared()](beast::error_code ec, std::size_t) { self->onWritten(ec); });
    }

    void onWritten(beast::error_code ec) {
        writing_ = false;
        // The entry leaves the queue before done runs and before fail() empties the rest, so its
        // callback is not called twice.
        WriteDone done = std::move(writes_.front().second);
        writes_.pop_front();
        if (ec) {
            done(ec.message());
            fail(ec.message());
            return;
        }
        done(std::nullopt);
        pump();
    }

    // Fails every write that has not started; one in flight finishes on its own.
    void failWaitingWrites(const std::string& reason) {
        // With three entries and the first in flight, the last two are failed, newest first, and
        // the front one stays, since async_write still uses its text.
        std::size_t keep = writing_ ? 1 : 0;
        while (writes_.size() > keep) {
            WriteDone done = std::move(writes_.back().second);
            writes_.pop_back();
            done(reason);
        }
    }

    // The first error wins. Later ones, such as those that closing the socket causes in pending
    // operations, return at once, so a connection delivers at most one Failure.
    void fail(std::string reason) {
        if (stopped()) return;
        bool reported = state_ == State::closing;  // nobody listens after close()
        state_ = State::failed;
        failure_ = reason;
        failWaitingWrites(reason);
        resolver_.cancel();
        beast::error_code ignored;
        lowest().socket().close(ignored);
        if (!reported) deliver_(Inbound{Failure{std::move(reason)}});
    }

    // Without an open WebSocket there is no closing handshake to do, so any other state closes at
    // once; that includes a second close(), which cuts a running handshake short.
    void closeGracefully() {
        if (state_ != State::open) return closeNow();
        state_ = State::closing;
        failWaitingWrites(std::string(closedReason));
        ws_.async_close(websocket::close_code::normal,
                        [self = shared()](beast::error_code) { self->closeNow(); });
    }

    // Also runs after fail(), to reach the final state. It delivers no Failure, so whoever aborts
    // has to tell a waiting login itself, as failLogin() does.
    void closeNow() {
        if (state_ == State::closed) return;
        state_ = State::closed;
        failWaitingWrites(std::string(closedReason));
        resolver_.cancel();
        lowest().close();
    }

    net::io_context& ioc_;
    tcp::resolver resolver_;
    websocket::stream<Stream> ws_;
    SignalingServerURL url_;
    Deliver deliver_;
    State state_ = State::idle;
    std::optional<std::string> failure_;
    beast::flat_buffer buffer_;
    std::deque<std::pair<std::string, WriteDone>> writes_;
    bool writing_ = false;
};

using PlainConnection = StreamConnection<beast::tcp_stream, false>;
using TLSConnection = StreamConnection<ssl::stream<beast::tcp_stream>, true>;

// co_await WriteFrame{connection, text}: the write's error, if any. The write starts once the
// coroutine is parked, and its completion resumes it on its executor.
struct WriteFrame {
    std::shared_ptr<Connection> connection;
    std::string text;
    std::optional<std::string> error;

    bool await_ready() const noexcept { return false; }
    // The callback may come on the I/O thread, so it only stores the error and posts the resume to
    // the executor the coroutine was running on. The captured this stays valid because the awaiter
    // lives in the suspended coroutine's frame.
    void await_suspend(std::coroutine_handle<> handle) {
        Executor* executor = Executor::current();
        connection->write(std::move(text), [this, handle, executor](std::optional<std::string> e) {
            error = std::move(e);
            executor->post([handle] { handle.resume(); });
        });
    }
    std::optional<std::string> await_resume() { return std::move(error); }
};

std::int64_t systemNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

AuthResponseBody toAuthResponseBody(const ServerAuthResponse& response) {
    return AuthResponseBody{response.deviceId, response.publicKey, response.ts, response.sig};
}

std::string errorText(const WSErrorBody& error) {
    return std::string(wireString(error.code)) + ": " + error.message;
}

}  // namespace

// The I/O thread with its TLS settings, made once per client; the connections it runs.
struct WebSocketSignalingClient::IO {
    ssl::context tls{ssl::context::tls_client};  // outlives the connections
    net::io_context ioc;
    // Keeps run() from returning while no connection has work, such as before the first connect().
    net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
    std::shared_ptr<ActorBox<WebSocketSignalingClient>> box =
        std::make_shared<ActorBox<WebSocketSignalingClient>>();
    std::mutex mutex;
    std::vector<std::weak_ptr<Connection>> connections;
    std::thread thread;

    // The thread starts last: if the certificate text cannot be used, the constructor throws
    // before there is a running thread, whose destruction without join() would end the program.
    // The extra certificates add to the system's and do not replace them.
    explicit IO(const std::string& extraTrustedCertificatesPEM) {
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
        tls.set_default_verify_paths();
        tls.set_verify_mode(ssl::verify_peer);
        if (!extraTrustedCertificatesPEM.empty()) {
            beast::error_code ec;
            tls.add_certificate_authority(net::buffer(extraTrustedCertificatesPEM), ec);
            if (ec)
                throw WebSocketSignalingClientError(signalingclient::ConnectionFailed{
                    "Unusable trusted certificates: " + ec.message()});
        }
        thread = std::thread([this] { ioc.run(); });
    }

    // The order matters. The aborts are posted before stop(), so the one thread handles them
    // first, and join() waits for it to finish. Without stop() the thread would run on until the
    // remaining work had ended. This must not run on the I/O thread, which would then wait for
    // itself.
    ~IO() {
        {
            std::lock_guard lock(mutex);
            for (auto& weak : connections)
                if (auto connection = weak.lock()) connection->abort();
        }
        // What the aborts leave pending is dropped with the io_context.
        net::post(ioc, [this] { ioc.stop(); });
        work.reset();
        thread.join();
    }

    // Puts the id into the delivery callback, so received() can tell this connection's frames from
    // an earlier one's. The connection is listed before it starts, so the destructor can find and
    // abort it.
    std::shared_ptr<Connection> open(const SignalingServerURL& url, std::uint64_t id) {
        Connection::Deliver deliver = [box = box, id](Inbound inbound) {
            box->post([id, inbound = std::move(inbound)](WebSocketSignalingClient& client) {
                client.received(id, inbound);
            });
        };
        std::shared_ptr<Connection> connection;
        if (url.secure)
            connection = std::make_shared<TLSConnection>(ioc, url, std::move(deliver), tls);
        else
            connection = std::make_shared<PlainConnection>(ioc, url, std::move(deliver));
        {
            std::lock_guard lock(mutex);
            std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
            connections.push_back(connection);
        }
        connection->start();
        return connection;
    }
};

// The current connection as the actor sees it.
struct WebSocketSignalingClient::Live {
    std::uint64_t id = 0;
    std::shared_ptr<Connection> connection;
    std::deque<Inbound> pending;  // arrived while the login was not waiting
    std::size_t pendingBytes = 0;
    OneShot<Inbound> arrival;  // the login's wait for the next frame
    int loginStep = 0;         // counts login steps, so a stale deadline finds nothing
    Timers::TimerId loginDeadline = 0;
    std::optional<std::string> loginFailure;  // why the login was cut short
    bool loginOver = false;                   // the login failed: frames are dropped
    bool loopRunning = false;                 // authenticated: frames go to the handlers
    bool loopEnded = false;                   // the connection failed or was closed
    CancelToken heartbeatCancel;
};

// Lives in connect()'s frame: however the login ends, its deadline goes, and unless it
// succeeded, what it kept is dropped and later frames are no longer kept.
struct WebSocketSignalingClient::LoginWatch {
    Timers& timers;
    std::shared_ptr<Live> live;
    bool succeeded = false;
    ~LoginWatch() {
        timers.cancel(live->loginDeadline);
        if (succeeded) return;
        live->loginOver = true;
        live->pending.clear();
        live->pendingBytes = 0;
    }
};

// Members are built in the order of their declaration, and the list depends on it: deviceId_ has
// to be read before identity is moved away, and url_ and io_ take their values from settings_.
WebSocketSignalingClient::WebSocketSignalingClient(std::shared_ptr<Executor> executor,
                                                   Timers& timers, Settings settings,
                                                   DeviceIdentity identity,
                                                   WallClock wallClockNowMs,
                                                   SteadyClock monotonicNowMs)
    : Actor(std::move(executor)),
      deviceId_(identity.deviceId()),
      identity_(std::move(identity)),
      settings_(std::move(settings)),
      url_(SignalingServerURL::parse(settings_.serverURL)),
      timers_(timers),
      wallClockNowMs_(std::move(wallClockNowMs)),
      monotonicNowMs_(std::move(monotonicNowMs)),
      io_(std::make_shared<IO>(settings_.extraTrustedCertificatesPEM)) {}

// Ends heartbeat()'s current wait now instead of at its next ping time.
WebSocketSignalingClient::~WebSocketSignalingClient() {
    if (live_) live_->heartbeatCancel.cancel();
}

Task<std::optional<AuthOkBody>> WebSocketSignalingClient::authInfo() {
    co_return currentAuth_;
}

Task<std::optional<std::int64_t>> WebSocketSignalingClient::estimatedServerTimeMs() {
    co_return serverClock_.estimatedServerTimeMs(monotonicNowMs_());
}

Task<std::optional<std::int64_t>> WebSocketSignalingClient::serverClockOffsetMs() {
    std::int64_t wall = wallClockNowMs_();
    std::int64_t monotonic = monotonicNowMs_();
    co_return serverClock_.clockOffsetMs(wall, monotonic);
}

// Best set before connect(), since messages that arrive without a handler are dropped.
Task<> WebSocketSignalingClient::setMessageHandler(MessageHandler handler) {
    messageHandler_ = std::move(handler);
    co_return;
}

Task<> WebSocketSignalingClient::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
    co_return;
}

Task<> WebSocketSignalingClient::ingestServerClockSampleForTesting(std::int64_t serverTimeMs,
                                                                   std::int64_t halfRttMs) {
    std::int64_t monotonic = monotonicNowMs_();
    std::int64_t wall = wallClockNowMs_();
    serverClock_.recordSample(serverTimeMs, monotonic, wall, halfRttMs);
    co_return;
}

void WebSocketSignalingClient::report(const SignalingConnectionState& state) {
    if (!stateHandler_) return;
    StateHandler handler = stateHandler_;  // the handler may replace itself
    handler(state);
}

Task<AuthOkBody> WebSocketSignalingClient::connect() {
    disconnectNow(false);
    report(SignalingConnectionState::connecting());
    // Done here and not in the constructor, where no shared_ptr to the object exists yet.
    io_->box->set(sharedSelf(this));

    auto live = std::make_shared<Live>();
    live->id = ++lastConnectionId_;
    LoginWatch watch{timers_, live};
    // Two steps have a deadline each: from here to the challenge, which includes the name lookup
    // and the handshakes, and from the challenge to auth.ok.
    startLoginStep(*live);  // the opening counts towards the first step
    // No co_await comes between open() and setting live_, so received() cannot run in between and
    // drop an early frame as unknown.
    live->connection = io_->open(url_, live->id);
    live_ = live;

    co_await loginSend(live,
                       HelloBody{KXProtocolInfo::protocolVersion, settings_.role,
                                 settings_.platform, settings_.appVersion, settings_.build},
                       std::nullopt);

    WSEnvelope challengeEnvelope = co_await receiveOne(live);
    startLoginStep(*live);
    const auto* challenge = challengeEnvelope.message.get<WSMessageBody::Case::authChallenge>();
    if (!challenge) {
        if (const auto* error = challengeEnvelope.message.get<WSMessageBody::Case::error>())
            throw ClientError(signalingclient::AuthenticationFailed{errorText(*error)});
        throw ClientError(signalingclient::ProtocolError{
            "Expected auth.challenge, got " + std::string(challengeEnvelope.message.kindString())});
    }
    std::vector<std::uint8_t> nonce = Base64URL::decode(challenge->nonce);
    std::int64_t ts = wallClockNowMs_();
    // Taken before signing and sending, so the measured round trip also holds the signing and the
    // server's work. With a start at 1'000 and the answer at 1'080, 80 ms go into oneWayDelayMs().
    std::int64_t roundTripStart = monotonicNowMs_();
    AuthResponseBody response = toAuthResponseBody(
        ServerAuthCrypto::makeResponse(identity_, challenge->serverId, nonce, ts));
    co_await loginSend(live, std::move(response), challengeEnvelope.id);

    WSEnvelope answer = co_await receiveOne(live);
    std::int64_t arrived = monotonicNowMs_();
    const auto* authOk = answer.message.get<WSMessageBody::Case::authOk>();
    if (!authOk) {
        if (const auto* error = answer.message.get<WSMessageBody::Case::error>())
            throw ClientError(signalingclient::AuthenticationFailed{errorText(*error)});
        throw ClientError(signalingclient::ProtocolError{"Expected auth.ok, got " +
                                                         std::string(answer.message.kindString())});
    }
    // A disconnect or a new connect() may have run after auth.ok arrived but before this coroutine
    // resumed; the old login must not set currentAuth_ then.
    if (live_ != live) throw ClientError(signalingclient::NotConnected{});
    watch.succeeded = true;

    currentAuth_ = *authOk;
    std::int64_t delay =
        ServerClockEstimator::oneWayDelayMs(saturatingSub(arrived, roundTripStart));
    serverClock_.recordSample(authOk->serverTime, arrived, wallClockNowMs_(), delay);
    // Reported before the kept frames are handled, so the state handler hears of the login ahead
    // of the first message.
    report(SignalingConnectionState::authenticated(*authOk));

    // From here frames go to the handlers, those that came early first.
    live->loopRunning = true;
    // Tested again each turn because a handler may disconnect or reconnect, and a kept Failure
    // ends the loop. There is no co_await in it, so a new frame cannot overtake the kept ones.
    while (!live->pending.empty() && live_ == live && !live->loopEnded) {
        Inbound next = std::move(live->pending.front());
        live->pending.pop_front();
        handleOnLoop(*live, std::move(next));
    }
    live->pendingBytes = 0;
    spawn(actorExecutor(), heartbeat(weakSelf(this), live->id, live->heartbeatCancel, &timers_));
    co_return *authOk;
}

// Takes kept frames before it waits, which keeps the order of arrival. A frame that does not
// decode ends the login with an exception, whereas handleOnLoop() skips one.
Task<WSEnvelope> WebSocketSignalingClient::receiveOne(std::shared_ptr<Live> live) {
    if (live_ != live) throw ClientError(signalingclient::NotConnected{});
    if (live->loginFailure)
        throw ClientError(signalingclient::ConnectionFailed{*live->loginFailure});
    Inbound inbound;
    if (!live->pending.empty()) {
        inbound = std::move(live->pending.front());
        live->pending.pop_front();
        if (const auto* frame = std::get_if<Frame>(&inbound.value))
            live->pendingBytes -= frame->data.size();
    } else {
        inbound = co_await live->arrival.wait();
    }
    // A login cut short (flood, time-out) after this frame arrived fails all the same.
    if (live->loginFailure)
        throw ClientError(signalingclient::ConnectionFailed{*live->loginFailure});
    if (const auto* failure = std::get_if<Failure>(&inbound.value))
        throw ClientError(signalingclient::ConnectionFailed{failure->reason});
    co_return WSEnvelope::decode(std::get<Frame>(inbound.value).data);
}

Task<> WebSocketSignalingClient::loginSend(std::shared_ptr<Live> live, WSMessageBody message,
                                           std::optional<std::string> re) {
    // When the login is cut short, send() fails with whatever closing the socket gave it.
    // loginFailure holds the true cause, such as the time-out, and is thrown in its place.
    std::exception_ptr error;
    try {
        co_await send(std::move(message), std::move(re));
    } catch (...) {
        error = std::current_exception();
    }
    if (live->loginFailure)
        throw ClientError(signalingclient::ConnectionFailed{*live->loginFailure});
    if (error) std::rethrow_exception(error);
}

// Cancelling may come too late for a deadline whose callback is already queued. The step number
// settles that: a callback made for step 1 that runs when loginStep is 2 does nothing.
void WebSocketSignalingClient::startLoginStep(Live& live) {
    timers_.cancel(live.loginDeadline);
    const int step = ++live.loginStep;
    live.loginDeadline = timers_.schedule(actorExecutor(), loginStepTimeoutMs,
                                          [weak = weakSelf(this), id = live.id, step] {
                                              if (auto self = weak.lock())
                                                  self->loginStepTimedOut(id, step);
                                          });
}

void WebSocketSignalingClient::loginStepTimedOut(std::uint64_t id, int step) {
    if (!live_ || live_->id != id || live_->loginStep != step) return;
    if (live_->loginOver || live_->loopRunning) return;
    failLogin(*live_, std::string(timedOutReason));
}

// Ends a login that cannot go on: the socket is closed, so a waiting send fails, and a
// waiting receive gets the reason.
void WebSocketSignalingClient::failLogin(Live& live, std::string reason) {
    if (live.loginFailure) return;
    // Set before the waiting coroutines are resumed, as loginSend() and receiveOne() read the
    // reason from here. If nobody waits for arrival, the next receiveOne() finds it.
    live.loginFailure = reason;
    live.connection->abort();
    live.arrival.resume(Inbound{Failure{std::move(reason)}});
}

void WebSocketSignalingClient::keepEarly(Live& live, Inbound inbound) {
    const auto* frame = std::get_if<Frame>(&inbound.value);
    const std::size_t bytes = frame ? frame->data.size() : 0;
    // Written as a subtraction so that no sum can overflow; pendingBytes stays within the limit,
    // so the difference does not wrap either. With a limit of 100 and 70 bytes kept, a frame of 30
    // still fits and one of 31 ends the login. A Failure counts as 0 bytes but takes a place.
    if (live.pending.size() >= maxEarlyFrames || bytes > maxEarlyFrameBytes - live.pendingBytes) {
        live.pending.clear();
        live.pendingBytes = 0;
        failLogin(live, std::string(floodedReason));
        return;
    }
    live.pendingBytes += bytes;
    live.pending.push_back(std::move(inbound));
}

void WebSocketSignalingClient::received(std::uint64_t id, Inbound inbound) {
    if (!live_ || live_->id != id || live_->loopEnded) return;  // an ended connection
    Live& live = *live_;
    if (!live.loopRunning) {
        if (live.loginOver || live.loginFailure) return;  // nobody will read it
        // resume() answers false when no receive is waiting. inbound is not moved into it, so that
        // keepEarly() still has the whole frame.
        if (!live.arrival.resume(inbound)) keepEarly(live, std::move(inbound));
        return;
    }
    handleOnLoop(live, std::move(inbound));
}

void WebSocketSignalingClient::handleOnLoop(Live& live, Inbound inbound) {
    // live_ stays set after a failure, so a later send() still reaches the connection and gets its
    // reason, and a later disconnect() can still report. loopEnded makes received() drop what else
    // arrives.
    if (auto* failure = std::get_if<Failure>(&inbound.value)) {
        live.loopEnded = true;
        currentAuth_.reset();
        report(SignalingConnectionState::failed(std::move(failure->reason)));
        return;
    }
    std::optional<WSEnvelope> envelope;
    try {
        envelope.emplace(WSEnvelope::decode(std::get<Frame>(inbound.value).data));
    } catch (const std::exception&) {
        return;  // undecodable frames are skipped
    }
    if (const auto* pong = envelope->message.get<WSMessageBody::Case::pong>()) {
        std::int64_t now = monotonicNowMs_();
        std::int64_t delay = 0;
        // Only the pong for the latest ping gives a round trip: sent at 5'000 and answered at
        // 5'060, 60 ms go into oneWayDelayMs(). The reset keeps a repeated pong from being
        // measured again. Any other pong is recorded with a delay of 0.
        if (lastPingSent_ && pong->t == lastPingSent_->client) {
            delay =
                ServerClockEstimator::oneWayDelayMs(saturatingSub(now, lastPingSent_->monotonicMs));
            lastPingSent_.reset();
        }
        serverClock_.recordSample(pong->serverTime, now, wallClockNowMs_(), delay);
        return;
    }
    if (!messageHandler_) return;
    MessageHandler handler = messageHandler_;  // the handler may replace itself
    handler(*envelope);
}

Task<> WebSocketSignalingClient::disconnect(bool notify) {
    disconnectNow(notify);
    co_return;
}

// live_ is emptied first, so whatever runs as a result sees no connection. alreadyDown is read
// before that, which makes a second disconnect() in a row report nothing.
void WebSocketSignalingClient::disconnectNow(bool notify) {
    bool alreadyDown = !live_ && !currentAuth_;
    if (auto live = std::exchange(live_, nullptr)) {
        live->heartbeatCancel.cancel();
        live->loopEnded = true;
        live->connection->close();
        live->arrival.resume(Inbound{Failure{std::string(closedReason)}});  // a waiting login
    }
    currentAuth_.reset();
    if (notify && !alreadyDown) report(SignalingConnectionState::disconnected());
}

// connect() does not reset sequence_, so ids go on from one connection to the next: after "c-7"
// comes "c-8", even on a new socket. An answer's re can thus be matched to one request.
WebSocketSignalingClient::Outgoing WebSocketSignalingClient::nextFrame(
    WSMessageBody message, std::optional<std::string> re) {
    if (!live_) throw ClientError(signalingclient::NotConnected{});
    ++sequence_;
    WSEnvelope envelope{KXProtocolInfo::protocolVersion, "c-" + std::to_string(sequence_),
                        std::move(re), systemNowMs(), std::move(message)};
    std::string text = envelope.encoded();
    return Outgoing{std::move(envelope.id), std::move(text)};
}

// Resumes when the frame has been written, which does not mean that the server has handled it.
// WriteFrame holds its own pointer to the connection, so a disconnect() during the write does not
// take it away.
Task<std::string> WebSocketSignalingClient::send(WSMessageBody message,
                                                 std::optional<std::string> re) {
    Outgoing frame = nextFrame(std::move(message), std::move(re));
    auto error = co_await WriteFrame{live_->connection, std::move(frame.text), std::nullopt};
    if (error) throw ClientError(signalingclient::ConnectionFailed{*error});
    co_return std::move(frame.id);
}

void WebSocketSignalingClient::sendPing(std::uint64_t id) {
    if (!live_ || live_->id != id) return;
    std::int64_t client = wallClockNowMs_();
    lastPingSent_ = PingSent{client, monotonicNowMs_()};
    std::string text;
    try {
        text = nextFrame(PingBody{client}, std::nullopt).text;
    } catch (const std::exception&) {
        return;  // a ping that cannot be sent is skipped
    }
    // The result can be ignored here, as a write that fails also ends the connection, and the
    // actor hears of that through received().
    live_->connection->write(std::move(text), [](std::optional<std::string>) {});
}

// Waits first, so the first ping goes out one interval after the login. The loop ends when the
// token is cancelled or the client is gone.
Task<> WebSocketSignalingClient::heartbeat(std::weak_ptr<WebSocketSignalingClient> weak,
                                           std::uint64_t id, CancelToken cancel, Timers* timers) {
    while (co_await sleepFor(*timers, pingIntervalMs, cancel)) {
        auto self = weak.lock();  // strong only until the next wait
        if (!self) co_return;
        self->sendPing(id);
    }
}

}  // namespace kx

/*
 * Runs a WebSocket signaling server for tests in front of an InMemorySignalingBus, with all socket
 * work on one I/O thread. An accepted socket becomes a StreamSession, which passes through an
 * optional TLS handshake, the HTTP upgrade and a login of hello, challenge and signed response.
 * After that its envelopes are routed into the bus, and the bus's deliveries are posted back to
 * the I/O thread and written out. Connection state belongs to that thread and other threads reach
 * it through Impl::post, while the counters and the device-to-connection map have mutexes of their
 * own.
 */
#include "tools/signaling/TestSignalingServer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "crypto/KXRandom.hpp"
#include "crypto/ServerAuthCrypto.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/KXProtocolInfo.hpp"
#include "runtime/Task.hpp"

namespace kx::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Case = WSMessageBody::Case;

namespace {

// The common base lets plain and TLS connections share one list. Its methods are meant for the I/O
// thread, since the state behind them has no lock.
class Session : public std::enable_shared_from_this<Session> {
  public:
    virtual ~Session() = default;
    virtual void start() = 0;
    virtual void write(std::string text) = 0;
    virtual void closeNow() = 0;
};

// The parameters are taken by value so that the coroutine's frame keeps them, the bus included,
// alive while it waits for the registration.
Task<> registerThenContinue(std::shared_ptr<InMemorySignalingBus> bus, std::string deviceId,
                            InMemorySignalingBus::Handler handler, std::function<void()> then) {
    co_await bus->registerDevice(std::move(deviceId), std::move(handler));
    then();
}

}  // namespace

// Held by shared_ptr so that callbacks given to the bus can keep a weak reference and do nothing
// once the server is gone.
struct TestSignalingServer::Impl : std::enable_shared_from_this<Impl> {
    Impl(std::shared_ptr<InMemorySignalingBus> bus, Options options)
        : bus(std::move(bus)), options(std::move(options)) {}

    std::shared_ptr<InMemorySignalingBus> bus;
    Options options;
    std::optional<ssl::context> tls;  // outlives the connections, destroyed with ioc
    net::io_context ioc;
    // Keeps run() from returning when no operation is pending; the destructor ends it with stop().
    net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    // Posting from other threads, refused once the server stops.
    std::mutex postMutex;
    bool alive = true;
    void post(std::function<void()> job) {
        std::lock_guard lock(postMutex);
        if (alive) net::post(ioc, std::move(job));
    }

    mutable std::mutex statsMutex;
    mutable std::condition_variable statsChanged;
    Stats stats;
    template <class F>
    void update(F change) {
        {
            std::lock_guard lock(statsMutex);
            change(stats);
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        statsChanged.notify_all();
    }

    // Which connection a device's bus entry belongs to; registering and removing entries
    // happen under this lock so they reach the bus in the order decided here.
    std::mutex devicesMutex;
    std::map<std::string, std::uint64_t> connectionOfDevice;

    // I/O thread only.
    std::vector<std::weak_ptr<Session>> sessions;
    // Entries stay after a connection ends; the weak pointer then yields null, which sendText
    // reports as false.
    std::map<std::string, std::weak_ptr<Session>> sessionOfDevice;
    std::uint64_t lastSerial = 0;

    void accept();
    void admit(const std::string& deviceId, std::uint64_t serial, std::weak_ptr<Session> session,
               std::function<void()> then);
    void release(const std::string& deviceId, std::uint64_t serial);
    void closeAll() {
        for (auto& weak : sessions)
            if (auto session = weak.lock()) session->closeNow();
    }
};

namespace {

// One connection, either over a bare TCP stream or over TLS. Each pending operation's callback
// holds a shared_ptr to the session, which keeps it alive; the server's own lists hold weak
// pointers only.
template <class Stream, bool secure>
class StreamSession final : public Session {
  public:
    template <class... Args>
    StreamSession(TestSignalingServer::Impl& server, std::uint64_t serial, tcp::socket socket,
                  Args&... args)
        : server_(server), serial_(serial), ws_(std::move(socket), args...) {}

    void start() override {
        // Decided at compile time because the plain stream has no handshake to call.
        if constexpr (secure) {
            ws_.next_layer().async_handshake(ssl::stream_base::server,
                                             [self = shared()](beast::error_code ec) {
                                                 if (ec) return self->closeNow();
                                                 self->readRequest();
                                             });
        } else {
            readRequest();
        }
    }

    void write(std::string text) override {
        if (state_ == State::closed) return;
        writes_.push_back(std::move(text));
        pump();
    }

    // Closing the socket makes pending operations finish with an error, and their callbacks come
    // back here. Setting the state first makes those later calls return, so the device is released
    // and the connection counted once.
    void closeNow() override {
        if (state_ == State::closed) return;
        // Only upgraded connections are counted, so closedConnections never includes one that is
        // missing from connections.
        bool counted = accepted_;
        state_ = State::closed;
        beast::get_lowest_layer(ws_).close();
        if (!deviceId_.empty()) server_.release(deviceId_, serial_);
        if (counted) server_.update([](auto& s) { ++s.closedConnections; });
    }

  private:
    enum class State { awaitingHello, awaitingResponse, admitting, authenticated, closed };

    std::shared_ptr<StreamSession> shared() {
        return std::static_pointer_cast<StreamSession>(shared_from_this());
    }

    void readRequest() {
        http::async_read(ws_.next_layer(), buffer_, request_,
                         [self = shared()](beast::error_code ec, std::size_t) {
                             if (ec) return self->closeNow();
                             self->onRequest();
                         });
    }

    void onRequest() {
        // The HTTP request is read separately from the WebSocket handshake so that the target can
        // be checked: anything but an upgrade to this path gets a 404 and is closed.
        if (!websocket::is_upgrade(request_) || request_.target() != "/v1/ws") {
            // The response must live until the write is done, so the callback shares ownership of
            // it.
            auto response = std::make_shared<http::response<http::string_body>>(
                http::status::not_found, request_.version());
            response->body() = "not found";
            response->prepare_payload();
            http::async_write(
                ws_.next_layer(), *response,
                [self = shared(), response](beast::error_code, std::size_t) { self->closeNow(); });
            return;
        }
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // 1 << 20 is 1,048,576 bytes. A longer message makes the read fail, which closes the
        // connection.
        ws_.read_message_max(1 << 20);
        ws_.async_accept(request_, [self = shared()](beast::error_code ec) {
            if (ec) return self->closeNow();
            self->accepted_ = true;
            self->server_.update([](auto& s) { ++s.connections; });
            self->readNext();
        });
    }

    // One read is outstanding at a time: the next starts after the message has been handled, so
    // messages are processed in the order they arrive. The buffer is emptied first, or the next
    // message would be appended to this one.
    void readNext() {
        ws_.async_read(buffer_, [self = shared()](beast::error_code ec, std::size_t) {
            if (ec) return self->closeNow();
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->handle(text);
            if (self->state_ != State::closed) self->readNext();
        });
    }

    // A WebSocket stream allows one write at a time, so writing_ holds back the others. The text
    // being sent stays at the front of the deque until its callback, and push_back does not move
    // it meanwhile.
    void pump() {
        if (writing_ || writes_.empty() || state_ == State::closed) return;
        writing_ = true;
        ws_.text(true);
        ws_.async_write(net::buffer(writes_.front()),
                        [self = shared()](beast::error_code ec, std::size_t) {
                            self->writing_ = false;
                            self->writes_.pop_front();
                            if (ec) return self->closeNow();
                            // Closing waits for an empty queue, so the error queued by refuse()
                            // goes out before the close frame.
                            if (self->closeAfterWrites_ && self->writes_.empty())
                                return self->closeGracefully();
                            self->pump();
                        });
    }

    void closeGracefully() {
        ws_.async_close(websocket::close_code::policy_error,
                        [self = shared()](beast::error_code) { self->closeNow(); });
    }

    // Message ids count up per connection, "s-1", "s-2" and so on; re carries the id of the
    // message being answered, or nothing.
    void sendBody(WSMessageBody body, std::optional<std::string> re) {
        WSEnvelope envelope{KXProtocolInfo::protocolVersion, "s-" + std::to_string(++sequence_),
                            std::move(re), server_.options.serverClock(), std::move(body)};
        write(envelope.encoded());
    }

    // Answers with an error and ends the connection once it is written.
    void refuse(ProtocolErrorCode code, std::string message, std::optional<std::string> re) {
        sendBody(WSErrorBody{code, std::move(message), std::nullopt}, std::move(re));
        // Setting this after sendBody is in time: the write's callback runs on this same thread,
        // so it cannot come before the current handler returns.
        closeAfterWrites_ = true;
        state_ = State::admitting;  // nothing more is read into the login
    }

    // Takes a decoded message through the login states. Text that does not decode leaves the state
    // as it is and the connection open; only an oversized payload gets an error in reply.
    void handle(const std::string& text) {
        std::optional<WSEnvelope> decoded;
        try {
            decoded.emplace(WSEnvelope::decode(text));
        } catch (const WSEnvelopeError& e) {
            if (e.is<wsenvelope::PayloadTooLarge>())
                sendBody(WSErrorBody{ProtocolErrorCode::payloadTooLarge, "message too large", {}},
                         std::nullopt);
            return;
        } catch (const std::exception&) {
            return;  // not an envelope
        }
        WSEnvelope& envelope = *decoded;
        switch (state_) {
            case State::awaitingHello:
                if (!envelope.message.get<Case::hello>())
                    return refuse(ProtocolErrorCode::unauthenticated, "hello expected",
                                  envelope.id);
                // The state stays awaitingHello here, so a further hello is answered with the
                // replacement again.
                if (server_.options.replaceChallenge)
                    return sendBody(*server_.options.replaceChallenge, envelope.id);
                // A fresh nonce for this login; answerLogin checks the signed response against it.
                nonce_ = KXRandom::bytes(static_cast<int>(ServerAuthCrypto::nonceLength));
                state_ = State::awaitingResponse;
                sendBody(AuthChallengeBody{server_.options.serverId, Base64URL::encode(nonce_)},
                         envelope.id);
                return;
            case State::awaitingResponse:
                return answerLogin(envelope);
            case State::admitting:
                // Messages sent before the login is complete wait here in order. After a refusal
                // they are dropped, because closeAfterWrites_ is set.
                if (!closeAfterWrites_) early_.push_back(std::move(envelope));
                return;
            case State::authenticated:
                return serve(std::move(envelope));
            case State::closed:
                return;
        }
    }

    void answerLogin(const WSEnvelope& envelope) {
        const auto* response = envelope.message.get<Case::authResponse>();
        if (!response)
            return refuse(ProtocolErrorCode::unauthenticated, "auth.response expected",
                          envelope.id);
        AuthResponseBody answer = *response;
        // Changes a copy before it is verified, so a test can turn a valid login into a refused
        // one.
        if (server_.options.alterAuthResponse) server_.options.alterAuthResponse(answer);
        try {
            ServerAuthCrypto::verifyResponse(
                ServerAuthResponse{answer.deviceId, answer.publicKey, answer.ts, answer.sig},
                server_.options.serverId, nonce_, server_.options.serverClock(),
                ServerAuthCrypto::defaultMaxClockSkewMs);
        } catch (const std::exception&) {
            server_.update([](auto& s) { ++s.refusedLogins; });
            return refuse(ProtocolErrorCode::badSignature, "signature verification failed",
                          envelope.id);
        }
        // Set only after verification, so closeNow has nothing to release for a connection that
        // failed to log in.
        deviceId_ = answer.deviceId;
        state_ = State::admitting;
        // Weak, so that a registration still under way on the bus does not keep a closed
        // connection alive.
        std::weak_ptr<StreamSession> weak = shared();
        server_.admit(deviceId_, serial_, weak, [weak, re = envelope.id] {
            if (auto self = weak.lock()) self->admitted(re);
        });
    }

    void admitted(const std::string& re) {
        // The connection may have closed while the bus was registering the device.
        if (state_ != State::admitting) return;
        state_ = State::authenticated;
        server_.update([](auto& s) { ++s.authenticated; });  // counted before the client sees it
        sendBody(AuthOkBody{deviceId_, server_.options.serverClock(), server_.options.reflectors,
                            server_.options.publicStun, server_.options.limits},
                 re);
        // The early messages are served after auth.ok has been queued, in the order they came.
        for (auto& envelope : std::exchange(early_, {})) serve(std::move(envelope));
    }

    void serve(WSEnvelope envelope) {
        // Recorded before anything is answered, so pings are in received too, even when
        // answerPings is off and they get no reply.
        server_.update([&](auto& s) { s.received.push_back({deviceId_, envelope}); });
        if (const auto* ping = envelope.message.get<Case::ping>()) {
            if (server_.options.answerPings)
                sendBody(PongBody{ping->t, server_.options.serverClock()}, envelope.id);
            return;
        }
        // Routing runs on the bus's executor and the I/O thread does not wait for it; deliveries
        // return through the handler registered in admit().
        spawn(server_.bus->actorExecutor(),
              server_.bus->route(deviceId_, std::move(envelope.message), std::move(envelope.id)));
    }

    TestSignalingServer::Impl& server_;
    std::uint64_t serial_;
    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    State state_ = State::awaitingHello;
    bool accepted_ = false;
    std::vector<std::uint8_t> nonce_;
    std::string deviceId_;
    std::vector<WSEnvelope> early_;  // sent while the login was being admitted
    std::deque<std::string> writes_;
    bool writing_ = false;
    bool closeAfterWrites_ = false;
    std::uint64_t sequence_ = 0;
};

using PlainSession = StreamSession<beast::tcp_stream, false>;
using TLSSession = StreamSession<ssl::stream<beast::tcp_stream>, true>;

}  // namespace

void TestSignalingServer::Impl::accept() {
    // The server outlives its I/O thread, so handlers may hold it by address.
    acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
        if (ec) return;  // the acceptor was closed
        std::shared_ptr<Session> session;
        std::uint64_t serial = ++self->lastSerial;
        if (self->tls)
            session = std::make_shared<TLSSession>(*self, serial, std::move(socket), *self->tls);
        else
            session = std::make_shared<PlainSession>(*self, serial, std::move(socket));
        // Ended connections are dropped from the list at each accept, so it does not grow with
        // every reconnect.
        std::erase_if(self->sessions, [](const auto& weak) { return weak.expired(); });
        self->sessions.push_back(session);
        session->start();
        self->accept();
    });
}

void TestSignalingServer::Impl::admit(const std::string& deviceId, std::uint64_t serial,
                                      std::weak_ptr<Session> session, std::function<void()> then) {
    sessionOfDevice[deviceId] = session;
    std::weak_ptr<Impl> weakSelf = shared_from_this();
    // Deliveries are written on the I/O thread to whichever connection is the device's then.
    InMemorySignalingBus::Handler handler = [weakSelf, session](const WSEnvelope& envelope) {
        std::string text;
        try {
            text = envelope.encoded();
        } catch (const std::exception&) {
            return;
        }
        // write() touches state of the I/O thread, so the text is posted there. The handler is
        // tied to the connection admitted here: once that session is gone, the text is dropped.
        if (auto self = weakSelf.lock())
            self->post([session, text = std::move(text)] {
                if (auto alive = session.lock()) alive->write(text);
            });
    };
    // Posting brings the login's continuation, admitted(), back to the I/O thread.
    auto onRegistered = [weakSelf, then = std::move(then)] {
        if (auto self = weakSelf.lock()) self->post(then);
    };
    std::lock_guard lock(devicesMutex);
    connectionOfDevice[deviceId] = serial;
    spawn(bus->actorExecutor(),
          registerThenContinue(bus, deviceId, std::move(handler), std::move(onRegistered)));
}

// Removes the device's bus entry only if this connection still owns it. If connection 1 is
// replaced by connection 2, the map holds 2; when 1 closes later, 2 != 1 and the newer
// registration stays.
void TestSignalingServer::Impl::release(const std::string& deviceId, std::uint64_t serial) {
    std::lock_guard lock(devicesMutex);
    auto found = connectionOfDevice.find(deviceId);
    if (found == connectionOfDevice.end() || found->second != serial) return;  // replaced
    connectionOfDevice.erase(found);
    // An empty handler takes the device off the bus.
    spawn(bus->actorExecutor(), bus->registerDevice(deviceId, {}));
}

// Accepts IPv4 text whose first byte is 127 or whose first three are 198, 51 and 100. Host names
// such as "localhost" and IPv6 addresses do not parse here and give false.
bool TestSignalingServer::isAllowedListenAddress(std::string_view address) {
    boost::system::error_code ec;
    const auto parsed = net::ip::make_address_v4(std::string(address), ec);
    if (ec) return false;
    const auto bytes = parsed.to_bytes();
    return bytes[0] == 127 || (bytes[0] == 198 && bytes[1] == 51 && bytes[2] == 100);
}

TestSignalingServer::TestSignalingServer(std::shared_ptr<InMemorySignalingBus> bus, Options options)
    : impl_(std::make_shared<Impl>(std::move(bus), std::move(options))) {
    if (!isAllowedListenAddress(impl_->options.address))
        throw std::invalid_argument("test signaling server: not a loopback or lab address: " +
                                    impl_->options.address);
    // A device is connected while its bus entry exists: a "peer.send" to a linked device
    // without one is answered "peer_offline" instead of vanishing. Queued on the bus before
    // any connection can route a message through it.
    spawn(impl_->bus->actorExecutor(), impl_->bus->setEmitPeerOfflineWhenUnregistered(true));
    if (impl_->options.tls) {
        impl_->tls.emplace(ssl::context::tls_server);
        impl_->tls->use_certificate_chain(net::buffer(impl_->options.tls->certificatePEM));
        impl_->tls->use_private_key(net::buffer(impl_->options.tls->privateKeyPEM),
                                    ssl::context::pem);
    }
    tcp::endpoint endpoint(net::ip::make_address(impl_->options.address), impl_->options.port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(net::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // With port 0 the system picks a free port, so the real one is read back for url().
    port_ = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    // Started last: until here the constructor has the state to itself, and an exception from an
    // earlier step leaves no thread to join. The raw pointer is enough because the destructor
    // joins the thread.
    impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

TestSignalingServer::~TestSignalingServer() {
    {
        std::lock_guard lock(impl_->postMutex);
        // Posted directly because post() would lock the mutex already held here. Clearing alive
        // under the same lock means no job is queued behind this one, and sockets are closed on
        // the thread that uses them.
        net::post(impl_->ioc, [impl = impl_.get()] {
            impl->acceptor.close();
            impl->closeAll();
            impl->ioc.stop();
        });
        impl_->alive = false;
    }
    impl_->thread.join();
}

// An empty host gives the listen address. Another name changes only the host part, which lets a
// TLS client connect under a name its certificate carries.
std::string TestSignalingServer::url(std::string_view host) const {
    return std::string(impl_->options.tls ? "wss://" : "ws://") +
           (host.empty() ? impl_->options.address : std::string(host)) + ":" +
           std::to_string(port_) + "/v1/ws";
}

// Returns before the connections are closed; a caller can wait for closedConnections with waitFor.
// The acceptor stays open, so clients can connect again.
void TestSignalingServer::dropConnections() {
    impl_->post([impl = impl_.get()] { impl->closeAll(); });
}

// The job may refer to this call's locals because get() waits until it has run. Calling this from
// the I/O thread would block forever, as that thread has to run the job. True means a session was
// found and given the text, not that the client received it.
bool TestSignalingServer::sendText(const std::string& deviceId, std::string text) {
    std::promise<bool> written;
    auto result = written.get_future();
    impl_->post([impl = impl_.get(), &deviceId, &text, &written] {
        auto found = impl->sessionOfDevice.find(deviceId);
        auto session = found == impl->sessionOfDevice.end() ? nullptr : found->second.lock();
        if (session) session->write(std::move(text));
        written.set_value(session != nullptr);
    });
    return result.get();
}

TestSignalingServer::Stats TestSignalingServer::stats() const {
    std::lock_guard lock(impl_->statsMutex);
    return impl_->stats;
}

// The condition runs with statsMutex held, so it must not call stats() or waitFor() itself. It is
// checked before the first wait, so a condition that already holds returns true at once; a timeout
// returns its last value.
bool TestSignalingServer::waitFor(const std::function<bool(const Stats&)>& condition,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->statsMutex);
    return impl_->statsChanged.wait_for(lock, timeout, [&] { return condition(impl_->stats); });
}

}  // namespace kx::test

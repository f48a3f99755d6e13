#include "tools/relay/TestRelay.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "crypto/KXCryptoError.hpp"
#include "crypto/RelayToken.hpp"
#include "net/BoundUDPSocket.hpp"
#include "protocol/PathPacket.hpp"
#include "testsupport/LabAddresses.hpp"

namespace kx::test {

namespace {

constexpr std::size_t kReceiveLimit = 2048;  // larger than any path packet: those are malformed

std::uint64_t bigEndian64(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

bool isWildcard(const std::string& address) {
    return address == "0.0.0.0" || address == "::" || address.empty();
}

// The outcome of one bind: the status and the allocation it names (0 when the token did not
// prove which allocation it opens).
struct BindResult {
    std::uint8_t status = TestRelay::statusBound;
    std::uint64_t allocationId = 0;
    std::uint64_t remaining = 0;
};

}  // namespace

struct TestRelay::Impl {
    explicit Impl(Options o) : options(std::move(o)) {}

    Options options;
    std::unique_ptr<BoundUDPSocket> socket;
    int wakeFd = -1;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Stats stats;
    std::map<std::uint64_t, std::vector<std::uint8_t>> sessionOfAllocation;  // session id hashes
    std::optional<std::uint8_t> forcedStatus;

    void run();
    void handle(const ReceivedDatagram& datagram);
    // Both run under the mutex.
    BindResult bind(const PathPacket::RelayBind& request, const UDPPeerAddress& source);
    std::optional<UDPPeerAddress> forward(std::uint64_t allocationId, std::size_t size,
                                          const UDPPeerAddress& source);
};

TestRelay::TestRelay(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
    if (impl_->options.key.size() < RelayToken::minimumKeyLength)
        throw std::invalid_argument("relay key shorter than 32 bytes");
    const std::string& address = impl_->options.bindAddress;
    if (isWildcard(address) || !isLabAddressText(address.c_str()))
        throw std::invalid_argument("relay address " + address +
                                    " is not a loopback or NAT-lab address");
    const bool ipv6 = address.find(':') != std::string::npos;
    impl_->socket = std::make_unique<BoundUDPSocket>(std::nullopt, ipv6, address,
                                                     impl_->options.port, /*nonBlocking=*/true);
    impl_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wakeFd < 0) throw std::runtime_error("eventfd failed");
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    pthread_setname_np(impl_->thread.native_handle(), "test-relay");
}

TestRelay::~TestRelay() {
    stop();
    close(impl_->wakeFd);
    impl_->socket->close();
}

void TestRelay::stop() {
    if (!impl_->thread.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(impl_->wakeFd, &one, sizeof one);
    impl_->thread.join();
}

UDPPeerAddress TestRelay::address() const {
    return UDPPeerAddress(impl_->options.bindAddress, impl_->socket->localPort(),
                          impl_->socket->isIPv6());
}

RelayEndpoint TestRelay::endpoint() const {
    return RelayEndpoint{impl_->options.bindAddress, impl_->socket->localPort(),
                         impl_->socket->isIPv6() ? IPFamily::ipv6 : IPFamily::ipv4};
}

void TestRelay::rejectBinds(std::optional<std::uint8_t> status) {
    std::lock_guard lock(impl_->mutex);
    impl_->forcedStatus = status;
}

TestRelay::Stats TestRelay::stats() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stats;
}

bool TestRelay::waitFor(const std::function<bool(const Stats&)>& condition,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return condition(impl_->stats); });
}

void TestRelay::Impl::run() {
    for (;;) {
        pollfd fds[2] = {{socket->fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // What was queued before the stop is still handled, so the counts are complete.
        bool failed = false;
        while (auto datagram = socket->tryReceive(kReceiveLimit, failed)) handle(*datagram);
        if (fds[1].revents != 0) return;
    }
}

void TestRelay::Impl::handle(const ReceivedDatagram& datagram) {
    const std::optional<PathPacket> packet = PathPacket::tryDecode(datagram.data);
    const std::size_t size = datagram.data.size();
    std::optional<PathBytes> reply;
    std::optional<UDPPeerAddress> forwardTo;
    {
        std::lock_guard lock(mutex);
        if (packet && packet->as<PathPacket::RelayBind>()) {
            const BindResult result = bind(*packet->as<PathPacket::RelayBind>(), datagram.sender);
            reply = PathPacket(PathPacket::RelayBindOk{result.allocationId, result.status,
                                                       result.remaining})
                        .encoded();
        } else if (packet && packet->as<PathPacket::RelayData>()) {
            forwardTo =
                forward(packet->as<PathPacket::RelayData>()->allocationId, size, datagram.sender);
        } else {
            ++stats.malformed.packets;
            stats.malformed.bytes += size;
        }
    }
    changed.notify_all();
    // Sends fail only when the receiver's socket is gone; a relay carries on regardless.
    if (reply) socket->trySend(*reply, datagram.sender);
    if (forwardTo) socket->trySend(datagram.data, *forwardTo);
}

BindResult TestRelay::Impl::bind(const PathPacket::RelayBind& request,
                                 const UDPPeerAddress& source) {
    BindResult result;
    std::optional<RelayTokenClaims> claims;
    const auto now = static_cast<std::uint32_t>(options.clock() / 1000);
    try {
        claims = RelayToken::verify(request.token, options.key, now);
    } catch (const KXCryptoError& e) {
        if (e.is<cryptoerror::RelayTokenExpired>()) {
            // The tag was proven before the expiry was read: the allocation id is genuine.
            result.status = statusTokenExpired;
            result.allocationId =
                bigEndian64(std::span(request.token).subspan(1, sizeof(std::uint64_t)));
        } else {
            result.status = statusBadToken;
        }
    }
    if (claims) {
        result.allocationId = claims->allocationId;
        auto session = sessionOfAllocation.find(claims->allocationId);
        if (forcedStatus) {
            result.status = *forcedStatus;
        } else if (session != sessionOfAllocation.end() &&
                   session->second != claims->sessionIdHash) {
            result.status = statusSessionMismatch;
        } else {
            Allocation& allocation = stats.allocations[claims->allocationId];
            allocation.allocationId = claims->allocationId;
            allocation.byteLimit = claims->byteLimit;
            sessionOfAllocation[claims->allocationId] = claims->sessionIdHash;
            if (allocation.remaining() == 0) {
                result.status = statusQuotaExhausted;
            } else {
                // A holder that binds again from elsewhere moves its binding.
                (claims->role == RelayRole::viewer ? allocation.viewer : allocation.host) = source;
            }
        }
        auto known = stats.allocations.find(claims->allocationId);
        if (known != stats.allocations.end()) result.remaining = known->second.remaining();
    }
    if (result.status == statusBound) {
        ++stats.bindsAccepted;
    } else {
        ++stats.bindsRejected;
        ++stats.rejectsByStatus[result.status];
    }
    return result;
}

std::optional<UDPPeerAddress> TestRelay::Impl::forward(std::uint64_t allocationId, std::size_t size,
                                                       const UDPPeerAddress& source) {
    auto found = stats.allocations.find(allocationId);
    if (found == stats.allocations.end()) {
        ++stats.unknownAllocation.packets;
        stats.unknownAllocation.bytes += size;
        return std::nullopt;
    }
    Allocation& allocation = found->second;
    Traffic* counted = nullptr;
    std::optional<UDPPeerAddress> destination;
    if (allocation.viewer == source) {
        counted = &allocation.fromViewer;
        destination = allocation.host;
    } else if (allocation.host == source) {
        counted = &allocation.fromHost;
        destination = allocation.viewer;
    } else {
        ++allocation.strangers.packets;
        allocation.strangers.bytes += size;
        return std::nullopt;
    }
    if (!destination || allocation.remaining() < size) {
        ++allocation.undelivered.packets;
        allocation.undelivered.bytes += size;
        return std::nullopt;
    }
    ++counted->packets;
    counted->bytes += size;
    return destination;
}

}  // namespace kx::test

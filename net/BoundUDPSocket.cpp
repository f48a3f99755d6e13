/*
 * Wraps one kernel UDP socket: the constructor creates, configures and binds it, and the later
 * sends, receives and polls work on that descriptor. trySend and tryReceive do the real work and
 * report errors as values, while send and receive call them and turn a reported case into an
 * exception. Two helpers convert addresses between text and kernel form at the edges. The
 * descriptor number stays in place after close, so the locked closed flag is what tells an open
 * socket from a closed one; the polling functions do not consult it.
 */
#include "net/BoundUDPSocket.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <variant>

namespace kx {
namespace {

// A socket address of either family, filled from text; false when the text is not a numeric
// address of that family.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    // A null text means the family's wildcard address. Takes a C string so that a send
    // allocates nothing.
    bool set(bool ipv6, const char* text, std::uint16_t port) {
        // Zeroing clears what an earlier call left, including fields not set below, such as the
        // IPv6 scope and flow information.
        storage = {};
        if (ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            a->sin6_addr = in6addr_any;
            // bind and sendto get this length, not the size of sockaddr_storage, so it has to
            // match the family chosen.
            length = sizeof(sockaddr_in6);
            return text == nullptr || inet_pton(AF_INET6, text, &a->sin6_addr) == 1;
        }
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        length = sizeof(sockaddr_in);
        return text == nullptr || inet_pton(AF_INET, text, &a->sin_addr) == 1;
    }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// Everything that is not AF_INET6 is read as IPv4, so the storage must come from a socket of one
// of these two families.
UDPPeerAddress peerFrom(const sockaddr_storage& storage) {
    if (storage.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return UDPPeerAddress(text, ntohs(a->sin6_port), true);
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return UDPPeerAddress(text, ntohs(a->sin_port), false);
}

}  // namespace

BoundUDPSocket::BoundUDPSocket(std::optional<std::string> interfaceName, bool ipv6,
                               std::optional<std::string> bindAddress, std::uint16_t port,
                               bool nonBlocking, bool largeBuffers)
    : isIPv6_(ipv6), boundInterface_(std::move(interfaceName)) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd_ < 0) throw UDPSocketError(udp::SocketCreationFailed{errno});

    // Closes the descriptor before the error leaves, so a failed initializer leaves nothing open.
    auto fail = [this](UDPSocketError error) {
        ::close(fd_);
        // A constructor that throws does not run the destructor, so the descriptor has to be
        // released here. Callers read errno while building the argument, before the close above
        // can change it.
        isClosed_ = true;
        throw error;
    };

    // Linux has no socket-level broken-pipe switch; every send passes MSG_NOSIGNAL instead.
    if (ipv6) {
        int one = 1;
        // Keeps an IPv6 socket to IPv6 traffic, so it does not also claim the IPv4 side of its
        // port. The option must be set before bind.
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }

    if (boundInterface_) {
        const std::string& name = *boundInterface_;
        // Looking the name up first gives an unknown interface its own error case instead of a
        // bare errno from setsockopt.
        if (if_nametoindex(name.c_str()) == 0) fail(udp::InterfaceNotFound{name});
        // Pins sending and receiving to this interface, for both families.
        if (setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                       static_cast<socklen_t>(name.size())) != 0) {
            fail(udp::SetsockoptFailed{errno});
        }
    }

    SocketAddress local;
    // A null text always succeeds, so a failure here means bindAddress holds a value and may be
    // dereferenced.
    if (!local.set(ipv6, bindAddress ? bindAddress->c_str() : nullptr, port)) fail(udp::InvalidAddress{*bindAddress});
    if (::bind(fd_, local.get(), local.length) != 0) fail(udp::BindFailed{errno});

    if (nonBlocking) {
        // The present flags are read first so that adding O_NONBLOCK keeps them. With it set,
        // tryReceive gets EAGAIN from an empty queue instead of waiting.
        int flags = fcntl(fd_, F_GETFL);
        if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    }

    // Port 0 asks the kernel to pick a free port, so the real number has to be read back after
    // bind: a request for 0 may give a localPort_ of 40000.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        localPort_ = bound.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                         : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    } else {
        localPort_ = port;
    }

    if (largeBuffers) applyLargeBuffers();
}

BoundUDPSocket::~BoundUDPSocket() {
    close();
}

bool BoundUDPSocket::isClosed() const {
    std::lock_guard guard(lock_);
    return isClosed_;
}

void BoundUDPSocket::applyLargeBuffers() {
    if (isClosed()) return;
    // Linux clamps a request above net.core.{w,r}mem_max instead of refusing it, so the first
    // size is usually taken; the fallbacks serve kernels that refuse.
    for (int size : {1'048'576, 524'288, 262'144}) {
        // Sizes run from large to small and the first accepted one ends the loop; if all are
        // refused, the kernel's default stays.
        if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0) break;
    }
    for (int size : {2'097'152, 1'048'576, 524'288}) {
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0) break;
    }
}

std::size_t BoundUDPSocket::readBufferOption(int option) const {
    if (isClosed()) return 0;
    int value = 0;
    socklen_t length = sizeof value;
    // Linux reports twice the size that was set, because it counts its own bookkeeping: 262144
    // granted reads back as 524288.
    if (getsockopt(fd_, SOL_SOCKET, option, &value, &length) != 0 || value < 0) return 0;
    return static_cast<std::size_t>(value);
}

std::size_t BoundUDPSocket::sendBufferBytes() const {
    return readBufferOption(SO_SNDBUF);
}
std::size_t BoundUDPSocket::receiveBufferBytes() const {
    return readBufferOption(SO_RCVBUF);
}

namespace {
[[noreturn]] void throwCase(UDPSocketError::Case failure) {
    // The generic lambda receives the alternative that the variant holds, so the exception is
    // built from that concrete type, as in the constructor.
    std::visit([](auto&& c) { throw UDPSocketError(std::move(c)); }, std::move(failure));
    std::abort();  // not reached: every case throws
}
}  // namespace

void BoundUDPSocket::send(std::span<const std::uint8_t> data, const UDPPeerAddress& destination) {
    UDPSocketError::Case failure;
    if (!trySend(data, destination, &failure)) throwCase(std::move(failure));
}

std::optional<ReceivedDatagram> BoundUDPSocket::receive(std::size_t maxBytes) {
    UDPSocketError::Case failure;
    bool failed = false;
    // Both an empty queue and an error come back as nullopt; only the failed flag tells them
    // apart.
    std::optional<ReceivedDatagram> datagram = tryReceive(maxBytes, failed, &failure);
    if (failed) throwCase(std::move(failure));
    return datagram;
}

bool BoundUDPSocket::trySend(std::span<const std::uint8_t> data, const UDPPeerAddress& destination,
                             UDPSocketError::Case* failure) {
    const auto fail = [&](UDPSocketError::Case c) {
        if (failure != nullptr) *failure = std::move(c);
        return false;
    };
    // This is a check at one moment: the lock is released again before sendto uses the descriptor.
    if (isClosed()) return fail(udp::Closed{});
    SocketAddress to;
    if (!to.set(destination.isIPv6, destination.ip.c_str(), destination.port)) {
        return fail(udp::InvalidAddress{destination.ip});
    }
    // A datagram is sent whole or not at all, so there is no partial count to handle. A full send
    // buffer on a non-blocking socket also ends as SendFailed, unlike the empty queue in
    // tryReceive.
    if (::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, to.get(), to.length) < 0) {
        return fail(udp::SendFailed{errno});
    }
    return true;
}

std::optional<ReceivedDatagram> BoundUDPSocket::tryReceive(std::size_t maxBytes, bool& failed,
                                                           UDPSocketError::Case* failure) {
    failed = false;
    const auto fail = [&](UDPSocketError::Case c) -> std::optional<ReceivedDatagram> {
        failed = true;
        if (failure != nullptr) *failure = std::move(c);
        return std::nullopt;
    };
    if (isClosed()) return fail(udp::Closed{});
    std::vector<std::uint8_t> buffer(maxBytes);
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        return fail(udp::ReceiveFailed{errno});
    }
    // Cuts the buffer to the bytes received: 60 of 4096 leaves 60. A datagram without payload
    // gives n = 0 and is still returned, with empty data.
    buffer.resize(static_cast<std::size_t>(n));
    return ReceivedDatagram{std::move(buffer), peerFrom(from)};
}

bool BoundUDPSocket::waitReadable(std::int32_t timeoutMs) const {
    pollfd entry{fd_, POLLIN, 0};
    // A time-out of 0 returns at once and a negative one waits without limit. A poll that fails
    // reads the same as a time-out: false.
    return ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & POLLIN) != 0;
}

std::vector<std::size_t> BoundUDPSocket::pollMany(std::span<BoundUDPSocket* const> sockets,
                                                  std::int32_t timeoutMs) {
    std::vector<std::size_t> ready;
    if (sockets.empty()) return ready;
    std::vector<pollfd> entries;
    entries.reserve(sockets.size());
    for (const BoundUDPSocket* socket : sockets) entries.push_back({socket->fd_, POLLIN, 0});
    if (::poll(entries.data(), static_cast<nfds_t>(entries.size()), timeoutMs) < 1) return ready;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries stand in the order of the sockets, so i is also the caller's index.
        if (entries[i].revents & POLLIN) ready.push_back(i);
    }
    return ready;
}

std::vector<std::size_t> BoundUDPSocket::pollMany(
    const std::vector<std::shared_ptr<BoundUDPSocket>>& sockets, std::int32_t timeoutMs) {
    std::vector<BoundUDPSocket*> raw;
    raw.reserve(sockets.size());
    for (const auto& socket : sockets) raw.push_back(socket.get());
    return pollMany(std::span<BoundUDPSocket* const>(raw), timeoutMs);
}

void BoundUDPSocket::close() {
    std::lock_guard guard(lock_);
    if (isClosed_) return;
    isClosed_ = true;
    ::close(fd_);
}

std::uint64_t BoundUDPSocket::raiseOpenFileLimit(std::uint64_t requested) {
    return raiseOpenFileLimit(requested, OpenFileLimitAccess::system());
}

std::uint64_t BoundUDPSocket::raiseOpenFileLimit(std::uint64_t requested,
                                                 OpenFileLimitAccess& access) {
    OpenFileLimit current;
    if (!access.read(current)) return 0;
    // With a soft limit of 1024, a hard limit of 4096 and 10000 requested, the target is 4096. A
    // soft limit already at or above the target is left alone, so this never lowers it.
    const std::uint64_t target = std::min(current.hard, requested);
    if (current.soft >= target) return current.soft;
    const bool raised = access.write({target, current.hard});
    // Answer what is in force, not what was asked for: the write may be refused.
    OpenFileLimit after;
    if (access.read(after)) return after.soft;
    // Reached when the second read fails: the best answer left is the value just written, or the
    // old one if the write was refused.
    return raised ? target : current.soft;
}

}  // namespace kx

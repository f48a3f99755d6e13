#pragma once
// A UDP socket of one address family, optionally pinned to one network interface, bound to a
// local address and port, usually non-blocking, with large buffers on request and a close that
// runs once. Every datagram of the network code goes through this type.
//
// Any thread may use a socket. The lock guards only the closed flag and is never held across a
// system call, so sends and receives from several threads run in parallel. Do not close a socket
// while another thread may still be inside send, receive or a poll on it: the descriptor number
// can be reused at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/OpenFileLimitAccess.hpp"
#include "net/UDPPeerAddress.hpp"
#include "net/UDPSocketError.hpp"

namespace kx {

struct ReceivedDatagram {
    std::vector<std::uint8_t> data;
    UDPPeerAddress sender;
};

class BoundUDPSocket final {
  public:
    // Creates, configures and binds the socket; throws UDPSocketError. A failure leaves no
    // descriptor open.
    BoundUDPSocket(std::optional<std::string> interfaceName, bool ipv6,
                   std::optional<std::string> bindAddress, std::uint16_t port,
                   bool nonBlocking = true, bool largeBuffers = false);
    ~BoundUDPSocket();

    BoundUDPSocket(const BoundUDPSocket&) = delete;
    BoundUDPSocket& operator=(const BoundUDPSocket&) = delete;

    int fd() const noexcept { return fd_; }
    bool isIPv6() const noexcept { return isIPv6_; }
    const std::optional<std::string>& boundInterface() const noexcept { return boundInterface_; }
    std::uint16_t localPort() const noexcept { return localPort_; }
    bool isClosed() const;

    // Asks for 1 MiB (else 512 KiB, 256 KiB) sending and 2 MiB (else 1 MiB, 512 KiB) receiving
    // buffers. Never fails; the kernel may clamp what it grants (see the buffer readings).
    void applyLargeBuffers();
    // The buffer sizes in force, as the kernel reports them; 0 when unreadable or closed.
    std::size_t sendBufferBytes() const;
    std::size_t receiveBufferBytes() const;

    // Sends one datagram whole; the destination's family decides the address form.
    void send(std::span<const std::uint8_t> data, const UDPPeerAddress& destination);
    // One datagram of at most maxBytes (longer ones are truncated); nullopt when none waits.
    std::optional<ReceivedDatagram> receive(std::size_t maxBytes);
    // The same two without throwing, for the receive and send loops of the media path: false
    // (or failed set) with the error case in *failure when given. An empty queue is no failure.
    bool trySend(std::span<const std::uint8_t> data, const UDPPeerAddress& destination,
                 UDPSocketError::Case* failure = nullptr);
    std::optional<ReceivedDatagram> tryReceive(std::size_t maxBytes, bool& failed,
                                               UDPSocketError::Case* failure = nullptr);

    bool waitReadable(std::int32_t timeoutMs) const;
    // Indices, ascending, of the sockets that are readable within the time-out. The caller must
    // not pass closed sockets.
    static std::vector<std::size_t> pollMany(std::span<BoundUDPSocket* const> sockets,
                                             std::int32_t timeoutMs);
    static std::vector<std::size_t> pollMany(
        const std::vector<std::shared_ptr<BoundUDPSocket>>& sockets, std::int32_t timeoutMs);

    // Closes the descriptor once; later calls do nothing.
    void close();

    // Raises the soft limit on open descriptors towards requested (never above the hard limit)
    // and answers the soft limit actually in force afterwards, read back; 0 when unreadable.
    static std::uint64_t raiseOpenFileLimit(std::uint64_t requested);
    static std::uint64_t raiseOpenFileLimit(std::uint64_t requested, OpenFileLimitAccess& access);

  private:
    std::size_t readBufferOption(int option) const;

    int fd_ = -1;
    bool isIPv6_ = false;
    std::optional<std::string> boundInterface_;
    std::uint16_t localPort_ = 0;
    mutable std::mutex lock_;
    bool isClosed_ = false;
};

}  // namespace kx

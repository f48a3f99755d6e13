#include "net/SocketSTUNTransport.hpp"

#include <algorithm>

#include "net/MonotonicClock.hpp"
#include "net/detail/ReceiveUntil.hpp"

namespace kx {

SocketSTUNTransport::SocketSTUNTransport(std::shared_ptr<BoundUDPSocket> socket)
    : socket_(std::move(socket)) {}

std::optional<STUNMappedAddress> SocketSTUNTransport::probe(const STUNTarget& target,
                                                            int timeoutMs) {
    const auto request = STUNCodec::bindingRequest();
    const UDPPeerAddress destination(target.ip, target.port);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            std::lock_guard guard(lock_);
            socket_->send(request.bytes, destination);
        } catch (const UDPSocketError&) {
            return std::nullopt;
        }
        const std::uint64_t deadline =
            MonotonicClock::nowMilliseconds() + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
        auto mapped = net_detail::receiveUntil(*socket_, deadline, sliceMinMs, sliceMaxMs,
                                               receiveLimit, [&](const ReceivedDatagram& datagram) {
                                                   return STUNCodec::parseBindingResponse(
                                                       datagram.data, request.transactionId);
                                               });
        if (mapped) return mapped;
    }
    return std::nullopt;
}

}  // namespace kx

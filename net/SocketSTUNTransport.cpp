#include "net/SocketSTUNTransport.hpp"

#include <algorithm>

#include "net/MonotonicClock.hpp"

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
        for (std::uint64_t now = MonotonicClock::nowMilliseconds(); now < deadline;
             now = MonotonicClock::nowMilliseconds()) {
            const auto slice = std::clamp<std::uint64_t>(deadline - now, sliceMinMs, sliceMaxMs);
            if (!socket_->waitReadable(static_cast<std::int32_t>(slice))) continue;
            while (true) {
                std::optional<ReceivedDatagram> datagram;
                try {
                    datagram = socket_->receive(receiveLimit);
                } catch (const UDPSocketError&) {
                    break;
                }
                if (!datagram) break;
                if (auto mapped =
                        STUNCodec::parseBindingResponse(datagram->data, request.transactionId))
                    return mapped;
            }
        }
    }
    return std::nullopt;
}

}  // namespace kx

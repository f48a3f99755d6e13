#pragma once
// The receive loop of a request/response exchange on one socket: wait for readability in slices
// until a monotonic deadline, drain every waiting datagram, and stop at the first one the
// handler accepts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/BoundUDPSocket.hpp"
#include "net/MonotonicClock.hpp"

namespace kx::net_detail {

// Reads every datagram waiting on `source` (anything with receive(maxBytes) like a socket) and
// hands each to `handle(ReceivedDatagram&)`, which returns std::optional<R>: the first value ends
// the drain and is returned. A failed receive ends the drain.
template <class Source, class Handler>
auto drainWaiting(Source& source, std::size_t maxBytes, Handler&& handle)
    -> decltype(handle(std::declval<ReceivedDatagram&>())) {
    while (true) {
        std::optional<ReceivedDatagram> datagram;
        try {
            datagram = source.receive(maxBytes);
        } catch (const UDPSocketError&) {
            return std::nullopt;
        }
        if (!datagram) return std::nullopt;
        if (auto result = handle(*datagram)) return result;
    }
}

// `handle(ReceivedDatagram&)` returns std::optional<R>; the first value ends the wait. Slices
// are the remaining time clamped to [sliceMinMs, sliceMaxMs]; a failed receive ends one drain.
template <class Handler>
auto receiveUntil(BoundUDPSocket& socket, std::uint64_t deadlineMs, std::int32_t sliceMinMs,
                  std::int32_t sliceMaxMs, std::size_t maxBytes, Handler&& handle)
    -> decltype(handle(std::declval<ReceivedDatagram&>())) {
    for (std::uint64_t now = MonotonicClock::nowMilliseconds(); now < deadlineMs;
         now = MonotonicClock::nowMilliseconds()) {
        const auto slice = std::clamp<std::uint64_t>(deadlineMs - now, sliceMinMs, sliceMaxMs);
        if (!socket.waitReadable(static_cast<std::int32_t>(slice))) continue;
        if (auto result = drainWaiting(socket, maxBytes, handle)) return result;
    }
    return std::nullopt;
}

}  // namespace kx::net_detail

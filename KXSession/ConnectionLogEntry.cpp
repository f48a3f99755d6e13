#include "KXSession/ConnectionLogEntry.hpp"

#include "KXSession/RecordHash.hpp"

std::size_t std::hash<kx::ConnectionLogEntry>::operator()(
    const kx::ConnectionLogEntry& e) const noexcept {
    return kx::detail::hashFields(e.id, e.timestampMs, e.deviceId, e.deviceName, e.summary,
                                  e.eventKind, e.access, e.endReason, e.takeoverPeerName);
}

#include "KXSession/ConnectionLogEntry.hpp"

#include "protocol/RecordHash.hpp"

std::size_t std::hash<kx::ConnectionLogEntry>::operator()(
    const kx::ConnectionLogEntry& e) const noexcept {
    return kx::json::hashValue(e);
}

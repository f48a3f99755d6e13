#pragma once
// Caps on lists and ids a peer or the signaling server hands a session controller. Both
// controllers take the first entries up to these counts, so that host and viewer, given one
// relay list by the server, keep the same endpoints; what is dropped is logged by the caller.

#include <cstddef>

namespace kx {

inline constexpr std::size_t maxPeerLanEntries = 8;
inline constexpr std::size_t maxRelayEndpoints = 8;
inline constexpr std::size_t maxActiveTransferIds = 64;

}  // namespace kx

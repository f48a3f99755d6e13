/*
 * Decides whether a connect request is accepted, from three tables: paired keys, revoked ids and
 * accepted session ids. Pairing and revoking move a viewer between the first two, so these calls
 * leave an id in only one of them. Validation reads both, checks signature, time and replay, and
 * writes only the third. A refresh replaces the first two and leaves the third alone.
 */
#include "crypto/ConnectRequestGuard.hpp"

#include <limits>

#include "crypto/KXCryptoError.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"

namespace kx {
namespace {

// |a - b| without overflow at the ends of the 64-bit range.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
    // The subtraction is done unsigned: the largest value against the smallest gives 2^64 - 1,
    // where a signed difference would overflow.
    return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace

ConnectRequestGuard::ConnectRequestGuard(PublicKeys pairedPublicKeys, ViewerIds revokedViewerIds)
    : pairedPublicKeys_(std::move(pairedPublicKeys)),
      revokedViewerIds_(std::move(revokedViewerIds)) {}

void ConnectRequestGuard::registerPairedViewer(std::string_view viewerId,
                                               std::span<const std::uint8_t> publicKeyX963) {
    if (auto it = revokedViewerIds_.find(viewerId); it != revokedViewerIds_.end())
        revokedViewerIds_.erase(it);
    pairedPublicKeys_.insert_or_assign(
        std::string(viewerId),
        std::vector<std::uint8_t>(publicKeyX963.begin(), publicKeyX963.end()));
}

void ConnectRequestGuard::revokeViewer(std::string_view viewerId) {
    if (auto it = pairedPublicKeys_.find(viewerId); it != pairedPublicKeys_.end())
        pairedPublicKeys_.erase(it);
    revokedViewerIds_.emplace(viewerId);
}

void ConnectRequestGuard::refreshPairedViewers(const ConnectRequestGuard& rebuilt) {
    // The merged set is built aside, because it needs this guard's old revocations before they are
    // replaced. An id revoked here and unknown to the rebuilt guard stays revoked; one the rebuilt
    // guard holds a key for is dropped unless that guard revokes it too.
    ViewerIds revoked = rebuilt.revokedViewerIds_;
    for (const std::string& viewerId : revokedViewerIds_)
        if (!rebuilt.pairedPublicKeys_.contains(viewerId)) revoked.insert(viewerId);
    pairedPublicKeys_ = rebuilt.pairedPublicKeys_;
    revokedViewerIds_ = std::move(revoked);
}

void ConnectRequestGuard::prune(std::int64_t nowMs) {
    constexpr std::int64_t window = SessionHandshakeCrypto::replayRetentionWindowMs;
    // Clamps instead of underflowing for times near the minimum. With a ten-minute window and
    // nowMs 700000, an id accepted at 100000 is kept and one at 99999 goes.
    const std::int64_t oldestKept = nowMs < std::numeric_limits<std::int64_t>::min() + window
                                        ? std::numeric_limits<std::int64_t>::min()
                                        : nowMs - window;
    std::erase_if(seenSessions_, [&](const auto& entry) { return entry.second < oldestKept; });
}

std::vector<std::uint8_t> ConnectRequestGuard::validateAndAccept(
    const ConnectRequestMessage& request, std::string_view expectedHostId, std::int64_t nowMs) {
    prune(nowMs);
    // Tested before the key lookup: revoking also erases the key, so the other order would report
    // a revoked viewer as not paired.
    if (revokedViewerIds_.contains(request.viewerId))
        throw KXCryptoError(cryptoerror::PeerRevoked{});
    const auto key = pairedPublicKeys_.find(request.viewerId);
    if (key == pairedPublicKeys_.end()) throw KXCryptoError(cryptoerror::PeerNotPaired{});
    auto ePubV = SessionHandshakeCrypto::verifyConnectRequest(request, expectedHostId, key->second);
    if (distance(nowMs, request.ts) >
        static_cast<std::uint64_t>(SessionHandshakeCrypto::maxConnectClockSkewMs))
        throw KXCryptoError(cryptoerror::ClockSkewExceeded{});
    if (seenSessions_.contains(request.sessionId))
        throw KXCryptoError(cryptoerror::ReplayedRequest{});
    // Stored with the host's time, not the request's, so the retention runs from acceptance.
    seenSessions_.emplace(request.sessionId, nowMs);
    return ePubV;
}

}  // namespace kx

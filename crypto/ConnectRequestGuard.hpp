#pragma once
// ConnectRequestGuard: the host's gate for connect requests. It knows the identity key of every
// paired viewer and refuses revoked and unknown viewers, requests for another host, bad
// signatures, requests more than two minutes off the host's clock and replays of an accepted
// session id (remembered for ten minutes, so a replay is always stale before it is forgotten).
//
// When the paired viewers change, the host builds a fresh guard from its store and hands it to
// refreshPairedViewers: the keys and revocations are replaced while the accepted session ids
// stay, so a request captured before a reconnect or a pairing cannot pass again. A revocation
// survives the refresh until the viewer is paired again (the rebuilt guard has its key), so a
// store that has not saved the revocation yet cannot let the viewer back in.

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/PeerPayload.hpp"

namespace kx {

class ConnectRequestGuard {
  public:
    using PublicKeys = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;
    using ViewerIds = std::set<std::string, std::less<>>;
    using SeenSessions = std::map<std::string, std::int64_t, std::less<>>;

    ConnectRequestGuard() = default;
    ConnectRequestGuard(PublicKeys pairedPublicKeys, ViewerIds revokedViewerIds);

    // Lifts a revocation of the viewer, then stores (or replaces) its 65-byte X9.63 key.
    void registerPairedViewer(std::string_view viewerId,
                              std::span<const std::uint8_t> publicKeyX963);
    // Forgets the viewer's key and marks it revoked.
    void revokeViewer(std::string_view viewerId);

    // Takes the paired keys and revoked ids of `rebuilt`, keeping this guard's accepted session
    // ids and its revoked ids that `rebuilt` has no key for.
    void refreshPairedViewers(const ConnectRequestGuard& rebuilt);

    // In order, the first failure ending it: prunes accepted ids older than the retention window
    // (kept even if a later step fails); peerRevoked; peerNotPaired;
    // SessionHandshakeCrypto::verifyConnectRequest's errors; clockSkewExceeded when
    // |nowMs - ts| > 120000; replayedRequest. Only a request that passes everything is
    // remembered, with nowMs. Answers the 32-byte ePubV.
    std::vector<std::uint8_t> validateAndAccept(const ConnectRequestMessage& request,
                                                std::string_view expectedHostId,
                                                std::int64_t nowMs);

    const PublicKeys& pairedPublicKeys() const { return pairedPublicKeys_; }
    const ViewerIds& revokedViewerIds() const { return revokedViewerIds_; }
    const SeenSessions& seenSessions() const { return seenSessions_; }

  private:
    void prune(std::int64_t nowMs);

    PublicKeys pairedPublicKeys_;
    ViewerIds revokedViewerIds_;
    SeenSessions seenSessions_;
};

}  // namespace kx

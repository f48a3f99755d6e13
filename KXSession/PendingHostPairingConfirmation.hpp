#pragma once
// PendingHostPairingConfirmation: a viewer that answered the host's invite and that the owner
// may accept once both screens show the same safety number.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/PairPayload.hpp"

namespace kx {

struct PendingHostPairingConfirmation {
    std::string inviteId;
    PairingMode mode = PairingMode::qr;
    std::string viewerId;  // derived from viewerPub
    std::string viewerName;
    std::string viewerModel;
    std::vector<std::uint8_t> viewerPub;  // 65-byte X9.63 key
    std::string sasCode;                  // the 4-digit safety number
    std::vector<std::uint8_t> nV;         // the viewer's 32-byte nonce
    std::vector<std::uint8_t> nH;         // the host's 32-byte nonce

    bool operator==(const PendingHostPairingConfirmation&) const = default;
};

}  // namespace kx

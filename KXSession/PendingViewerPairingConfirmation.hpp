#pragma once
// PendingViewerPairingConfirmation: the host a viewer is pairing with, waiting for the host
// owner's confirmation; the user compares sasCode with the host's screen.

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

struct PendingViewerPairingConfirmation {
    std::string inviteId;
    std::string hostId;
    std::string hostName;
    std::string hostModel;
    std::vector<std::uint8_t> hostPub;  // 65-byte X9.63 key
    std::string sasCode;                // the 4-digit safety number
    std::vector<std::uint8_t> nV;       // the viewer's 32-byte nonce
    std::vector<std::uint8_t> nH;       // the host's 32-byte nonce

    bool operator==(const PendingViewerPairingConfirmation&) const = default;
};

}  // namespace kx

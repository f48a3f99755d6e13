#pragma once
// ActivePairingInvite: the invite a host currently offers. Its code, its QR text and its secret
// let anyone pair while it is open: show them only to the owner, never log them. The
// description (operator<<) holds the invite id and expiry only.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace kx {

struct ActivePairingInvite {
    std::string inviteId;               // 32 lower-case hex digits
    std::string code;                   // the 6-digit pairing code
    std::string qrURI;                  // the pairing link shown as a QR code
    std::int64_t expiresAtMs = 0;       // Unix ms from which the invite is refused
    std::vector<std::uint8_t> secretS;  // the 32-byte invite secret

    bool operator==(const ActivePairingInvite&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ActivePairingInvite& invite);

}  // namespace kx

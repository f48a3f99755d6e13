#pragma once
// PairingQRPayload: the pairing link that a host shows as a QR code and a viewer scans or
// pastes: "kxpair:v1?s=<server host>&i=<invite id>&k=<invite secret>&h=<host id>".
//
// The link carries the invite's secret. Show it only as the QR code (or copy it on the user's
// request); never log it. The description of a payload (operator<<) leaves the secret out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "runtime/TypedError.hpp"

namespace kx {

namespace pairingqr {
// A required query item is absent, or "s" is empty. Carries the item's name.
struct MissingParameter {
    static constexpr std::string_view name = "missingParameter";
    std::string item;
    auto fields() const { return errorFields("item", item); }
    bool operator==(const MissingParameter&) const = default;
};
// Not a URI, or not the scheme "kxpair" with the version "v1" as its path.
struct InvalidSchemeOrVersion {
    static constexpr std::string_view name = "invalidSchemeOrVersion";
    bool operator==(const InvalidSchemeOrVersion&) const = default;
};
struct InvalidInviteId {
    static constexpr std::string_view name = "invalidInviteId";
    bool operator==(const InvalidInviteId&) const = default;
};
struct InvalidHostId {
    static constexpr std::string_view name = "invalidHostId";
    bool operator==(const InvalidHostId&) const = default;
};
// The secret is not unpadded Base64URL of exactly 32 bytes.
struct InvalidSecret {
    static constexpr std::string_view name = "invalidSecret";
    bool operator==(const InvalidSecret&) const = default;
};
}  // namespace pairingqr

struct PairingQRPayloadError
    : TypedError<PairingQRPayloadError, pairingqr::MissingParameter,
                 pairingqr::InvalidSchemeOrVersion, pairingqr::InvalidInviteId,
                 pairingqr::InvalidHostId, pairingqr::InvalidSecret> {
    static constexpr std::string_view area = "PairingQRPayload.Error";
    using TypedError::TypedError;
};

class PairingQRPayload {
  public:
    using Error = PairingQRPayloadError;
    static constexpr std::size_t secretKeyBytes = 32;
    using SecretKey = std::array<std::uint8_t, secretKeyBytes>;

    // Checks, in order: serverHost not empty (missingParameter "s"), inviteId and hostId
    // lower-case 32-character hex ids, secretKey exactly 32 bytes.
    PairingQRPayload(std::string serverHost, std::string inviteId,
                     std::span<const std::uint8_t> secretKey, std::string hostId);

    // The host name of the signaling server the host is connected to; never empty.
    const std::string& serverHost() const { return serverHost_; }
    const std::string& inviteId() const { return inviteId_; }
    const SecretKey& secretKey() const { return secretKey_; }
    const std::string& hostId() const { return hostId_; }

    // The link text; cannot fail. The server host is percent-encoded (everything but
    // letters, digits and "-._~"), so any text parses back to itself.
    std::string uriString() const;

    // Reads a scanned or pasted link. Any fragment and any other query item are ignored;
    // when an item is given more than once, its first value counts.
    static PairingQRPayload parse(std::string_view text);

    bool operator==(const PairingQRPayload&) const = default;

  private:
    std::string serverHost_;
    std::string inviteId_;
    SecretKey secretKey_{};
    std::string hostId_;
};

// Server host and ids only; the secret is shown as "<redacted>".
std::ostream& operator<<(std::ostream& out, const PairingQRPayload& payload);

}  // namespace kx

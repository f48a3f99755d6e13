#pragma once
// PairingError: the errors of the host and viewer pairing coordinators. The applications turn
// each case into their own message for the user.

#include <string>
#include <string_view>

#include "protocol/SignalingConnectionBodies.hpp"
#include "runtime/TypedError.hpp"

namespace kx {

namespace pairing {
// Reserved for a failed check described by the text.
struct VerificationFailed {
    static constexpr std::string_view name = "verificationFailed";
    std::string text;
    auto fields() const { return errorFields("text", text); }
    bool operator==(const VerificationFailed&) const = default;
};
// The server answered a waiting request with an error body: "<code wire text>: <message>".
struct TransportError {
    static constexpr std::string_view name = "transportError";
    std::string text;
    auto fields() const { return errorFields("text", text); }
    bool operator==(const TransportError&) const = default;
};
// The scanned or pasted text is not a pairing link.
struct InvalidQRCode {
    static constexpr std::string_view name = "invalidQRCode";
    bool operator==(const InvalidQRCode&) const = default;
};
// The invite's lifetime has passed.
struct InviteExpired {
    static constexpr std::string_view name = "inviteExpired";
    bool operator==(const InviteExpired&) const = default;
};
// The typed code is not six decimal digits, or the server does not know it.
struct CodeNotFound {
    static constexpr std::string_view name = "codeNotFound";
    bool operator==(const CodeNotFound&) const = default;
};
// No invite, or no complete confirmation, to act on.
struct NoActiveInvite {
    static constexpr std::string_view name = "noActiveInvite";
    bool operator==(const NoActiveInvite&) const = default;
};
// A waiting call was ended: its invite was cancelled, or a newer wait of the same kind took
// its place.
struct Rejected {
    static constexpr std::string_view name = "rejected";
    bool operator==(const Rejected&) const = default;
};
// Reserved.
struct Timeout {
    static constexpr std::string_view name = "timeout";
    bool operator==(const Timeout&) const = default;
};
}  // namespace pairing

struct PairingError
    : TypedError<PairingError, pairing::VerificationFailed, pairing::TransportError,
                 pairing::InvalidQRCode, pairing::InviteExpired, pairing::CodeNotFound,
                 pairing::NoActiveInvite, pairing::Rejected, pairing::Timeout> {
    static constexpr std::string_view area = "PairingError";
    using TypedError::TypedError;

    // transportError for an error body: its code's wire text, ": " and its message.
    static PairingError transport(const WSErrorBody& body);
};

}  // namespace kx

#pragma once
// WebRTCEngineError: why an engine operation failed. The texts are read by the session
// controllers and written to their logs: a data-channel text is the label, possibly followed
// by " sendData returned false" or " open timeout".

#include <string>
#include <string_view>

#include "runtime/TypedError.hpp"

namespace kx {

namespace webrtc {
struct SdpOperationFailed {
    static constexpr std::string_view name = "sdpOperationFailed";
    std::string text;
    auto fields() const { return errorFields("text", text); }
    bool operator==(const SdpOperationFailed&) const = default;
};
struct DataChannelNotOpen {
    static constexpr std::string_view name = "dataChannelNotOpen";
    std::string text;
    auto fields() const { return errorFields("text", text); }
    bool operator==(const DataChannelNotOpen&) const = default;
};
// Never raised by an engine; the session controllers raise it ("No active session").
struct InvalidState {
    static constexpr std::string_view name = "invalidState";
    std::string text;
    auto fields() const { return errorFields("text", text); }
    bool operator==(const InvalidState&) const = default;
};
struct FailedToCreatePeerConnection {
    static constexpr std::string_view name = "failedToCreatePeerConnection";
    bool operator==(const FailedToCreatePeerConnection&) const = default;
};
struct FailedToGenerateCertificate {
    static constexpr std::string_view name = "failedToGenerateCertificate";
    bool operator==(const FailedToGenerateCertificate&) const = default;
};
}  // namespace webrtc

struct WebRTCEngineError
    : TypedError<WebRTCEngineError, webrtc::SdpOperationFailed, webrtc::DataChannelNotOpen,
                 webrtc::InvalidState, webrtc::FailedToCreatePeerConnection,
                 webrtc::FailedToGenerateCertificate> {
    static constexpr std::string_view area = "WebRTCEngineError";
    using TypedError::TypedError;

    // The text of the three cases that carry one, else empty.
    std::string text() const;
};

}  // namespace kx

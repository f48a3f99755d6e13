#pragma once
// WSEnvelope: one message between a device and the signaling server, as one JSON object:
//   {"body": {...}, "id": "c-1", "re": "s-7", "t": "auth.response", "ts": 1700000000000, "v": 1}
// "t" is the body's kind; "re" is left out when absent. Every envelope's JSON text is at most
// KXProtocolInfo::maxSignalingMessageBytes in both directions. "v" is carried, never judged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/JSONCodec.hpp"
#include "protocol/WSMessageBody.hpp"
#include "runtime/TypedError.hpp"

namespace kx {

namespace wsenvelope {
// The JSON text, or the bytes handed to the decoder, exceed the limit.
struct PayloadTooLarge {
    static constexpr std::string_view name = "payloadTooLarge";
    std::size_t size = 0;
    auto fields() const { return errorFields("size", size); }
    bool operator==(const PayloadTooLarge&) const = default;
};
// A well-formed envelope names a kind that is not in the kind table.
struct UnknownMessageType {
    static constexpr std::string_view name = "unknownMessageType";
    std::string type;
    auto fields() const { return errorFields("type", type); }
    bool operator==(const UnknownMessageType&) const = default;
};
}  // namespace wsenvelope

struct WSEnvelopeError
    : TypedError<WSEnvelopeError, wsenvelope::PayloadTooLarge, wsenvelope::UnknownMessageType> {
    static constexpr std::string_view area = "WSEnvelopeError";
    using TypedError::TypedError;
};

struct WSEnvelope {
    std::int64_t v = 0;  // the sender's protocol version; devices send 1
    std::string id;
    std::optional<std::string> re;  // the "id" this message answers
    std::int64_t ts = 0;            // the sender's wall clock, Unix milliseconds
    WSMessageBody message;

    // The UTF-8 JSON text. Throws EncodingError for a body that cannot be written and
    // WSEnvelopeError::payloadTooLarge for a text over the limit.
    std::string encoded() const;
    // Throws WSEnvelopeError::payloadTooLarge (before parsing), DecodingError, or
    // WSEnvelopeError::unknownMessageType.
    static WSEnvelope decode(std::string_view bytes);

    friend bool operator==(const WSEnvelope&, const WSEnvelope&) = default;
};

// The envelope's JSON with the body's secrets redacted (see WSMessageBody::redacted).
std::ostream& operator<<(std::ostream& out, const WSEnvelope& envelope);

namespace json {
// The envelope as a wire value of its own (no size limit at this level).
template <>
struct JSONCodec<WSEnvelope> {
    static Node encode(const WSEnvelope& envelope, CodingPath& path);
    static WSEnvelope decode(const Node& node, CodingPath& path);
};
}  // namespace json

}  // namespace kx

template <>
struct std::hash<kx::WSEnvelope> {
    std::size_t operator()(const kx::WSEnvelope& envelope) const noexcept;
};

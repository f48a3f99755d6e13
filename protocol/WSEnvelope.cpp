/*
 * Turns an envelope into JSON text and back, with the size limit applied only at the outer calls,
 * encoded() and decode(). Beneath them the codec handles the header fields as one record and hands
 * the nested body to WSMessageBody, with the kind string in "t" linking the two. Stream output
 * takes the same encoding path on a redacted copy, so it has no size limit.
 */
#include "protocol/WSEnvelope.hpp"

#include <ostream>

#include "protocol/KXJSONCoding.hpp"
#include "protocol/KXProtocolInfo.hpp"
#include "protocol/RecordHash.hpp"

namespace kx {

namespace {

constexpr std::size_t kMaxBytes = KXProtocolInfo::maxSignalingMessageBytes;

// The header keys, read in this order before the kind is looked at.
struct EnvelopeHeader {
    std::int64_t v = 0;
    std::string t;
    std::string id;
    std::optional<std::string> re;
    std::int64_t ts = 0;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("v", &EnvelopeHeader::v),   json::field("t", &EnvelopeHeader::t),
            json::field("id", &EnvelopeHeader::id), json::field("re", &EnvelopeHeader::re),
            json::field("ts", &EnvelopeHeader::ts),
        };
    }
};

std::string encodeText(const WSEnvelope& envelope) {
    json::CodingPath path;
    return KXJSONCoding::dump(json::JSONCodec<WSEnvelope>::encode(envelope, path));
}

}  // namespace

std::string WSEnvelope::encoded() const {
    std::string text = encodeText(*this);
    if (text.size() > kMaxBytes) throw WSEnvelopeError(wsenvelope::PayloadTooLarge{text.size()});
    return text;
}

WSEnvelope WSEnvelope::decode(std::string_view bytes) {
    // Checked before parsing, so oversized input costs no parse; a text of exactly kMaxBytes still
    // passes.
    if (bytes.size() > kMaxBytes) throw WSEnvelopeError(wsenvelope::PayloadTooLarge{bytes.size()});
    json::CodingPath path;
    return json::JSONCodec<WSEnvelope>::decode(KXJSONCoding::parse(bytes), path);
}

std::ostream& operator<<(std::ostream& out, const WSEnvelope& envelope) {
    WSEnvelope safe = envelope;
    // Only the copy is redacted; the caller's envelope keeps its secrets.
    safe.message = envelope.message.redacted();
    try {
        out << encodeText(safe);
    } catch (const EncodingError& e) {
        // encodeText throws before anything reaches the stream, so this line stands alone, not
        // after half an object.
        out << safe.message.kindString() << " <" << e.what() << ">";
    }
    return out;
}

namespace json {

Node JSONCodec<WSEnvelope>::encode(const WSEnvelope& envelope, CodingPath& path) {
    const EnvelopeHeader header{envelope.v, std::string(envelope.message.kindString()), envelope.id,
                                envelope.re, envelope.ts};
    Node out = Node::object();
    encodeFields(header, out, path);
    // Opened after the header is written, so only errors from the body carry "body" in their path.
    CodingPath::Scope scope(path, "body");
    out["body"] = envelope.message.encodeBody(path);
    return out;
}

WSEnvelope JSONCodec<WSEnvelope>::decode(const Node& node, CodingPath& path) {
    // The whole header is decoded first, so a bad "id" or "ts" is reported ahead of an unknown
    // kind.
    EnvelopeHeader header = decodeFields<EnvelopeHeader>(node, path);
    const auto bodyCase = WSMessageBody::kindForString(header.t);
    if (!bodyCase) throw WSEnvelopeError(wsenvelope::UnknownMessageType{std::move(header.t)});

    const auto body = node.find("body");
    // Thrown before the scope opens: for a missing key the path names the enclosing object, while
    // for a null body it includes "body".
    if (body == node.end()) throw DecodingError(decoding::KeyNotFound{"body", path.text()});
    CodingPath::Scope scope(path, "body");
    if (body->is_null()) throw DecodingError(decoding::ValueNotFound{"body", path.text()});
    return WSEnvelope{header.v, std::move(header.id), std::move(header.re), header.ts,
                      WSMessageBody::decodeBody(*bodyCase, *body, path)};
}

}  // namespace json

}  // namespace kx

std::size_t std::hash<kx::WSEnvelope>::operator()(const kx::WSEnvelope& envelope) const noexcept {
    kx::RecordHasher hasher;
    hasher.addValue(envelope.v);
    hasher.addValue(envelope.id);
    hasher.addValue(envelope.re);
    hasher.addValue(envelope.ts);
    // The message is already reduced to a hash, so it goes in through add, not addValue.
    hasher.add(std::hash<kx::WSMessageBody>{}(envelope.message));
    return hasher.value();
}

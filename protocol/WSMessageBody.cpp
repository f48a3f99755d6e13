/*
 * Encodes, decodes and prints message bodies by dispatching on the kind or on the stored
 * alternative. Printing goes through redacted(), which copies the body and lets overload
 * resolution pick what to blank out.
 */
#include "protocol/WSMessageBody.hpp"

#include <ostream>

#include "protocol/KXJSONCoding.hpp"
#include "protocol/RecordHash.hpp"

namespace kx {

namespace {

constexpr std::string_view kRedacted = "<redacted>";

// What a description may not show of each body.
void redact(PairInviteCreateBody& body) {
    body.code = kRedacted;
}
void redact(PairLookupBody& body) {
    body.code = kRedacted;
}
void redact(RelayGrantedBody& body) {
    body.token = kRedacted;
}
// Pairing payloads carry the proofs and nonces from which a code could be guessed offline.
void redact(PairSendBody& body) {
    body.payload = JSONValue(kRedacted);
}
void redact(PairRecvBody& body) {
    body.payload = JSONValue(kRedacted);
}
// Fallback for bodies without an overload above: they are shown unchanged. A non-template overload
// wins over this one, so a new body that holds a secret needs its own.
template <class Body>
void redact(Body&) {}

}  // namespace

json::Node WSMessageBody::encodeBody(json::CodingPath& path) const {
    return std::visit(
        [&](const auto& body) {
            return json::JSONCodec<std::decay_t<decltype(body)>>::encode(body, path);
        },
        body());
}

WSMessageBody WSMessageBody::decodeBody(Case k, const json::Node& body, json::CodingPath& path) {
    return KindFamily::decodeBody(
        k, [&]<class Body>() { return json::JSONCodec<Body>::decode(body, path); });
}

WSMessageBody WSMessageBody::redacted() const {
    Storage copy = body();
    std::visit([](auto& b) { redact(b); }, copy);
    // Rebuilt from the full storage, so kinds that share a body type, such as "link.remove" and
    // "link.removed", stay distinct.
    return WSMessageBody(std::move(copy));
}

std::ostream& operator<<(std::ostream& out, const WSMessageBody& message) {
    const WSMessageBody safe = message.redacted();
    out << safe.kindString() << ' ';
    // The kind is already written, so a failed encoding still leaves a line that names it.
    try {
        json::CodingPath path;
        out << KXJSONCoding::dump(safe.encodeBody(path));
    } catch (const EncodingError& e) {
        out << "<" << e.what() << ">";
    }
    return out;
}

}  // namespace kx

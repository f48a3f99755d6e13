#include "protocol/WSMessageBody.hpp"

#include <ostream>

#include "protocol/KXJSONCoding.hpp"
#include "protocol/RecordHash.hpp"

namespace kx {

namespace {

constexpr std::string_view kRedacted = "<redacted>";

template <std::size_t... I>
WSMessageBody decodeCase(std::size_t index, const json::Node& body, json::CodingPath& path,
                         std::index_sequence<I...>) {
    std::optional<WSMessageBody> out;
    // Exactly one index matches; it decodes the body type of that case.
    (void)((index == I &&
            (out.emplace(WSMessageBody::make<static_cast<WSMessageBody::Case>(I)>(
                 json::JSONCodec<WSMessageBody::BodyOf<static_cast<WSMessageBody::Case>(I)>>::
                     decode(body, path))),
             true)) ||
           ...);
    return std::move(*out);
}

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
template <class Body>
void redact(Body&) {}

}  // namespace

std::optional<WSMessageBody::Case> WSMessageBody::caseForType(std::string_view type) {
    for (std::size_t i = 0; i < caseCount; ++i)
        if (WSMessageKinds::types[i] == type) return static_cast<Case>(i);
    return std::nullopt;
}

json::Node WSMessageBody::encodeBody(json::CodingPath& path) const {
    return std::visit(
        [&](const auto& body) {
            return json::JSONCodec<std::decay_t<decltype(body)>>::encode(body, path);
        },
        storage_);
}

WSMessageBody WSMessageBody::decodeBody(Case c, const json::Node& body, json::CodingPath& path) {
    return decodeCase(static_cast<std::size_t>(c), body, path,
                      std::make_index_sequence<caseCount>{});
}

WSMessageBody WSMessageBody::redacted() const {
    WSMessageBody copy = *this;
    std::visit([](auto& body) { redact(body); }, copy.storage_);
    return copy;
}

std::ostream& operator<<(std::ostream& out, const WSMessageBody& message) {
    const WSMessageBody safe = message.redacted();
    out << safe.type() << ' ';
    try {
        json::CodingPath path;
        out << KXJSONCoding::dump(safe.encodeBody(path));
    } catch (const EncodingError& e) {
        out << "<" << e.what() << ">";
    }
    return out;
}

}  // namespace kx

std::size_t std::hash<kx::WSMessageBody>::operator()(
    const kx::WSMessageBody& message) const noexcept {
    std::size_t seed = message.storage().index();
    std::visit([&](const auto& body) { kx::json::hashCombine(seed, kx::json::hashValue(body)); },
               message.storage());
    return seed;
}

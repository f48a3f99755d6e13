#include "protocol/PairPayload.hpp"

namespace kx {
namespace json {
namespace {

// "mode" read with the record rules (missing -> keyNotFound, null -> valueNotFound, wrong type
// -> typeMismatch, unknown mode -> dataCorrupted).
struct ModeKey {
    PairingMode mode{};
    static constexpr auto jsonFields() { return std::tuple{field("mode", &ModeKey::mode)}; }
};

}  // namespace

Node JSONCodec<PairPayload>::encode(const PairPayload& value, CodingPath& path) {
    Node out = encodeFlat(value, "t", path);
    std::visit(
        [&](const auto& record) {
            using R = std::decay_t<decltype(record)>;
            if constexpr (requires { R::caseMode; })
                out["mode"] = JSONCodec<PairingMode>::encode(R::caseMode, path);
        },
        value.body());
    return out;
}

PairPayload JSONCodec<PairPayload>::decode(const Node& node, CodingPath& path) {
    auto kind = kindfamily::kindOf<PairPayload>(kindfamily::readKind(node, "t", path));
    // "pair.hello" names the first hello of the table; the mode picks the one it is.
    if (kind == PairPayloadKind::helloQR &&
        decodeFields<ModeKey>(node, path).mode == PairingMode::code)
        kind = PairPayloadKind::helloCode;
    return PairPayload::decodeBody(kind,
                                   [&]<class Body>() { return decodeFields<Body>(node, path); });
}

}  // namespace json
}  // namespace kx

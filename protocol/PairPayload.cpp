#include "protocol/PairPayload.hpp"

namespace kx {

std::string_view PairPayload::kind() const {
    return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kind; }, message);
}

namespace json {
namespace {

// "t" and "mode" read with the record rules (missing -> keyNotFound, null -> valueNotFound,
// wrong type -> typeMismatch, unknown mode -> dataCorrupted).
struct KindKey {
    std::string t;
    static constexpr auto jsonFields() { return std::tuple{field("t", &KindKey::t)}; }
};
struct ModeKey {
    PairingMode mode{};
    static constexpr auto jsonFields() { return std::tuple{field("mode", &ModeKey::mode)}; }
};

}  // namespace

Node JSONCodec<PairPayload>::encode(const PairPayload& value, CodingPath& path) {
    Node out = encodeFlatTagged(value.message, "t", path);
    std::visit(
        [&](const auto& record) {
            using R = std::decay_t<decltype(record)>;
            if constexpr (requires { R::caseMode; })
                out["mode"] = JSONCodec<PairingMode>::encode(R::caseMode, path);
        },
        value.message);
    return out;
}

PairPayload JSONCodec<PairPayload>::decode(const Node& node, CodingPath& path) {
    if (decodeFields<KindKey>(node, path).t == PairHelloQR::kind) {
        if (decodeFields<ModeKey>(node, path).mode == PairingMode::code)
            return decodeFields<PairHelloCode>(node, path);
        return decodeFields<PairHelloQR>(node, path);
    }
    // Every other kind has one record; "pair.hello" never reaches this.
    return decodeFlatTagged<PairPayload::Message, PairPayload::DecodeError>(node, "t", path);
}

}  // namespace json
}  // namespace kx

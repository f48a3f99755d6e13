#include "protocol/PeerPayload.hpp"

namespace kx {

std::string_view PeerPayload::kind() const {
    return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kind; }, message);
}

namespace json {

Node JSONCodec<PeerPayload>::encode(const PeerPayload& value, CodingPath& path) {
    return encodeFlatTagged(value.message, "t", path);
}

PeerPayload JSONCodec<PeerPayload>::decode(const Node& node, CodingPath& path) {
    return decodeFlatTagged<PeerPayload::Message, PeerPayload::DecodeError>(node, "t", path);
}

}  // namespace json
}  // namespace kx

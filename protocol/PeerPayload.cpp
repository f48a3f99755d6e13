#include "protocol/PeerPayload.hpp"

namespace kx {
namespace json {

Node JSONCodec<PeerPayload>::encode(const PeerPayload& value, CodingPath& path) {
    return encodeFlatTagged(value.message, "t", path);
}

PeerPayload JSONCodec<PeerPayload>::decode(const Node& node, CodingPath& path) {
    return decodeFlatTagged<PeerPayload::Message, PeerPayload::DecodeError>(node, "t", path);
}

}  // namespace json
}  // namespace kx

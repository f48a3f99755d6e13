// Arbitrary bytes as a peer payload (what arrives in "peer.recv").
#include "protocol/PeerPayload.hpp"
#include "protocol/fuzz/RoundTripFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kx::fuzz::roundTripOrAbort<kx::PeerPayload>(data, size);
}

// Arbitrary bytes as a pairing payload (what arrives in "pair.recv").
#include "protocol/PairPayload.hpp"
#include "protocol/fuzz/RoundTripFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kx::fuzz::roundTripOrAbort<kx::PairPayload>(data, size);
}

// Arbitrary bytes as the opened plaintext of a sealed envelope.
#include "protocol/SealedMessage.hpp"
#include "protocol/fuzz/RoundTripFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kx::fuzz::roundTripOrAbort<kx::SealedMessage>(data, size);
}

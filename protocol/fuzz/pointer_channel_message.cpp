// Arbitrary text as one PointerChannelMessage.
#include "protocol/PointerChannelMessage.hpp"
#include "protocol/fuzz/RoundTripFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kx::fuzz::roundTripOrAbort<kx::PointerChannelMessage>(data, size);
}

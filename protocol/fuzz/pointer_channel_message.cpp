// Arbitrary text as one PointerChannelMessage.
#include "protocol/PointerChannelMessage.hpp"
#include "protocol/fuzz/FlatKindFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kx::fuzz::decodeAndRoundTrip<kx::PointerChannelMessage>(data, size);
}

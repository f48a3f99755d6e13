// Arbitrary text as one InputChannelMessage.
#include "protocol/InputChannelMessage.hpp"
#include "protocol/fuzz/FlatKindFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kx::fuzz::decodeAndRoundTrip<kx::InputChannelMessage>(data, size);
}

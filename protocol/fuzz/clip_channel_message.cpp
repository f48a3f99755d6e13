// Arbitrary text as one ClipChannelMessage.
#include "protocol/ClipChannelMessage.hpp"
#include "protocol/fuzz/FlatKindFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kx::fuzz::decodeAndRoundTrip<kx::ClipChannelMessage>(data, size);
}

// Arbitrary text as one ControlChannelMessage (its statistics and file payloads included).
#include "protocol/ControlChannelMessage.hpp"
#include "protocol/fuzz/FlatKindFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kx::fuzz::decodeAndRoundTrip<kx::ControlChannelMessage>(data, size);
}

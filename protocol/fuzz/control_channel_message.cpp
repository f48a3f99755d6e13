// Arbitrary text as one ControlChannelMessage (its statistics and file payloads included).
#include "protocol/ControlChannelMessage.hpp"
#include "protocol/fuzz/RoundTripFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kx::fuzz::roundTripOrAbort<kx::ControlChannelMessage>(data, size);
}

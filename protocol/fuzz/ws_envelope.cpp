// Arbitrary bytes as a signaling envelope. Whatever decodes must re-encode (unless its canonical
// text outgrows the size limit, e.g. "1e9" written out as "1000000000"), read back as the same
// envelope, and encode to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/WSEnvelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<kx::WSEnvelope> envelope;
    try {
        envelope = kx::WSEnvelope::decode(bytes);
    } catch (const kx::DecodingError&) {
        return 0;
    } catch (const kx::WSEnvelopeError&) {
        return 0;
    }
    std::string once;
    try {
        once = envelope->encoded();
    } catch (const kx::WSEnvelopeError& e) {
        if (!e.is<kx::wsenvelope::PayloadTooLarge>()) std::abort();
        return 0;
    }
    const kx::WSEnvelope back = kx::WSEnvelope::decode(once);
    if (!(back == *envelope)) std::abort();
    if (back.encoded() != once) std::abort();
    return 0;
}

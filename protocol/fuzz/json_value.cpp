// Arbitrary bytes as a JSONValue; whatever decodes must re-encode, and the canonical form must be
// stable. A double with an integral value (a fraction that rounds to one, or an underflow to 0)
// is written as "N.0" or "N.NNNe+M", which reads back as the exact integer N: the form settles
// after that first step and must not move again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/KXJSONCoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kx::JSONValue value;
    try {
        value = kx::KXJSONCoding::decode<kx::JSONValue>(text);
    } catch (const kx::DecodingError&) {
        return 0;
    }
    const std::string once = kx::KXJSONCoding::encode(value);
    const kx::JSONValue back = kx::KXJSONCoding::decode<kx::JSONValue>(once);
    const std::string twice = kx::KXJSONCoding::encode(back);
    const std::string thrice =
        kx::KXJSONCoding::encode(kx::KXJSONCoding::decode<kx::JSONValue>(twice));
    if (twice != thrice) std::abort();
    return 0;
}

// Arbitrary bytes as a JSONValue; whatever decodes must re-encode, and the re-encoded text must
// decode to the same value (idempotent canonical form).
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
    if (once != twice) std::abort();
    return 0;
}

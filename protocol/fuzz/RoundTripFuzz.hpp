#pragma once
// Shared body of the message fuzzers: arbitrary bytes are decoded as T; only the JSON decoder's
// errors and the family's own DecodeError count as rejections. Whatever decodes must encode,
// decode back to an equal value and encode to the same text again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/KXJSONCoding.hpp"

namespace kx::fuzz {

template <class T>
int roundTripOrAbort(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<T> value;
    try {
        value.emplace(KXJSONCoding::decode<T>(text));
    } catch (const DecodingError&) {
        return 0;
    } catch (const typename T::DecodeError&) {
        return 0;
    }
    const std::string once = KXJSONCoding::encode(*value);
    const T back = KXJSONCoding::decode<T>(once);
    if (!(back == *value)) std::abort();
    if (KXJSONCoding::encode(back) != once) std::abort();
    return 0;
}

}  // namespace kx::fuzz

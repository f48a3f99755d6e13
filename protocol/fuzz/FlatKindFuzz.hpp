#pragma once
// Shared body of the data-channel fuzz targets: arbitrary text as one message of a family.
// Only the codec's own typed errors are expected; whatever decodes must re-encode and read back
// as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/KXJSONCoding.hpp"

namespace kx::fuzz {

template <class Message>
int decodeAndRoundTrip(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string once;
    try {
        once = KXJSONCoding::encode(KXJSONCoding::decode<Message>(text));
    } catch (const DecodingError&) {
        return 0;
    } catch (const typename Message::DecodeError&) {
        return 0;
    }
    const Message back = KXJSONCoding::decode<Message>(once);
    if (KXJSONCoding::encode(back) != once) std::abort();
    return 0;
}

}  // namespace kx::fuzz

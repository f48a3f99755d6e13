// Arbitrary typed text as a pairing code: the result is none or exactly six ASCII digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KXSession/PairingCodeDigits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    if (auto digits = kx::PairingCodeDigits::normalize(typed)) {
        if (digits->size() != 6) std::abort();
        for (char c : *digits)
            if (c < '0' || c > '9') std::abort();
    }
    return 0;
}

#include "crypto/KXTConstantTime.hpp"

namespace kx::KXTConstantTime {

bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    // volatile keeps the compiler from turning the loop into an early-exit comparison.
    volatile std::uint8_t accumulator = 0;
    for (std::size_t i = 0; i < a.size(); ++i) accumulator = accumulator | (a[i] ^ b[i]);
    return accumulator == 0;
}

}  // namespace kx::KXTConstantTime

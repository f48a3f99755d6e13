// KXRandom::fill alone: the test programs link a scripted source in its place, which keeps the
// archive member out of their link (see testsupport/ScopedRandomDraws.cpp).
#include "crypto/KXRandom.hpp"

namespace kx::KXRandom {

void fill(std::span<std::uint8_t> out) {
    systemFill(out);
}

}  // namespace kx::KXRandom

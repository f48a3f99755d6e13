#pragma once
// KXTConstantTime: comparison of tags and commitments whose running time does not depend on
// where the inputs differ (only on their length, which is not secret).

#include <cstdint>
#include <span>

namespace kx::KXTConstantTime {

bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace kx::KXTConstantTime

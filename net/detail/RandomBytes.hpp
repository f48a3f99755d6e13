#pragma once
// Random bytes from the kernel's secure generator, for transaction and query ids.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx::net_detail {

std::vector<std::uint8_t> randomBytes(std::size_t count);

}  // namespace kx::net_detail

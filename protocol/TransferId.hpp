#pragma once
// The one rule for transfer ids that both ends of a file transfer rely on: an id names the
// transfer's data channel ("file-" + id) and the receiver's part file ("." + id + ".kxpart"),
// so it must be a short, plain file-name fragment.

#include <cstddef>
#include <string_view>

namespace kx {

inline constexpr std::size_t maxTransferIdLength = 64;

// True exactly for 1 to 64 bytes of A-Z, a-z, 0-9, "_", "-" and ".", the first not a ".".
bool isValidTransferId(std::string_view id) noexcept;

}  // namespace kx

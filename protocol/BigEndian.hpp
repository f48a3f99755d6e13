#pragma once
// Big-endian integers of the binary formats (path packets, file data frames, relay tokens,
// nonces): one reader and one writer for every width.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace kx {

// The unsigned integer in the first sizeof(U) bytes; the caller has checked the length.
template <class U>
requires std::is_unsigned_v<U>
constexpr U readBigEndian(const std::uint8_t* bytes) {
    U value = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) value = static_cast<U>((value << 8) | bytes[i]);
    return value;
}
template <class U>
requires std::is_unsigned_v<U>
constexpr U readBigEndian(std::span<const std::uint8_t> bytes) {
    return readBigEndian<U>(bytes.data());
}

// Writes `value` into the first sizeof(U) bytes of `out`.
template <class U>
requires std::is_unsigned_v<U>
constexpr void writeBigEndian(std::uint8_t* out, U value) {
    for (std::size_t i = 0; i < sizeof(U); ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(U) - 1 - i)));
}

// Appends `value` to any byte container with push_back.
template <class U, class Bytes>
requires std::is_unsigned_v<U>
void appendBigEndian(Bytes& out, U value) {
    for (std::size_t i = 0; i < sizeof(U); ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * (sizeof(U) - 1 - i))));
}

}  // namespace kx

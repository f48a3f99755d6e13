/*
 * Turns text, hex and repeated values into byte vectors and joins them, so tests can spell out
 * expected bytes.
 */
#pragma once
// Byte helpers shared by the crypto tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/HexEncoding.hpp"

namespace kx::testbytes {

inline std::vector<std::uint8_t> hex(std::string_view text) {
    return HexEncoding::decode(text);
}

// Copies the characters unchanged without adding a terminator; zero bytes within the view are
// kept.
inline std::vector<std::uint8_t> ascii(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t count) {
    return std::vector<std::uint8_t>(count, byte);
}

// Joins the parts in order with no separator or length, so callers add their own framing.
inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace kx::testbytes

#pragma once
// Byte helpers shared by the crypto tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/HexEncoding.hpp"

namespace kx::testbytes {

inline std::vector<std::uint8_t> hex(std::string_view text) {
    return HexEncoding::decode(text);
}

inline std::vector<std::uint8_t> ascii(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t count) {
    return std::vector<std::uint8_t>(count, byte);
}

}  // namespace kx::testbytes

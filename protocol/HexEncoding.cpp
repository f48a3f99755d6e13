#include "protocol/HexEncoding.hpp"

#include "protocol/KXProtocolInfo.hpp"

namespace kx {
namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string HexEncoding::encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
    return out;
}

std::vector<std::uint8_t> HexEncoding::decode(std::string_view text) {
    if (text.size() % 2 != 0) throw Error(hexencoding::OddLength{});
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) throw Error(hexencoding::InvalidCharacter{});
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

bool isLowercaseHexId(std::string_view text) {
    if (text.size() != static_cast<std::size_t>(KXProtocolInfo::idHexLength)) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace kx

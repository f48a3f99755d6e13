/*
 * Wraps OpenSSL's block Base64 functions, adding the strict input checks and the padding
 * arithmetic that they leave to the caller.
 */
#include "crypto/StandardBase64.hpp"

#include <openssl/evp.h>

namespace kx::StandardBase64 {
namespace {

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    // Rounds up to whole groups of three: 32 bytes give 4 * (34 / 3) = 44 characters. The
    // terminating NUL that EVP_EncodeBlock also writes lands on the string's own terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    // An "=" before the counted padding is rejected here, as is whitespace, which EVP_DecodeBlock
    // would trim at the ends.
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (!inAlphabet(text[i])) return std::nullopt;
    if (text.empty()) return std::vector<std::uint8_t>{};

    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    const int decoded =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size()) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "AA==" decodes to 3 bytes, and dropping 2
    // leaves the real one.
    bytes.resize(bytes.size() - padding);
    return bytes;
}

}  // namespace kx::StandardBase64

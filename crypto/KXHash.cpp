#include "crypto/KXHash.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace kx::KXHash {

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> digest(digestLength);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digestLength)
        throw std::runtime_error("SHA-256 failed");  // only on allocation failure
    return digest;
}

std::vector<std::uint8_t> hmacSHA256(std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> tag(digestLength);
    unsigned int length = 0;
    // A null key pointer with length 0 is refused by some OpenSSL builds; point at a dummy byte.
    static const std::uint8_t emptyKey = 0;
    const void* keyBytes = key.empty() ? &emptyKey : key.data();
    if (HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), data.data(), data.size(),
             tag.data(), &length) == nullptr ||
        length != digestLength)
        throw std::runtime_error("HMAC-SHA256 failed");
    return tag;
}

}  // namespace kx::KXHash

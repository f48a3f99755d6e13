/*
 * Derives key bytes in one call by fetching OpenSSL's HKDF, describing the inputs as a parameter
 * array and filling a buffer of the requested length.
 */
#include "crypto/KXHKDF.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace kx::KXHKDF {

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> inputKeyMaterial,
                                 std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> info, std::size_t length) {
    // HKDF numbers its 32-byte output blocks with a single byte starting at 1, so 255 blocks are
    // the ceiling: 8160 bytes pass, 8161 throw.
    if (length == 0 || length > 255 * 32) throw std::invalid_argument("HKDF output length");
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          &EVP_KDF_free);
    if (!kdf) throw std::runtime_error("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                  &EVP_KDF_CTX_free);
    if (!ctx) throw std::bad_alloc();

    // OpenSSL reads the octet strings without writing them; an empty one still needs a pointer.
    static std::uint8_t none = 0;
    auto octets = [](const char* key, std::span<const std::uint8_t> bytes) {
        void* p = bytes.empty() ? &none : const_cast<std::uint8_t*>(bytes.data());
        // The parameter stores the pointer, not a copy, so the caller's buffers must stay alive
        // until the derive call returns.
        return OSSL_PARAM_construct_octet_string(key, p, bytes.size());
    };
    // A writable array because the constructor takes a non-const char pointer; the size 0 passed
    // with it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial),
        octets(OSSL_KDF_PARAM_SALT, salt),
        octets(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    std::vector<std::uint8_t> out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
        throw std::runtime_error("HKDF-SHA256 failed");
    return out;
}

}  // namespace kx::KXHKDF

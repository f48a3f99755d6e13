/*
 * Seals and opens messages by driving one OpenSSL cipher context through a fixed order: setup,
 * associated data, text, finish, tag. Both directions share the setup and update helpers, which
 * trust the lengths they are given, so seal and open check them first. They report bad input
 * differently: seal throws, while open answers none for wrong lengths and failed authentication
 * alike. A failed cipher setup throws from either. No state outlives a call, so keeping nonces
 * unique per key is up to the caller.
 */
#include "crypto/ChaChaPoly.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <stdexcept>

namespace kx::ChaChaPoly {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The cipher is chosen first, then the nonce length, and only then are key and nonce loaded, since
// OpenSSL needs the length before it reads the nonce. The final -1 keeps the direction set by the
// first call.
CipherContext start(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                    bool encrypt) {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) throw std::bad_alloc();
    if (EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, int(nonceLength), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), -1) != 1)
        throw std::runtime_error("ChaCha20-Poly1305 setup failed");
    return ctx;
}

// OpenSSL takes lengths as int, so a larger size would be cut by the casts in update.
bool fitsInt(std::size_t n) {
    return n <= static_cast<std::size_t>(INT_MAX);
}

// Feeds the associated data and the text; answers false on an OpenSSL failure.
bool update(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> in, std::uint8_t* out) {
    int written = 0;
    // A null output marks the bytes as associated data, which must go in before any text. Empty
    // spans are skipped, as their pointer may be null.
    if (!aad.empty() &&
        EVP_CipherUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1)
        return false;
    if (!in.empty() &&
        EVP_CipherUpdate(ctx, out, &written, in.data(), static_cast<int>(in.size())) != 1)
        return false;
    return in.empty() || written == static_cast<int>(in.size());
}

}  // namespace

std::vector<std::uint8_t> seal(std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> plaintext,
                               std::span<const std::uint8_t> aad) {
    if (key.size() != keyLength || nonce.size() != nonceLength)
        throw std::invalid_argument("ChaCha20-Poly1305 key or nonce length");
    if (!fitsInt(plaintext.size()) || !fitsInt(aad.size()))
        throw std::invalid_argument("ChaCha20-Poly1305 input too long");
    auto ctx = start(key, nonce, true);
    // Ten bytes of plaintext give 26: ciphertext in 0-9, tag in 10-25. The tag can be fetched only
    // after the final call.
    std::vector<std::uint8_t> out(plaintext.size() + tagLength);
    int finalLength = 0;
    if (!update(ctx.get(), aad, plaintext, out.data()) ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + plaintext.size(), &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, int(tagLength),
                            out.data() + plaintext.size()) != 1)
        throw std::runtime_error("ChaCha20-Poly1305 encryption failed");
    return out;
}

std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> sealed,
                                              std::span<const std::uint8_t> aad) {
    if (key.size() != keyLength || nonce.size() != nonceLength || sealed.size() < tagLength ||
        !fitsInt(sealed.size()) || !fitsInt(aad.size()))
        return std::nullopt;
    // The size check above keeps this subtraction from wrapping; an input of exactly 16 bytes is a
    // tag over empty text.
    const auto ciphertext = sealed.first(sealed.size() - tagLength);
    std::uint8_t tag[tagLength];
    std::copy(sealed.end() - tagLength, sealed.end(), tag);

    auto ctx = start(key, nonce, false);
    std::vector<std::uint8_t> plaintext(ciphertext.size());
    int finalLength = 0;
    // The final call compares the tags, so the expected one has to be set before it.
    const bool authentic =
        update(ctx.get(), aad, ciphertext, plaintext.data()) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, int(tagLength), tag) == 1 &&
        EVP_CipherFinal_ex(ctx.get(), plaintext.data() + plaintext.size(), &finalLength) == 1;
    if (!authentic) {
        // Decryption has already written text here before the tag is checked, so a rejected result
        // is wiped before its memory is freed.
        if (!plaintext.empty()) OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    return plaintext;
}

}  // namespace kx::ChaChaPoly

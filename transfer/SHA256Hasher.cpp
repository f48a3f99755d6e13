/*
 * Wraps an OpenSSL digest context as a restartable SHA-256: construction starts a hash, updates
 * feed it, and finalizing yields the digest and starts the next one.
 */
#include "transfer/SHA256Hasher.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "protocol/HexEncoding.hpp"

namespace kx {

struct SHA256Hasher::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
    void start() {
        if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is unavailable");
    }
};

SHA256Hasher::SHA256Hasher() : context_(std::make_unique<Context>()) {
    context_->start();
}
// A moved-from hasher holds no context: it may only be destroyed or assigned to.
SHA256Hasher::SHA256Hasher(SHA256Hasher&&) noexcept = default;
SHA256Hasher& SHA256Hasher::operator=(SHA256Hasher&&) noexcept = default;
SHA256Hasher::~SHA256Hasher() = default;

void SHA256Hasher::update(std::span<const std::uint8_t> bytes) {
    // An empty span may carry a null pointer, so it never reaches OpenSSL.
    if (!bytes.empty() && EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

SHA256Hasher::Digest SHA256Hasher::finalize() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 final failed");
    // Finalizing ends the OpenSSL state; without this restart the next update would have no
    // running hash to feed.
    context_->start();
    return digest;
}

std::string SHA256Hasher::finalizeHex() {
    const Digest digest = finalize();
    return HexEncoding::encode(digest);
}

}  // namespace kx

/*
 * Holds an X25519 private key in OpenSSL and turns a peer's public key into session keys.
 * Construction parses the private bytes and caches the matching public key, so reading it never
 * goes back to OpenSSL. Each agreement builds its own peer key and context and only reads the
 * stored key, which copies of the object share. Session-key derivation feeds the agreed secret
 * straight into SessionHandshakeCrypto.
 */
#include "crypto/EphemeralKeyPair.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "crypto/KXCryptoError.hpp"
#include "crypto/KXRandom.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"
#include "crypto/Wiped.hpp"
#include "protocol/Base64URL.hpp"

namespace kx {

// Owns the OpenSSL key. Freeing a null pointer does nothing, so a Key whose parse failed can still
// be destroyed normally.
struct EphemeralKeyPair::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

using OwnedKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

[[noreturn]] void wrongPublicKeyLength(std::size_t actual) {
    throw KXCryptoError(cryptoerror::InvalidPublicKeyLength{
        static_cast<int>(EphemeralKeyPair::keyLength), static_cast<int>(actual)});
}

}  // namespace

// The Wiped temporary lives until the delegated constructor returns, so the span stays valid while
// the key is parsed.
EphemeralKeyPair::EphemeralKeyPair() : EphemeralKeyPair(Wiped(KXRandom::bytes(keyLength)).value) {}

EphemeralKeyPair::EphemeralKeyPair(std::span<const std::uint8_t> rawRepresentation) {
    if (rawRepresentation.size() != keyLength)
        throw KXCryptoError(cryptoerror::InvalidPrivateKey{});
    auto key = std::make_shared<Key>();
    key->pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, rawRepresentation.data(),
                                             rawRepresentation.size());
    if (!key->pkey) throw KXCryptoError(cryptoerror::InvalidPrivateKey{});
    publicKey_.resize(keyLength);
    // Goes in as the buffer's capacity and comes back as the bytes written, which is why it is
    // compared with keyLength afterwards.
    std::size_t length = publicKey_.size();
    if (EVP_PKEY_get_raw_public_key(key->pkey, publicKey_.data(), &length) != 1 ||
        length != keyLength)
        throw KXCryptoError(cryptoerror::InvalidPrivateKey{});
    // Set last and as a pointer to const: copies share the key, and the last one frees it.
    key_ = std::move(key);
}

std::string EphemeralKeyPair::publicKeyBase64URL() const {
    return Base64URL::encode(publicKey_);
}

std::vector<std::uint8_t> EphemeralKeyPair::sharedSecret(
    std::span<const std::uint8_t> peerPublicKeyBytes) const {
    if (peerPublicKeyBytes.size() != keyLength) wrongPublicKeyLength(peerPublicKeyBytes.size());
    OwnedKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKeyBytes.data(),
                                              peerPublicKeyBytes.size()),
                  &EVP_PKEY_free);
    if (!peer) wrongPublicKeyLength(peerPublicKeyBytes.size());
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key_->pkey, nullptr), &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        throw std::runtime_error("X25519 setup failed");
    std::vector<std::uint8_t> secret(keyLength);
    std::size_t length = secret.size();
    // OpenSSL refuses a derivation whose result is all zeros (a low-order peer point).
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != keyLength)
        throw KeyAgreementError(keyagreement::SharedSecretRejected{});
    return secret;
}

SessionKeys EphemeralKeyPair::deriveSessionKeys(std::span<const std::uint8_t> peerPublicKeyBytes,
                                                std::string_view sessionId,
                                                std::string_view viewerId, std::string_view hostId,
                                                std::span<const std::uint8_t> ePubV,
                                                std::span<const std::uint8_t> ePubH,
                                                const SessionGrants& grants) const {
    // Kept in a named local because the derivation reads it through a span; it is destroyed once
    // the keys are built or the derivation throws.
    const Wiped secret(sharedSecret(peerPublicKeyBytes));
    return SessionHandshakeCrypto::deriveSessionKeys(secret.value, sessionId, viewerId, hostId,
                                                     ePubV, ePubH, grants);
}

}  // namespace kx

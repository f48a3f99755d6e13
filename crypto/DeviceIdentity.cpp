/*
 * Holds a P-256 identity key, signs with it and checks signatures of others. Private scalars,
 * loaded or freshly generated, pass through one constructor, which derives the public point,
 * builds the OpenSSL key and computes the device id. Public keys from outside pass through one
 * parser, which id derivation, validation and verification share, so they accept the same keys.
 * Signatures travel as raw r followed by s, 32 bytes each, and are converted to and from the DER
 * form that OpenSSL works with.
 */
#include "crypto/DeviceIdentity.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "crypto/KXCryptoError.hpp"
#include "crypto/KXHash.hpp"
#include "crypto/KXRandom.hpp"
#include "crypto/Wiped.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/HexEncoding.hpp"

namespace kx {

// Sole owner of the OpenSSL key once the constructor has released it into here. Freeing a null key
// does nothing, so an instance that was not filled yet can be destroyed.
struct DeviceIdentity::KeyImpl {
    EVP_PKEY* key = nullptr;
    ~KeyImpl() { EVP_PKEY_free(key); }
};

namespace {

// One deleter for the OpenSSL types used here, picked by overload. Big numbers are cleared before
// they are freed because some hold the private scalar. The byte overload is for buffers that
// OpenSSL itself allocates.
struct Free {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

constexpr std::size_t scalarLength = 32;
// OpenSSL's name for P-256; it must denote the same curve as the numeric id in p256().
constexpr char curveName[] = "prime256v1";

[[noreturn]] void throwError(const KXCryptoError& error) {
    throw error;
}
[[noreturn]] void invalidPrivateKey() {
    throwError(cryptoerror::InvalidPrivateKey{});
}
[[noreturn]] void invalidPublicKeyFormat() {
    throwError(cryptoerror::InvalidPublicKeyFormat{});
}

// Created once, on first use, and kept for the life of the process. The order is borrowed from
// this group, so it must not be freed by callers.
const EC_GROUP* p256() {
    static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    return group;
}

// The curve order n.
const BIGNUM* order() {
    return EC_GROUP_get0_order(p256());
}

Owned<BIGNUM> bignum(std::span<const std::uint8_t> bigEndian) {
    Owned<BIGNUM> n(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
    if (!n) throw std::bad_alloc();
    return n;
}

// Accepts 1 to n - 1. The same range applies to private scalars and to both halves of a signature.
bool isScalarInRange(const BIGNUM* n) {
    return !BN_is_zero(n) && BN_cmp(n, order()) < 0;
}

// d * G in X9.63 uncompressed form.
std::vector<std::uint8_t> publicPointOf(const BIGNUM* d, bool* yIsLarge = nullptr) {
    Owned<BN_CTX> ctx(BN_CTX_new());
    Owned<EC_POINT> point(EC_POINT_new(p256()));
    if (!ctx || !point || EC_POINT_mul(p256(), point.get(), d, nullptr, nullptr, ctx.get()) != 1)
        invalidPrivateKey();
    // 65 bytes: 0x04, then x and y with 32 bytes each.
    std::vector<std::uint8_t> encoded(DeviceIdentity::publicKeyLength);
    if (EC_POINT_point2oct(p256(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(),
                           encoded.size(), ctx.get()) != encoded.size())
        invalidPrivateKey();
    // Asked for only when generating a key. As a small example, with p = 23 and y = 15 the negated
    // y is 8, so y counts as large; with y = 8 it does not.
    if (yIsLarge) {
        // Compact-representable keys have y <= p - y.
        Owned<BIGNUM> p(BN_new()), y(BN_new()), negY(BN_new());
        if (!p || !y || !negY ||
            EC_GROUP_get_curve(p256(), p.get(), nullptr, nullptr, ctx.get()) != 1 ||
            EC_POINT_get_affine_coordinates(p256(), point.get(), nullptr, y.get(), ctx.get()) !=
                1 ||
            BN_sub(negY.get(), p.get(), y.get()) != 1)
            invalidPrivateKey();
        *yIsLarge = BN_cmp(y.get(), negY.get()) > 0;
    }
    return encoded;
}

// Answers null instead of throwing, so that each caller can raise the error that fits a public or
// a private key.
Owned<EVP_PKEY> pkeyFromParams(OSSL_PARAM_BLD* builder, int selection) {
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
        return nullptr;
    return Owned<EVP_PKEY>(key);
}

// Runs the public-key checks in their fixed order and answers the parsed key.
Owned<EVP_PKEY> parsePublicKey(std::span<const std::uint8_t> x963) {
    // Comes first so that the read of the leading byte below is within bounds; an empty input is
    // reported as length 0.
    if (x963.size() != DeviceIdentity::publicKeyLength)
        throwError(cryptoerror::InvalidPublicKeyLength{
            static_cast<int>(DeviceIdentity::publicKeyLength), static_cast<int>(x963.size())});
    // Only the uncompressed form passes. The hybrid forms, with 0x06 or 0x07, are also 65 bytes
    // long, so the length alone would not stop them.
    if (x963[0] != 0x04) invalidPublicKeyFormat();

    Owned<BN_CTX> ctx(BN_CTX_new());
    Owned<EC_POINT> point(EC_POINT_new(p256()));
    // The key is parsed as a curve point before an OpenSSL key is built from it, so coordinates
    // that do not satisfy the curve equation are refused here.
    if (!ctx || !point ||
        EC_POINT_oct2point(p256(), point.get(), x963.data(), x963.size(), ctx.get()) != 1 ||
        EC_POINT_is_on_curve(p256(), point.get(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(p256(), point.get()))
        invalidPublicKeyFormat();

    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) !=
            1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.data(),
                                         x963.size()) != 1)
        invalidPublicKeyFormat();
    auto key = pkeyFromParams(builder.get(), EVP_PKEY_PUBLIC_KEY);
    if (!key) invalidPublicKeyFormat();
    return key;
}

// A fresh 32-byte scalar in [1, n) from the system generator, negated when needed so that the
// public key is compact-representable.
Wiped<std::vector<std::uint8_t>> generateRawPrivateKey() {
    for (;;) {
        Wiped candidate(KXRandom::bytes(scalarLength));
        auto d = bignum(candidate.value);
        // Draws again instead of reducing modulo n, which would make some scalars slightly
        // likelier than others.
        if (!isScalarInRange(d.get())) continue;
        bool yIsLarge = false;
        publicPointOf(d.get(), &yIsLarge);
        // Replacing d by n - d negates the public point: x stays, and y becomes p - y, the smaller
        // of the two.
        if (yIsLarge && BN_sub(d.get(), order(), d.get()) != 1) invalidPrivateKey();
        // Pads with leading zeros, so a scalar that would fit in 31 bytes is still stored as 32,
        // the length the constructor insists on.
        if (BN_bn2binpad(d.get(), candidate.value.data(), scalarLength) != scalarLength)
            invalidPrivateKey();
        return candidate;
    }
}

}  // namespace

DeviceIdentity::DeviceIdentity(std::span<const std::uint8_t> softwarePrivateKeyRaw) {
    if (softwarePrivateKeyRaw.size() != scalarLength) invalidPrivateKey();
    auto d = bignum(softwarePrivateKeyRaw);
    if (!isScalarInRange(d.get())) invalidPrivateKey();
    // The public half is computed from the scalar, not taken from outside, so the two halves given
    // to OpenSSL below belong together.
    std::vector<std::uint8_t> publicKey = publicPointOf(d.get());

    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) !=
            1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(),
                                         publicKey.size()) != 1)
        invalidPrivateKey();
    auto key = pkeyFromParams(builder.get(), EVP_PKEY_KEYPAIR);
    if (!key) invalidPrivateKey();

    // Allocated before the key is released, so if the allocation throws, the key still has an
    // owner that frees it.
    auto impl = std::make_shared<KeyImpl>();
    impl->key = key.release();
    impl_ = std::move(impl);
    backend_ = DeviceKeyBackend::software;
    // The id is derived while publicKey still holds its bytes; the next line moves them away.
    deviceId_ = deriveDeviceId(publicKey);
    publicKeyX963_ = std::move(publicKey);
}

DeviceIdentity DeviceIdentity::generateSoftware() {
    auto raw = generateRawPrivateKey();
    return DeviceIdentity(raw.value);
}

DeviceIdentity DeviceIdentity::loadOrCreate(DeviceKeyStorage& storage, std::string_view account,
                                            DeviceKeyPreference /*preference*/) {
    // An existing record is restored or refused, not replaced: an unusable one throws instead of
    // quietly giving the device a new identity.
    if (auto record = storage.load(account)) {
        Wiped keyData(std::move(record->keyData));
        // No hardware key store here, so a hardware-held record cannot be restored.
        if (record->backend != DeviceKeyBackend::software) invalidPrivateKey();
        return DeviceIdentity(keyData.value);
    }
    // Without a hardware key store both preferences create a software key.
    // The record holds the only copy of the new key and overwrites it when it goes.
    const StoredDeviceKeyRecord record{DeviceKeyBackend::software,
                                       std::move(generateRawPrivateKey().value)};
    // Built before saving, so a key the constructor refuses is not stored. If saving throws, the
    // caller gets no identity that would be lost at the next start.
    DeviceIdentity identity(record.keyData);
    storage.save(record, account);
    return identity;
}

// ECDSA over the SHA-256 of the data. The first signing call, with no buffer, only asks for the
// largest DER size; the second signs and sets derLength to the bytes really used, which may be
// fewer.
std::vector<std::uint8_t> DeviceIdentity::sign(std::span<const std::uint8_t> data) const {
    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    std::size_t derLength = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &derLength, data.data(), data.size()) != 1)
        invalidPrivateKey();
    std::vector<std::uint8_t> der(derLength);
    if (EVP_DigestSign(ctx.get(), der.data(), &derLength, data.data(), data.size()) != 1)
        invalidPrivateKey();

    const unsigned char* cursor = der.data();
    Owned<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength)));
    if (!sig) invalidPrivateKey();
    std::vector<std::uint8_t> raw(signatureLength);
    // DER drops leading zeros, so r and s vary in length there. Padding each to 32 bytes puts s at
    // offset 32 whatever the values.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), scalarLength) != scalarLength ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + scalarLength, scalarLength) !=
            scalarLength)
        invalidPrivateKey();
    return raw;
}

std::string DeviceIdentity::publicKeyBase64URL() const {
    return Base64URL::encode(publicKeyX963_);
}

void DeviceIdentity::validatePublicKeyX963(std::span<const std::uint8_t> publicKeyX963) {
    // Run only for its checks: it throws on a bad key, and the parsed result is discarded.
    parsePublicKey(publicKeyX963);
}

std::string DeviceIdentity::deriveDeviceId(std::span<const std::uint8_t> publicKeyX963) {
    // Refuses an invalid key before hashing, so an id is given only to a usable key. The hash
    // covers all 65 bytes, the leading 0x04 included, and its first 16 bytes become 32 hex digits.
    parsePublicKey(publicKeyX963);
    const auto digest = KXHash::sha256(publicKeyX963);
    return HexEncoding::encode(std::span(digest).first(16));
}

bool DeviceIdentity::verify(std::span<const std::uint8_t> signature,
                            std::span<const std::uint8_t> data,
                            std::span<const std::uint8_t> publicKeyX963) {
    // Also makes the split into r and s below stay within bounds.
    if (signature.size() != signatureLength) return false;
    Owned<EVP_PKEY> key;
    try {
        key = parsePublicKey(publicKeyX963);
    } catch (const KXCryptoError&) {
        // A malformed key counts as a failed verification, whereas validatePublicKeyX963 lets the
        // same error through to its caller.
        return false;
    }
    auto r = bignum(signature.first(scalarLength));
    auto s = bignum(signature.subspan(scalarLength));
    if (!isScalarInRange(r.get()) || !isScalarInRange(s.get())) return false;

    Owned<ECDSA_SIG> sig(ECDSA_SIG_new());
    // On success the signature object takes over both numbers, so the owners must let go
    // afterwards or they would be freed twice. On failure ownership stays here and they are freed
    // as usual.
    if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
    r.release();  // owned by sig now
    s.release();
    // With a null pointer OpenSSL allocates the DER buffer itself, so it is wrapped in an owner
    // once the length shows success.
    unsigned char* derBytes = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig.get(), &derBytes);
    if (derLength <= 0) return false;
    Owned<unsigned char> der(derBytes);

    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    // Only 1 means a valid signature; a mismatch gives 0 and an error may be negative, so the
    // result is compared with 1 and not used as a truth value.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), der.get(), static_cast<std::size_t>(derLength), data.data(),
                            data.size()) == 1;
}

}  // namespace kx

/*
 * Checks the P-256 device identity: how the public key and device id follow from the private key,
 * how signatures are made and verified, and how an identity is loaded from storage or created
 * there. Published vectors pin the byte formats, and generated keys cover the rest. Bad input is
 * met in two ways: verify answers false, while building an identity or validating a public key
 * throws a KXCryptoError. The loadOrCreate tests pass in their own storage, so they can see what
 * was saved and what survives a failure.
 */
#include "crypto/DeviceIdentity.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "crypto/InMemoryDeviceKeyStorage.hpp"
#include "crypto/KXCryptoError.hpp"
#include "crypto/KXHash.hpp"
#include "crypto/tests/TestBytes.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/HexEncoding.hpp"
#include "testsupport/ScopedRandomDraws.hpp"

namespace kx {
namespace {

using testbytes::ascii;
using testbytes::concat;
using testbytes::hex;

using Bytes = std::vector<std::uint8_t>;

// RFC 6979 appendix A.2.5 (P-256): private key, public key and the SHA-256 signature of
// "sample".
const Bytes rfcPrivate = hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
// Uncompressed X9.63 form, 65 bytes: the prefix 0x04, then x and y with 32 bytes each.
const Bytes rfcPublic =
    hex("04"
        "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
        "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
// Raw form, 64 bytes: r, then s, each 32 bytes big-endian, without DER framing.
const Bytes rfcSignature =
    hex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
        "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
// The order n of the P-256 group. Private scalars, r and s must all lie from 1 to n - 1.
const Bytes curveOrder = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

// A small private key as 32 big-endian bytes: scalar(1) is 31 zero bytes and a 1, and its public
// key is the generator point itself.
Bytes scalar(std::uint8_t lastByte) {
    Bytes out(32, 0);
    out.back() = lastByte;
    return out;
}

// Hands back a copy of the error so that callers can compare it with ==. If nothing is thrown, the
// test is marked as failed and the returned error is one that no test here expects. Other
// exception types escape.
KXCryptoError captureError(auto&& operation) {
    try {
        operation();
    } catch (const KXCryptoError& error) {
        return error;
    }
    ADD_FAILURE() << "no KXCryptoError";
    return KXCryptoError(cryptoerror::RandomGenerationFailed{});
}

TEST(DeviceIdentity, SoftwareKeyGivesX963PublicKeyAndDerivedDeviceId) {
    const DeviceIdentity identity(rfcPrivate);
    EXPECT_EQ(identity.backend(), DeviceKeyBackend::software);
    EXPECT_EQ(identity.publicKeyX963(), rfcPublic);
    const Bytes digest = KXHash::sha256(rfcPublic);
    // The id is the first 16 of the 32 digest bytes, written as 32 hex digits.
    EXPECT_EQ(identity.deviceId(), HexEncoding::encode(Bytes(digest.begin(), digest.begin() + 16)));
    EXPECT_EQ(DeviceIdentity::deriveDeviceId(rfcPublic), identity.deviceId());
    EXPECT_TRUE(isLowercaseHexId(identity.deviceId()));
    EXPECT_EQ(Base64URL::decode(identity.publicKeyBase64URL()), rfcPublic);
}

TEST(DeviceIdentity, VerifiesAPublishedRawSignature) {
    EXPECT_TRUE(DeviceIdentity::verify(rfcSignature, ascii("sample"), rfcPublic));
    EXPECT_FALSE(DeviceIdentity::verify(rfcSignature, ascii("samplf"), rfcPublic));
}

TEST(DeviceIdentity, SignsRawSignaturesThatOnlyItsOwnKeyVerifies) {
    const DeviceIdentity identity = DeviceIdentity::generateSoftware();
    const DeviceIdentity other = DeviceIdentity::generateSoftware();
    const Bytes data = ascii("login record");
    const Bytes signature = identity.sign(data);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(DeviceIdentity::verify(signature, data, identity.publicKeyX963()));
    EXPECT_FALSE(DeviceIdentity::verify(signature, data, other.publicKeyX963()));
    EXPECT_FALSE(DeviceIdentity::verify(other.sign(data), data, identity.publicKeyX963()));

    Bytes flipped = signature;
    flipped[10] ^= 0x01;
    EXPECT_FALSE(DeviceIdentity::verify(flipped, data, identity.publicKeyX963()));
    const DeviceIdentity copy = identity;  // copies share the key
    EXPECT_TRUE(DeviceIdentity::verify(copy.sign(data), data, identity.publicKeyX963()));
}

TEST(DeviceIdentity, VerifyAnswersFalseForMalformedInputs) {
    const Bytes data = ascii("sample");
    // For a given x only y and p - y are on the curve, so changing the lowest bit of this y moves
    // the point off it.
    Bytes offCurve = rfcPublic;
    offCurve.back() ^= 0x01;
    Bytes compressedPrefix = rfcPublic;
    // The length stays at 65, so the prefix is the only thing wrong with this key.
    compressedPrefix[0] = 0x02;
    const Bytes zero(32, 0);
    const Bytes r(rfcSignature.begin(), rfcSignature.begin() + 32);
    const Bytes s(rfcSignature.begin() + 32, rfcSignature.end());
    struct Case {
        const char* name;
        Bytes signature;
        Bytes publicKey;
    };
    // Each row spoils either the signature or the key and keeps the other valid. The DER row is a
    // well-formed encoding of r = 1 and s = 1, but only the raw 64-byte form is accepted.
    const Case cases[] = {
        {"63-byte signature", Bytes(rfcSignature.begin(), rfcSignature.end() - 1), rfcPublic},
        {"65-byte signature", concat({rfcSignature, Bytes{0}}), rfcPublic},
        {"DER signature", hex("3006020101020101"), rfcPublic},
        {"r zero", concat({zero, s}), rfcPublic},
        {"s zero", concat({r, zero}), rfcPublic},
        {"r equal to the order", concat({curveOrder, s}), rfcPublic},
        {"s equal to the order", concat({r, curveOrder}), rfcPublic},
        {"64-byte public key", rfcSignature, Bytes(rfcPublic.begin() + 1, rfcPublic.end())},
        {"compressed prefix", rfcSignature, compressedPrefix},
        {"point off the curve", rfcSignature, offCurve},
        {"empty public key", rfcSignature, {}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(DeviceIdentity::verify(c.signature, data, c.publicKey)) << c.name;
}

TEST(DeviceIdentity, PublicKeyChecksRunInOrder) {
    Bytes compressedPrefix = rfcPublic;
    compressedPrefix[0] = 0x02;
    Bytes offCurve = rfcPublic;
    offCurve[40] ^= 0x40;
    // The point (0, 0) has the right length and prefix but does not satisfy the curve equation,
    // whose constant term is not zero.
    Bytes zeros(65, 0);
    zeros[0] = 0x04;
    struct Case {
        const char* name;
        Bytes key;
        KXCryptoError expected;
    };
    // The length is judged first and the error carries the expected and the actual size. A 33-byte
    // key starting with 0x02 therefore fails as {65, 33}, not for its prefix.
    const Case cases[] = {
        {"64 bytes", Bytes(64, 0x04), cryptoerror::InvalidPublicKeyLength{65, 64}},
        {"33-byte compressed key", Bytes(33, 0x02), cryptoerror::InvalidPublicKeyLength{65, 33}},
        {"empty", {}, cryptoerror::InvalidPublicKeyLength{65, 0}},
        {"prefix 0x02", compressedPrefix, cryptoerror::InvalidPublicKeyFormat{}},
        {"off the curve", offCurve, cryptoerror::InvalidPublicKeyFormat{}},
        {"all-zero point", zeros, cryptoerror::InvalidPublicKeyFormat{}},
    };
    for (const auto& c : cases) {
        // Deriving an id applies the same checks as validating, so a malformed key never gets a
        // device id.
        EXPECT_EQ(captureError([&] { DeviceIdentity::deriveDeviceId(c.key); }), c.expected)
            << c.name;
        EXPECT_EQ(captureError([&] { DeviceIdentity::validatePublicKeyX963(c.key); }), c.expected)
            << c.name;
    }
    DeviceIdentity::validatePublicKeyX963(rfcPublic);
}

TEST(DeviceIdentity, RawPrivateKeyMustBeAScalarBelowTheOrder) {
    Bytes orderMinusOne = curveOrder;
    // The order ends in 0x51, so taking 1 from the last byte needs no borrow. The result is the
    // largest valid scalar.
    orderMinusOne.back() -= 1;
    const Bytes invalid[] = {Bytes(31, 0x11), Bytes(33, 0x11), Bytes(32, 0),
                             curveOrder,      Bytes(32, 0xff), {}};
    for (const auto& raw : invalid)
        EXPECT_EQ(captureError([&] { (void)DeviceIdentity(raw); }),
                  KXCryptoError(cryptoerror::InvalidPrivateKey{}))
            << raw.size() << " bytes";
    EXPECT_EQ(DeviceIdentity(orderMinusOne).publicKeyX963().size(), 65u);
}

// A new key is drawn from KXRandom until it is a valid scalar and is negated when its public
// point has the larger y, so that it is compact-representable.
TEST(DeviceIdentity, GeneratedKeysComeFromTheRandomSourceInCompactForm) {
    Bytes orderMinusOne = curveOrder;
    orderMinusOne.back() -= 1;  // (n - 1) G = -G, whose y is the larger one
    const Bytes generatorKey = DeviceIdentity(scalar(1)).publicKeyX963();

    testing::ScopedRandomDraws draws;
    draws.queueBytes(Bytes(32, 0));  // zero: drawn again
    draws.queueBytes(orderMinusOne);
    draws.queueBytes(scalar(1));
    // The first call uses two draws: zero is rejected, then n - 1 gives -G and is negated to 1,
    // whose point is G. The second call draws 1, which is already compact and is kept.
    EXPECT_EQ(DeviceIdentity::generateSoftware().publicKeyX963(), generatorKey);
    EXPECT_EQ(DeviceIdentity::generateSoftware().publicKeyX963(), generatorKey);
    // Each draw was used exactly once: the rejected one was not skipped and no further bytes were
    // taken.
    EXPECT_EQ(draws.remaining(), 0u);
}

TEST(DeviceIdentity, SigningFromManyThreadsAtOnce) {
    const DeviceIdentity identity = DeviceIdentity::generateSoftware();
    std::vector<std::thread> threads;
    std::atomic<int> verified{0};
    for (int t = 0; t < 4; ++t) {
        // The identity and the counter are shared by reference, but t is captured by value because
        // the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const Bytes data{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)};
                if (DeviceIdentity::verify(identity.sign(data), data, identity.publicKeyX963()))
                    ++verified;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads with 25 signatures each. One failed verification would leave the count below
    // 100.
    EXPECT_EQ(verified.load(), 100);
}

// --- loadOrCreate ---

struct StorageFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Counts calls and fails on request.
class ScriptedStorage final : public DeviceKeyStorage {
  public:
    std::optional<StoredDeviceKeyRecord> record;
    bool failLoad = false;
    bool failSave = false;
    int loads = 0;
    int saves = 0;

    std::optional<StoredDeviceKeyRecord> load(std::string_view) override {
        ++loads;
        if (failLoad) throw StorageFailure("load");
        return record;
    }
    // The call is counted before the failure is thrown, and the record is assigned only after it,
    // so a failed save shows in saves but leaves record as it was.
    void save(const StoredDeviceKeyRecord& r, std::string_view) override {
        ++saves;
        if (failSave) throw StorageFailure("save");
        record = r;
    }
    void remove(std::string_view) override { record.reset(); }
};

TEST(DeviceIdentityLoadOrCreate, CreatesOneSoftwareRecordAndReloadsTheSameIdentity) {
    // Both preferences must end in a software key here, with a 32-byte private scalar in the
    // record.
    for (auto preference : {DeviceKeyPreference::softwareOnly, DeviceKeyPreference::automatic}) {
        InMemoryDeviceKeyStorage storage;
        const auto created = DeviceIdentity::loadOrCreate(storage, "mac-host-v1", preference);
        EXPECT_EQ(created.backend(), DeviceKeyBackend::software);
        const auto record = storage.load("mac-host-v1");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->backend, DeviceKeyBackend::software);
        EXPECT_EQ(record->keyData.size(), 32u);

        const auto reloaded = DeviceIdentity::loadOrCreate(storage, "mac-host-v1", preference);
        EXPECT_EQ(reloaded.publicKeyX963(), created.publicKeyX963());
        EXPECT_EQ(reloaded.deviceId(), created.deviceId());
        EXPECT_EQ(storage.load("mac-host-v1"), record) << "reload must not rewrite the record";
        // Another account name in the same storage gets an identity of its own.
        EXPECT_NE(DeviceIdentity::loadOrCreate(storage, "host-viewer-v1", preference).deviceId(),
                  created.deviceId());
    }
}

TEST(DeviceIdentityLoadOrCreate, StorageFailuresPassThroughUnchanged) {
    ScriptedStorage failingLoad;
    failingLoad.failLoad = true;
    EXPECT_THROW(DeviceIdentity::loadOrCreate(failingLoad, "a", DeviceKeyPreference::automatic),
                 StorageFailure);
    // The device id derives from the key, so a new key made after a passing read error would turn
    // this device into a stranger to its peers.
    EXPECT_EQ(failingLoad.saves, 0) << "a failed load must not create an identity";

    ScriptedStorage failingSave;
    failingSave.failSave = true;
    EXPECT_THROW(DeviceIdentity::loadOrCreate(failingSave, "a", DeviceKeyPreference::automatic),
                 StorageFailure);
    // The save was tried once and its error reached the caller, so no identity is returned that
    // storage does not hold.
    EXPECT_EQ(failingSave.saves, 1);
    EXPECT_FALSE(failingSave.record);
}

TEST(DeviceIdentityLoadOrCreate, RecordsThatFormNoKeyFailAndStayInPlace) {
    // Wrong length, a scalar outside the range, and a record for another backend. All three give
    // InvalidPrivateKey; none counts as a missing record.
    const StoredDeviceKeyRecord unusable[] = {
        {DeviceKeyBackend::software, Bytes(31, 0x42)},
        {DeviceKeyBackend::software, curveOrder},
        {DeviceKeyBackend::secureEnclave, Bytes(200, 0x42)},
    };
    for (const auto& stored : unusable) {
        for (auto preference :
             {DeviceKeyPreference::softwareOnly, DeviceKeyPreference::automatic}) {
            ScriptedStorage storage;
            storage.record = stored;
            EXPECT_EQ(captureError([&] { DeviceIdentity::loadOrCreate(storage, "a", preference); }),
                      KXCryptoError(cryptoerror::InvalidPrivateKey{}));
            // Saving a replacement here would destroy the stored key data, so the record must be
            // left untouched.
            EXPECT_EQ(storage.saves, 0);
            EXPECT_EQ(storage.record, stored);
        }
    }
    // The counterpart: a usable record gives exactly the identity its private key determines.
    ScriptedStorage storage;
    storage.record = StoredDeviceKeyRecord{DeviceKeyBackend::software, rfcPrivate};
    EXPECT_EQ(
        DeviceIdentity::loadOrCreate(storage, "a", DeviceKeyPreference::automatic).publicKeyX963(),
        rfcPublic);
}

}  // namespace
}  // namespace kx

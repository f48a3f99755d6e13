#pragma once
// DeviceIdentity: a device's lasting P-256 ECDSA signing identity. The public key is always the
// 65-byte X9.63 uncompressed form, the device id the lower-case hex of the first 16 bytes of
// its SHA-256, and every signature the raw 64-byte r || s form.
//
// This platform has no hardware key store: isSecureEnclaveAvailable() answers false, new keys
// are software keys under either preference, and a stored secureEnclave record cannot be
// restored (invalidPrivateKey).
//
// An identity is immutable; copies share one key and may sign from any thread at once.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/DeviceKeyStorage.hpp"

namespace kx {

class DeviceIdentity {
  public:
    static constexpr std::size_t publicKeyLength = 65;
    static constexpr std::size_t signatureLength = 64;
    static constexpr std::size_t privateKeyLength = 32;

    // Restores the identity stored for `account`, or creates, saves and answers a new one.
    // A failing load ends with that failure before anything is created; a new key whose save
    // fails is discarded and the save's failure thrown.
    static DeviceIdentity loadOrCreate(DeviceKeyStorage& storage, std::string_view account,
                                       DeviceKeyPreference preference);

    // A software identity from a 32-byte raw private scalar; anything else is invalidPrivateKey.
    explicit DeviceIdentity(std::span<const std::uint8_t> softwarePrivateKeyRaw);

    // A fresh software key, stored nowhere.
    static DeviceIdentity generateSoftware();

    static bool isSecureEnclaveAvailable() { return false; }

    // ECDSA P-256 with SHA-256 over `data`, as raw r || s (each 32 bytes big-endian).
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> data) const;

    DeviceKeyBackend backend() const { return backend_; }
    const std::vector<std::uint8_t>& publicKeyX963() const { return publicKeyX963_; }
    const std::string& deviceId() const { return deviceId_; }
    std::string publicKeyBase64URL() const;

    // Checks, in order: 65 bytes (invalidPublicKeyLength), a leading 0x04 and a point on the
    // curve (invalidPublicKeyFormat).
    static void validatePublicKeyX963(std::span<const std::uint8_t> publicKeyX963);
    // The device id of a key that passes validatePublicKeyX963 (whose errors pass through).
    static std::string deriveDeviceId(std::span<const std::uint8_t> publicKeyX963);
    // False for a signature that is not 64 bytes or not a valid r || s, for a key that fails
    // validation, and for a signature that does not verify; never throws.
    static bool verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data,
                       std::span<const std::uint8_t> publicKeyX963);

    struct KeyImpl;

  private:
    std::shared_ptr<const KeyImpl> impl_;
    DeviceKeyBackend backend_ = DeviceKeyBackend::software;
    std::vector<std::uint8_t> publicKeyX963_;
    std::string deviceId_;
};

}  // namespace kx

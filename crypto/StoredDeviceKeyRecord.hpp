#pragma once
// StoredDeviceKeyRecord: the persisted form of an identity's private key, a JSON object
// {"backend": "software" | "secureEnclave", "keyData": padded standard Base64}. Key order is
// free on reading. The key bytes never appear in an error or description.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/TypedError.hpp"

namespace kx {

enum class DeviceKeyBackend {
    secureEnclave,  // a hardware-held key; the bytes are its opaque handle
    software,       // a software P-256 key; the bytes are its 32-byte raw scalar
};

std::string_view storedText(DeviceKeyBackend backend);
std::optional<DeviceKeyBackend> deviceKeyBackendFromStoredText(std::string_view text);

// Steers only the creation of a new identity; an existing record is always restored.
enum class DeviceKeyPreference { automatic, softwareOnly };

namespace storedrecord {
struct MalformedJSON {
    static constexpr std::string_view name = "malformedJSON";
    bool operator==(const MalformedJSON&) const = default;
};
struct MissingField {
    static constexpr std::string_view name = "missingField";
    std::string key;
    auto fields() const { return errorFields("key", key); }
    bool operator==(const MissingField&) const = default;
};
struct WrongFieldType {
    static constexpr std::string_view name = "wrongFieldType";
    std::string key;
    auto fields() const { return errorFields("key", key); }
    bool operator==(const WrongFieldType&) const = default;
};
struct UnknownBackend {
    static constexpr std::string_view name = "unknownBackend";
    std::string text;
    auto fields() const { return errorFields("text", text); }
    bool operator==(const UnknownBackend&) const = default;
};
struct InvalidKeyDataEncoding {
    static constexpr std::string_view name = "invalidKeyDataEncoding";
    bool operator==(const InvalidKeyDataEncoding&) const = default;
};
}  // namespace storedrecord

// The record decoder's error (what a stored record that cannot be read fails with).
struct StoredDeviceKeyRecordError
    : TypedError<StoredDeviceKeyRecordError, storedrecord::MalformedJSON,
                 storedrecord::MissingField, storedrecord::WrongFieldType,
                 storedrecord::UnknownBackend, storedrecord::InvalidKeyDataEncoding> {
    static constexpr std::string_view area = "StoredDeviceKeyRecord.DecodeError";
    using TypedError::TypedError;
};

// Every record overwrites its key bytes when it is destroyed or assigned over, so that no copy
// (a temporary handed to a storage, a storage's own) leaves the key behind in freed memory.
struct StoredDeviceKeyRecord {
    DeviceKeyBackend backend = DeviceKeyBackend::software;
    std::vector<std::uint8_t> keyData;

    StoredDeviceKeyRecord() = default;
    StoredDeviceKeyRecord(DeviceKeyBackend backend, std::vector<std::uint8_t> keyData)
        : backend(backend), keyData(std::move(keyData)) {}
    StoredDeviceKeyRecord(const StoredDeviceKeyRecord&) = default;
    StoredDeviceKeyRecord(StoredDeviceKeyRecord&& other) noexcept
        : backend(other.backend), keyData(std::move(other.keyData)) {}
    ~StoredDeviceKeyRecord();
    StoredDeviceKeyRecord& operator=(const StoredDeviceKeyRecord& other);
    StoredDeviceKeyRecord& operator=(StoredDeviceKeyRecord&& other) noexcept;

    bool operator==(const StoredDeviceKeyRecord&) const = default;

    std::vector<std::uint8_t> encodedJSON() const;
    static StoredDeviceKeyRecord decodeJSON(std::span<const std::uint8_t> json);
};

}  // namespace kx

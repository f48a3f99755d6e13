/*
 * Converts a device key record to and from its JSON text while overwriting the key copies it makes
 * along the way. Both directions pass through RecordFields, which holds the backend and the Base64
 * key as plain strings. On reading, failures of the JSON reader are translated first, then the
 * backend text is checked, then the key text is decoded.
 */
#include "crypto/StoredDeviceKeyRecord.hpp"

#include <openssl/crypto.h>

#include <tuple>

#include "crypto/StandardBase64.hpp"
#include "crypto/Wiped.hpp"
#include "protocol/KXJSONCoding.hpp"

namespace kx {
namespace {

void wipe(std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// The record as JSON text fields; the backend is checked after reading so that an unknown one
// is reported with its text. Every copy overwrites its key text when it goes.
struct RecordFields {
    std::string backend;
    std::string keyData;
    ~RecordFields() { OPENSSL_cleanse(keyData.data(), keyData.size()); }
    static constexpr auto jsonFields() {
        return std::tuple{json::field("backend", &RecordFields::backend),
                          json::field("keyData", &RecordFields::keyData)};
    }
};

// The reader's failures as the record's own: no message quotes the text, which holds key
// material.
[[noreturn]] void throwRecordError(const DecodingError& error) {
    // Turns the reader's error into the record's error type and never returns. A type mismatch
    // with an empty coding path concerns the top-level value rather than a field, so it falls
    // through to MalformedJSON.
    if (const auto* missing = error.as<decoding::KeyNotFound>())
        throw StoredDeviceKeyRecordError(storedrecord::MissingField{missing->key});
    if (const auto* null = error.as<decoding::ValueNotFound>())
        throw StoredDeviceKeyRecordError(storedrecord::WrongFieldType{null->expected});
    if (const auto* mismatch = error.as<decoding::TypeMismatch>();
        mismatch && !mismatch->codingPath.empty())
        throw StoredDeviceKeyRecordError(storedrecord::WrongFieldType{mismatch->codingPath});
    // Not JSON, or not an object.
    throw StoredDeviceKeyRecordError(storedrecord::MalformedJSON{});
}

}  // namespace

std::string_view storedText(DeviceKeyBackend backend) {
    return backend == DeviceKeyBackend::secureEnclave ? "secureEnclave" : "software";
}

// The match is exact and case-sensitive. These texts must stay equal to those storedText writes,
// or records already stored would no longer load.
std::optional<DeviceKeyBackend> deviceKeyBackendFromStoredText(std::string_view text) {
    if (text == "secureEnclave") return DeviceKeyBackend::secureEnclave;
    if (text == "software") return DeviceKeyBackend::software;
    return std::nullopt;
}

StoredDeviceKeyRecord::~StoredDeviceKeyRecord() {
    wipe(keyData);
}

StoredDeviceKeyRecord& StoredDeviceKeyRecord::operator=(const StoredDeviceKeyRecord& other) {
    if (this != &other) {
        // The old key is overwritten before the assignment, which may free its buffer. The
        // self-assignment test is essential: without it, the wipe would destroy the very key being
        // copied.
        wipe(keyData);
        backend = other.backend;
        keyData = other.keyData;
    }
    return *this;
}

StoredDeviceKeyRecord& StoredDeviceKeyRecord::operator=(StoredDeviceKeyRecord&& other) noexcept {
    if (this != &other) {
        wipe(keyData);
        backend = other.backend;
        keyData = std::move(other.keyData);
        // Leaves the source definitely empty, since a moved-from vector is otherwise only in a
        // valid but unspecified state.
        other.keyData.clear();
    }
    return *this;
}

std::vector<std::uint8_t> StoredDeviceKeyRecord::encodedJSON() const {
    const RecordFields fields{std::string(storedText(backend)), StandardBase64::encode(keyData)};
    // The intermediate JSON string contains the key text, so Wiped overwrites it on return. The
    // returned vector is an ordinary one, and clearing it is up to the caller.
    Wiped json(KXJSONCoding::encodeSecret(fields));
    return std::vector<std::uint8_t>(json.value.begin(), json.value.end());
}

StoredDeviceKeyRecord StoredDeviceKeyRecord::decodeJSON(std::span<const std::uint8_t> json) {
    RecordFields fields;
    try {
        fields = KXJSONCoding::decodeSecret<RecordFields>(
            std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
    } catch (const DecodingError& e) {
        throwRecordError(e);
    }
    auto backend = deviceKeyBackendFromStoredText(fields.backend);
    if (!backend) throw StoredDeviceKeyRecordError(storedrecord::UnknownBackend{fields.backend});
    // Checks only the encoding: an empty keyData text is accepted and yields an empty key, and no
    // length is compared with the backend.
    auto keyData = StandardBase64::decode(fields.keyData);
    if (!keyData) throw StoredDeviceKeyRecordError(storedrecord::InvalidKeyDataEncoding{});
    return StoredDeviceKeyRecord{*backend, std::move(*keyData)};
}

}  // namespace kx

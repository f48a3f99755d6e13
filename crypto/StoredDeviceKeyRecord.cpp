#include "crypto/StoredDeviceKeyRecord.hpp"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "crypto/StandardBase64.hpp"
#include "crypto/Wiped.hpp"

namespace kx {
namespace {

std::string& requireString(nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw StoredDeviceKeyRecordError(storedrecord::MissingField{key});
    if (!it->is_string()) throw StoredDeviceKeyRecordError(storedrecord::WrongFieldType{key});
    return it->get_ref<std::string&>();
}

}  // namespace

std::string_view storedText(DeviceKeyBackend backend) {
    return backend == DeviceKeyBackend::secureEnclave ? "secureEnclave" : "software";
}

std::optional<DeviceKeyBackend> deviceKeyBackendFromStoredText(std::string_view text) {
    if (text == "secureEnclave") return DeviceKeyBackend::secureEnclave;
    if (text == "software") return DeviceKeyBackend::software;
    return std::nullopt;
}

std::vector<std::uint8_t> StoredDeviceKeyRecord::encodedJSON() const {
    Wiped keyText(StandardBase64::encode(keyData));
    nlohmann::json object = {{"backend", std::string(storedText(backend))},
                             {"keyData", keyText.value}};
    Wiped json(object.dump());
    // nlohmann keeps its own copy of the key text; overwrite it too before it is freed.
    auto& held = object["keyData"].get_ref<std::string&>();
    OPENSSL_cleanse(held.data(), held.size());
    return std::vector<std::uint8_t>(json.value.begin(), json.value.end());
}

StoredDeviceKeyRecord StoredDeviceKeyRecord::decodeJSON(std::span<const std::uint8_t> json) {
    // Parse errors are reported without the parser's message: it quotes the input, which
    // holds key material.
    nlohmann::json object = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        throw StoredDeviceKeyRecordError(storedrecord::MalformedJSON{});

    const std::string& backendText = requireString(object, "backend");
    auto backend = deviceKeyBackendFromStoredText(backendText);
    if (!backend) throw StoredDeviceKeyRecordError(storedrecord::UnknownBackend{backendText});

    std::string& keyText = requireString(object, "keyData");
    auto keyData = StandardBase64::decode(keyText);
    OPENSSL_cleanse(keyText.data(), keyText.size());
    if (!keyData) throw StoredDeviceKeyRecordError(storedrecord::InvalidKeyDataEncoding{});
    return StoredDeviceKeyRecord{*backend, std::move(*keyData)};
}

}  // namespace kx

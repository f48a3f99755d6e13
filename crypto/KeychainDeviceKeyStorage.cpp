/*
 * Keeps identity records as JSON text in a GenericPasswordStore, under a service and an account.
 * load, save and remove each run their store call through mappingStoreErrors, so callers see a
 * SecretStoreError as a KXCryptoError. Encoding and decoding the JSON happen outside that mapping,
 * so their own exceptions pass through as they are.
 */
#include "crypto/KeychainDeviceKeyStorage.hpp"

#include "crypto/KXCryptoError.hpp"
#include "crypto/Wiped.hpp"
#include "platform/SecretServicePasswordStore.hpp"

namespace kx {
namespace {

// Returns what the operation returns, void included; exceptions other than SecretStoreError pass
// unchanged.
template <class Operation>
auto mappingStoreErrors(Operation&& operation) {
    try {
        return operation();
    } catch (const SecretStoreError& error) {
        throw KXCryptoError(cryptoerror::KeychainError{static_cast<std::int32_t>(error.status())});
    }
}

}  // namespace

KeychainDeviceKeyStorage::KeychainDeviceKeyStorage(std::string service)
    : KeychainDeviceKeyStorage(std::move(service), std::make_shared<SecretServicePasswordStore>()) {
}

KeychainDeviceKeyStorage::KeychainDeviceKeyStorage(std::string service,
                                                   std::shared_ptr<GenericPasswordStore> store)
    : service_(std::move(service)), store_(std::move(store)) {}

std::optional<StoredDeviceKeyRecord> KeychainDeviceKeyStorage::load(std::string_view account) {
    auto found = mappingStoreErrors([&] { return store_->find(service_, account); });
    // A missing item is a normal answer, distinct from a keyring failure, which has already
    // thrown.
    if (!found) return std::nullopt;
    Wiped json(std::move(*found));
    return StoredDeviceKeyRecord::decodeJSON(json.value);
}

void KeychainDeviceKeyStorage::save(const StoredDeviceKeyRecord& record, std::string_view account) {
    Wiped json(record.encodedJSON());
    // The store replaces an existing item in one step, so a failed save keeps the old record.
    const std::string label = "Vantorix identity key (" + std::string(account) + ")";
    mappingStoreErrors([&] { store_->store(service_, account, label, json.value); });
}

void KeychainDeviceKeyStorage::remove(std::string_view account) {
    mappingStoreErrors([&] { store_->remove(service_, account); });
}

}  // namespace kx

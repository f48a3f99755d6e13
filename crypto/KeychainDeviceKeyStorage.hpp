#pragma once
// KeychainDeviceKeyStorage: identity records as generic-password items of the desktop keyring,
// named by this storage's service and the account, holding the record's JSON. Every failure of
// the keyring other than "no such item" (a locked keyring and a missing service included) is
// KXCryptoError.keychainError with the store's status (SecretStoreStatus).

#include <memory>
#include <string>

#include "crypto/DeviceKeyStorage.hpp"
#include "platform/GenericPasswordStore.hpp"

namespace kx {

class KeychainDeviceKeyStorage final : public DeviceKeyStorage {
  public:
    // Uses the desktop's Secret Service.
    explicit KeychainDeviceKeyStorage(std::string service);
    KeychainDeviceKeyStorage(std::string service, std::shared_ptr<GenericPasswordStore> store);

    const std::string& service() const { return service_; }

    std::optional<StoredDeviceKeyRecord> load(std::string_view account) override;
    void save(const StoredDeviceKeyRecord& record, std::string_view account) override;
    void remove(std::string_view account) override;

  private:
    std::string service_;
    std::shared_ptr<GenericPasswordStore> store_;
};

}  // namespace kx

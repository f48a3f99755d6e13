#pragma once
// SecretServicePasswordStore: GenericPasswordStore on the desktop's Secret Service (libsecret).
// Items carry the schema "com.vantorix.GenericPassword" with the attributes "service" and
// "account" and are written to the default collection.
//
// The service answers a search in a locked collection with no items and no error; this store
// checks the lock state itself and throws collectionLocked, so a locked keyring is never
// mistaken for an empty one. The calls are synchronous and may run on any thread; each is
// given up after callTimeoutMs (a stalled bus, a prompt nobody answers) with noAnswer.

#include <cstdint>

#include "platform/GenericPasswordStore.hpp"

namespace kx {

class SecretServicePasswordStore final : public GenericPasswordStore {
  public:
    static constexpr std::string_view schemaName = "com.vantorix.GenericPassword";
    static constexpr std::int64_t defaultCallTimeoutMs = 10000;

    explicit SecretServicePasswordStore(std::int64_t callTimeoutMs = defaultCallTimeoutMs)
        : callTimeoutMs_(callTimeoutMs) {}

    std::optional<std::vector<std::uint8_t>> find(std::string_view service,
                                                  std::string_view account) override;
    void store(std::string_view service, std::string_view account, std::string_view label,
               std::span<const std::uint8_t> secret) override;
    void remove(std::string_view service, std::string_view account) override;
    std::vector<std::string> accounts(std::string_view service) override;

  private:
    std::int64_t callTimeoutMs_;
};

}  // namespace kx

#pragma once
// GenericPasswordStore: the narrow secret store that identity keys and saved passwords live in.
// An item is named by a service and an account; its secret is opaque bytes. The production
// backend is the desktop's Secret Service (SecretServicePasswordStore); unit tests use
// InMemoryPasswordStore.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/TypedError.hpp"

namespace kx {

// Status codes of this store, carried to callers that report a numeric status.
enum class SecretStoreStatus : std::int32_t {
    serviceUnavailable = 1,  // no secret service answers on the session bus
    collectionLocked = 2,    // the collection holding the items is locked
    operationFailed = 3,     // the service refused or failed the call
    noAnswer = 4,            // the service did not answer within the call's deadline
};

namespace secretstore {
struct ServiceUnavailable {
    static constexpr std::string_view name = "serviceUnavailable";
    std::string detail;
    auto fields() const { return errorFields("detail", detail); }
    bool operator==(const ServiceUnavailable&) const = default;
};
struct CollectionLocked {
    static constexpr std::string_view name = "collectionLocked";
    bool operator==(const CollectionLocked&) const = default;
};
struct OperationFailed {
    static constexpr std::string_view name = "operationFailed";
    std::string detail;
    auto fields() const { return errorFields("detail", detail); }
    bool operator==(const OperationFailed&) const = default;
};
// The call may still complete later: what it was to store may yet land.
struct NoAnswer {
    static constexpr std::string_view name = "noAnswer";
    std::int64_t timeoutMs = 0;
    auto fields() const { return errorFields("timeoutMs", timeoutMs); }
    bool operator==(const NoAnswer&) const = default;
};
}  // namespace secretstore

struct SecretStoreError
    : TypedError<SecretStoreError, secretstore::ServiceUnavailable, secretstore::CollectionLocked,
                 secretstore::OperationFailed, secretstore::NoAnswer> {
    static constexpr std::string_view area = "SecretStoreError";
    using TypedError::TypedError;

    SecretStoreStatus status() const noexcept {
        if (is<secretstore::ServiceUnavailable>()) return SecretStoreStatus::serviceUnavailable;
        if (is<secretstore::CollectionLocked>()) return SecretStoreStatus::collectionLocked;
        if (is<secretstore::NoAnswer>()) return SecretStoreStatus::noAnswer;
        return SecretStoreStatus::operationFailed;
    }
};

class GenericPasswordStore {
  public:
    virtual ~GenericPasswordStore() = default;

    // The secret of (service, account), or nothing when no such item exists. Any state in
    // which the answer cannot be trusted (a locked collection included) throws
    // SecretStoreError instead of answering nothing.
    virtual std::optional<std::vector<std::uint8_t>> find(std::string_view service,
                                                          std::string_view account) = 0;

    // Stores the secret under (service, account), replacing any item with that pair. The label
    // is what keyring managers show for the item.
    virtual void store(std::string_view service, std::string_view account, std::string_view label,
                       std::span<const std::uint8_t> secret) = 0;

    // Removes the item of (service, account); no such item is no failure.
    virtual void remove(std::string_view service, std::string_view account) = 0;

    // The accounts that have an item of `service`, each once, in no particular order; no secret
    // is loaded. A state in which the answer cannot be trusted throws as find() does.
    virtual std::vector<std::string> accounts(std::string_view service) = 0;
};

}  // namespace kx

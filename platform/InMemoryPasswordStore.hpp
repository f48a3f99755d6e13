#pragma once
// InMemoryPasswordStore: a GenericPasswordStore held in a locked map, for tests and in-process
// use. failWith() makes every operation throw the given error (a locked or missing service).

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/GenericPasswordStore.hpp"

namespace kx {

class InMemoryPasswordStore final : public GenericPasswordStore {
  public:
    std::optional<std::vector<std::uint8_t>> find(std::string_view service,
                                                  std::string_view account) override;
    void store(std::string_view service, std::string_view account, std::string_view label,
               std::span<const std::uint8_t> secret) override;
    void remove(std::string_view service, std::string_view account) override;
    std::vector<std::string> accounts(std::string_view service) override;

    // While set, every operation throws `error`; nothing (std::nullopt) restores normal answers.
    void failWith(std::optional<SecretStoreError> error);
    std::size_t itemCount() const;

  private:
    using Key = std::pair<std::string, std::string>;
    void throwIfFailing() const;

    mutable std::mutex mutex_;
    std::map<Key, std::vector<std::uint8_t>> items_;
    std::optional<SecretStoreError> failure_;
};

}  // namespace kx

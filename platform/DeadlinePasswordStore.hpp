#pragma once
// DeadlinePasswordStore: a GenericPasswordStore that waits at most timeoutMs for each call of
// the store it wraps, for callers that must not hang behind a keyring that never answers (a
// stalled session bus, a prompt nobody sees). The call runs on a worker of the given registry;
// when its time is up the caller gets SecretStoreError.noAnswer and the call runs on to its
// end unobserved, so the wrapped store must end its calls by itself (the Secret Service store
// does, by its own deadline). A call that is still running after noAnswer may yet complete: a
// store may land later.

#include <cstdint>
#include <memory>

#include "platform/GenericPasswordStore.hpp"
#include "runtime/BlockingWorkers.hpp"

namespace kx {

class DeadlinePasswordStore final : public GenericPasswordStore {
  public:
    DeadlinePasswordStore(std::shared_ptr<GenericPasswordStore> inner, std::int64_t timeoutMs,
                          BlockingWorkers& workers = BlockingWorkers::shared());

    std::optional<std::vector<std::uint8_t>> find(std::string_view service,
                                                  std::string_view account) override;
    void store(std::string_view service, std::string_view account, std::string_view label,
               std::span<const std::uint8_t> secret) override;
    void remove(std::string_view service, std::string_view account) override;
    std::vector<std::string> accounts(std::string_view service) override;

  private:
    std::shared_ptr<GenericPasswordStore> inner_;
    std::int64_t timeoutMs_;
    BlockingWorkers& workers_;
};

}  // namespace kx

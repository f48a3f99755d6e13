#pragma once
// SilentPasswordStore: a keyring whose chosen calls never answer (a stalled session bus, a
// prompt nobody sees) until the test opens it; the others go to an in-memory store. Open it
// before the workers that run its calls are drained.

#include <condition_variable>
#include <mutex>

#include "platform/InMemoryPasswordStore.hpp"

namespace kx::test {

class SilentPasswordStore final : public GenericPasswordStore {
  public:
    SilentPasswordStore(bool silentFind, bool silentStore)
        : silentFind_(silentFind), silentStore_(silentStore) {}

    std::optional<std::vector<std::uint8_t>> find(std::string_view service,
                                                  std::string_view account) override {
        if (silentFind_) waitUntilOpen();
        return answers_.find(service, account);
    }
    void store(std::string_view service, std::string_view account, std::string_view label,
               std::span<const std::uint8_t> secret) override {
        if (silentStore_) waitUntilOpen();
        answers_.store(service, account, label, secret);
    }
    void remove(std::string_view service, std::string_view account) override {
        answers_.remove(service, account);
    }
    std::vector<std::string> accounts(std::string_view service) override {
        return answers_.accounts(service);
    }

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    // Items stored so far, the late ones included.
    std::size_t itemCount() const { return answers_.itemCount(); }

  private:
    void waitUntilOpen() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }

    const bool silentFind_;
    const bool silentStore_;
    InMemoryPasswordStore answers_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Opens the store when the scope ends, before the workers declared ahead of it drain.
struct OpenOnExit {
    SilentPasswordStore& store;
    ~OpenOnExit() { store.open(); }
};

}  // namespace kx::test

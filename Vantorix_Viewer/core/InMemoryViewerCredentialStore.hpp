#pragma once
// The unlock credentials of a viewer without a keyring: which hosts have a password, and no
// password at all. Saving is refused (nothing could keep the password) and loading fails, so
// quick unlock says it cannot verify rather than pretending to have saved anything.

#include <mutex>
#include <set>
#include <string>

#include "Vantorix_Viewer/core/ViewerPorts.hpp"

namespace kx {

class InMemoryViewerCredentialStore final : public ViewerCredentialStore {
  public:
    void markSaved(const std::string& hostId) {
        std::lock_guard guard(mutex_);
        saved_.insert(hostId);
    }
    bool hasPassword(const std::string& hostId) const {
        std::lock_guard guard(mutex_);
        return saved_.contains(hostId);
    }
    Task<std::optional<std::set<std::string>>> savedHostIds() override {
        std::lock_guard guard(mutex_);
        co_return saved_;
    }
    Task<bool> savePassword(Wiped<std::string>, std::string) override { co_return false; }
    Task<bool> deletePassword(std::string hostId) override {
        std::lock_guard guard(mutex_);
        saved_.erase(hostId);
        co_return true;
    }
    Task<MacUnlockCredentialLoadResult> loadPrimaryWithSinglePrompt(std::string,
                                                                    std::string) override {
        co_return MacUnlockCredentialLoadResult::of(MacUnlockCredentialLoadResult::Case::failed);
    }

  private:
    mutable std::mutex mutex_;
    std::set<std::string> saved_;
};

}  // namespace kx

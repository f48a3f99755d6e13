#pragma once
// The saved unlock passwords kept in memory only: which hosts have one. The keyring-backed
// store replaces it once quick unlock exists.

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
    Task<bool> hasPassword(std::string hostId) override {
        std::lock_guard guard(mutex_);
        co_return saved_.contains(hostId);
    }
    Task<> deletePassword(std::string hostId) override {
        std::lock_guard guard(mutex_);
        saved_.erase(hostId);
        co_return;
    }

  private:
    std::mutex mutex_;
    std::set<std::string> saved_;
};

}  // namespace kx

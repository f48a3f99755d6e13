#pragma once
// A HostInputSink that keeps every action, for tests.

#include <mutex>
#include <vector>

#include "input/HostInputSink.hpp"

namespace kx::testing {

class RecordingSink final : public HostInputSink {
  public:
    void perform(InjectedInputAction action) override {
        std::lock_guard guard(lock_);
        actions_.push_back(std::move(action));
    }
    std::vector<InjectedInputAction> take() {
        std::lock_guard guard(lock_);
        return std::exchange(actions_, {});
    }

  private:
    std::mutex lock_;
    std::vector<InjectedInputAction> actions_;
};

}  // namespace kx::testing

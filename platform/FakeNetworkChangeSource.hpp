/*
 * Lets a test drive a waiting thread: post() and interrupt() change state under the mutex and wake
 * the waiter, which rechecks it.
 */
#pragma once
// Notifications as a test posts them.

#include <condition_variable>
#include <mutex>

#include "platform/NetworkChangeSource.hpp"

namespace kx {

class FakeNetworkChangeSource final : public NetworkChangeSource {
  public:
    void post() {
        std::lock_guard lock(mutex_);
        ++pending_;
        changed_.notify_all();
    }

    bool waitForChange(std::optional<std::chrono::milliseconds> timeout) override {
        std::unique_lock lock(mutex_);
        auto ready = [this] { return interrupted_ || pending_ > 0; };
        if (timeout)
            changed_.wait_for(lock, *timeout, ready);
        else
            changed_.wait(lock, ready);
        // Interruption wins over pending posts and is never reset, so later waits return false at
        // once.
        if (interrupted_ || pending_ == 0) return false;
        // Posts merge: three before a wait yield one true.
        pending_ = 0;
        return true;
    }

    void interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int pending_ = 0;
    bool interrupted_ = false;
};

}  // namespace kx

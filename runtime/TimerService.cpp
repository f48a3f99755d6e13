#include "runtime/TimerService.hpp"

#include <pthread.h>

#include <chrono>

namespace kx {

TimerService::TimerService() : thread_(&TimerService::loop, this) {
    pthread_setname_np(thread_.native_handle(), "kx.timers");
}

TimerService::~TimerService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

std::int64_t TimerService::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TimerService::deadlinesChanged() {
    changed_.notify_one();
}

void TimerService::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        std::vector<Due> due = takeDue(nowMs());
        if (!due.empty()) {
            lock.unlock();
            post(std::move(due));
            lock.lock();
            continue;
        }
        if (auto deadline = earliestDeadline())
            changed_.wait_until(
                lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(*deadline)));
        else
            changed_.wait(lock);
    }
}

}  // namespace kx

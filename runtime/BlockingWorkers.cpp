#include "runtime/BlockingWorkers.hpp"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <utility>

#include "runtime/RuntimeLog.hpp"

namespace kx {

BlockingWorkers::~BlockingWorkers() {
    drain();
    // Only a worker destroying its own registry (the process exiting from inside it) is left:
    // its thread cannot join itself and ends on its own.
    std::lock_guard lock(mutex_);
    for (auto& [id, thread] : threads_) thread.detach();
}

BlockingWorkers& BlockingWorkers::shared() {
    static BlockingWorkers workers;
    return workers;
}

void BlockingWorkers::start(const std::string& threadName, std::function<void()> work) {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        finished = takeFinished();
    }
    join(std::move(finished));
    std::lock_guard lock(mutex_);
    WorkerId id = nextId_++;
    std::thread thread([this, id, work = std::move(work)]() mutable { run(id, work); });
    pthread_setname_np(thread.native_handle(), threadName.substr(0, 15).c_str());
    running_.emplace(id, thread.get_id());
    threads_.emplace(id, std::move(thread));
}

std::size_t BlockingWorkers::running() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

void BlockingWorkers::drain() {
    std::vector<std::thread> finished;
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return othersRunning() == 0; });
        finished = takeFinished();
    }
    join(std::move(finished));
}

bool BlockingWorkers::drainFor(std::int64_t timeoutMs) {
    std::vector<std::thread> finished;
    bool allDone;
    {
        std::unique_lock lock(mutex_);
        allDone = finished_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return othersRunning() == 0; });
        finished = takeFinished();
    }
    join(std::move(finished));
    return allDone;
}

// The work's captures are released before the worker counts as finished, so that a drain
// returns only once nothing of the work is left but the ending thread.
void BlockingWorkers::run(WorkerId id, std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        runtimeLog("Blocking work dropped an error: " +
                   describeException(std::current_exception()));
    }
    work = nullptr;
    {
        std::lock_guard lock(mutex_);
        running_.erase(id);
        done_.push_back(id);
        finished_.notify_all();
    }
}

std::vector<std::thread> BlockingWorkers::takeFinished() {
    std::vector<std::thread> threads;
    for (WorkerId id : done_) {
        auto found = threads_.find(id);
        threads.push_back(std::move(found->second));
        threads_.erase(found);
    }
    done_.clear();
    return threads;
}

std::size_t BlockingWorkers::othersRunning() const {
    std::size_t count = 0;
    for (const auto& [id, thread] : running_)
        if (thread != std::this_thread::get_id()) ++count;
    return count;
}

void BlockingWorkers::join(std::vector<std::thread> threads) {
    for (auto& thread : threads) thread.join();
}

}  // namespace kx

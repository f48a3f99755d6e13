#include "runtime/BlockingWorkers.hpp"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <utility>

#include "runtime/RuntimeLog.hpp"

namespace kx {

BlockingWorkers::BlockingWorkers(std::int64_t shutdownWaitMs) : shutdownWaitMs_(shutdownWaitMs) {}

BlockingWorkers::~BlockingWorkers() {
    drainFor(shutdownWaitMs_);
    // What is left is a worker stuck past the wait, or one destroying its own registry (the
    // process exiting from inside it), which cannot join itself: each ends on its own.
    std::string stuck;
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(state_->mutex);
        finished = state_->takeFinished();
        for (auto& [id, thread] : state_->threads) {
            const auto it = state_->running.find(id);
            if (it != state_->running.end() && it->second.thread != std::this_thread::get_id())
                stuck += (stuck.empty() ? "" : ", ") + it->second.name;
            thread.detach();
        }
        state_->threads.clear();
    }
    join(std::move(finished));
    if (!stuck.empty())
        runtimeLog("Blocking workers still running at shutdown, left to end on their own: " +
                   stuck);
}

BlockingWorkers& BlockingWorkers::shared() {
    static BlockingWorkers workers;
    return workers;
}

void BlockingWorkers::start(const std::string& threadName, std::function<void()> work) {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(state_->mutex);
        finished = state_->takeFinished();
    }
    join(std::move(finished));
    std::lock_guard lock(state_->mutex);
    WorkerId id = state_->nextId++;
    const std::string name = threadName.substr(0, 15);
    std::thread thread(
        [state = state_, id, work = std::move(work)]() mutable { run(state, id, work); });
    pthread_setname_np(thread.native_handle(), name.c_str());
    state_->running.emplace(id, Running{thread.get_id(), name});
    state_->threads.emplace(id, std::move(thread));
}

std::size_t BlockingWorkers::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running.size();
}

void BlockingWorkers::drain() {
    std::vector<std::thread> finished;
    {
        std::unique_lock lock(state_->mutex);
        state_->finished.wait(lock, [&] { return state_->othersRunning() == 0; });
        finished = state_->takeFinished();
    }
    join(std::move(finished));
}

bool BlockingWorkers::drainFor(std::int64_t timeoutMs) {
    std::vector<std::thread> finished;
    bool allDone;
    {
        std::unique_lock lock(state_->mutex);
        allDone = state_->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                            [&] { return state_->othersRunning() == 0; });
        finished = state_->takeFinished();
    }
    join(std::move(finished));
    return allDone;
}

// The work's captures are released before the worker counts as finished, so that a drain
// returns only once nothing of the work is left but the ending thread.
void BlockingWorkers::run(const std::shared_ptr<State>& state, WorkerId id,
                          std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        runtimeLog("Blocking work dropped an error: " +
                   describeException(std::current_exception()));
    }
    work = nullptr;
    {
        std::lock_guard lock(state->mutex);
        state->running.erase(id);
        state->done.push_back(id);
        state->finished.notify_all();
    }
}

std::vector<std::thread> BlockingWorkers::State::takeFinished() {
    std::vector<std::thread> joinable;
    for (WorkerId id : done) {
        auto found = threads.find(id);
        if (found == threads.end()) continue;  // detached at shutdown
        joinable.push_back(std::move(found->second));
        threads.erase(found);
    }
    done.clear();
    return joinable;
}

std::size_t BlockingWorkers::State::othersRunning() const {
    std::size_t count = 0;
    for (const auto& [id, worker] : running)
        if (worker.thread != std::this_thread::get_id()) ++count;
    return count;
}

void BlockingWorkers::join(std::vector<std::thread> threads) {
    for (auto& thread : threads) thread.join();
}

}  // namespace kx

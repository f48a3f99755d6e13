#include "runtime/SerialExecutor.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kx {

struct SerialExecutor::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
};

SerialExecutor::SerialExecutor(std::string name) : state_(std::make_shared<State>()) {
    thread_ = std::thread(&SerialExecutor::loop, static_cast<Executor*>(this), state_);
    name.resize(std::min<std::size_t>(name.size(), 15));
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void SerialExecutor::post(Job job) {
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
}

// Holds its own reference to the queue so that it may outlive the executor (see the header).
// identity is this executor's address, used only as what Executor::current() reports.
void SerialExecutor::loop(Executor* identity, std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
        if (state->jobs.empty()) return;
        Job job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        runJob(identity, job);
        job = nullptr;  // release what the job captured before taking the lock again
        lock.lock();
    }
}

}  // namespace kx

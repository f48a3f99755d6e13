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

SerialExecutor::SerialExecutor(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
    thread_ = std::thread(&SerialExecutor::loop, static_cast<Executor*>(this), state_);
    std::string threadName = label_.substr(label_.rfind('.') + 1, 15);
    pthread_setname_np(thread_.native_handle(), threadName.c_str());
}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->wake.notify_one();
    }
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

// Notifies under the lock: the job may release this executor as soon as the lock is free.
void SerialExecutor::post(Job job) {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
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

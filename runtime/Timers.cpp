/*
 * Keeps pending timers in two maps that change together under mutex_: one sorted by deadline and
 * id, to find what is due, and one from id to deadline, so that cancel can rebuild the sorted key.
 */
#include "runtime/Timers.hpp"

#include <algorithm>

namespace kx {

Timers::TimerId Timers::schedule(Executor& executor, std::int64_t delayMs,
                                 std::function<void()> fire) {
    std::int64_t deadline = nowMs() + std::max<std::int64_t>(delayMs, 0);
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        byDeadline_.emplace(std::pair(deadline, id), Due{&executor, std::move(fire)});
        deadlineOf_.emplace(id, deadline);
    }
    deadlinesChanged();
    return id;
}

bool Timers::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    auto found = deadlineOf_.find(id);
    // Also the answer for a timer that takeDue has already removed; its callback may still be
    // queued on the executor and run after this.
    if (found == deadlineOf_.end()) return false;
    byDeadline_.erase(std::pair(found->second, id));
    deadlineOf_.erase(found);
    return true;
}

std::size_t Timers::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return deadlineOf_.size();
}

std::optional<std::int64_t> Timers::earliestDeadline() const {
    if (byDeadline_.empty()) return std::nullopt;
    return byDeadline_.begin()->first.first;
}

std::vector<Timers::Due> Timers::takeDue(std::int64_t now) {
    std::vector<Due> due;
    // With deadlines 5, 10 and 20, a now of 10 takes the first two.
    while (!byDeadline_.empty() && byDeadline_.begin()->first.first <= now) {
        auto first = byDeadline_.begin();
        deadlineOf_.erase(first->first.second);
        due.push_back(std::move(first->second));
        byDeadline_.erase(first);
    }
    return due;
}

void Timers::post(std::vector<Due> due) {
    for (Due& timer : due) timer.executor->post(std::move(timer.fire));
}

}  // namespace kx

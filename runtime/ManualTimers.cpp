/*
 * Steps a simulated clock through the timer deadlines, running the executor until idle at each.
 */
#include "runtime/ManualTimers.hpp"

namespace kx {

ManualTimers::ManualTimers(ManualExecutor& executor, std::int64_t startMs)
    : executor_(executor),
      startMs_(startMs),
      now_(std::make_shared<std::atomic<std::int64_t>>(startMs)) {}

void ManualTimers::advanceTo(std::int64_t targetMs) {
    // Jobs already queued may schedule timers that fall within this advance, so they run first.
    executor_.runReady();
    for (;;) {
        std::vector<Due> due;
        {
            std::lock_guard lock(mutex_);
            auto deadline = earliestDeadline();
            if (!deadline || *deadline > targetMs) break;
            // An overdue deadline never turns time back: at 100, one for 80 fires at 100.
            if (*deadline > now_->load()) now_->store(*deadline);
            due = takeDue(now_->load());
        }
        post(std::move(due));
        executor_.runReady();
    }
    if (targetMs > now_->load()) now_->store(targetMs);
    executor_.runReady();
}

WallClock ManualTimers::wallClock(std::int64_t wallAtStartMs) const {
    return WallClock([now = now_, offset = wallAtStartMs - startMs_] { return *now + offset; });
}

}  // namespace kx

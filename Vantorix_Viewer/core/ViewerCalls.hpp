#pragma once
// Task fields of the state object, and awaited calls of the viewer core into the controller and the
// store, each with a deadline so that a hung hop never holds the session's queue or screen.

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/CancelToken.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"
#include "runtime/WithDeadline.hpp"

namespace kx {

// Longest wait for one such call.
inline constexpr std::int64_t viewerCallTimeoutMs = 5000;

// Awaits `task` for at most `ms`; false, with the failure logged after `what`, when it threw
// or outlasted the deadline.
inline Task<bool> boundedCall(Task<> task, Timers& timers, std::string what,
                              std::int64_t ms = viewerCallTimeoutMs) {
    std::optional<std::string> failure;
    try {
        co_await withDeadline(std::move(task), timers, ms);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) runtimeLog(what + ": " + *failure);
    co_return !failure;
}

// Cancels a task of the state object, if one runs, and clears its field.
inline void cancelTask(std::optional<CancelToken>& task) {
    if (task) task->cancel();
    task.reset();
}

}  // namespace kx

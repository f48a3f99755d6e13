/*
 * Reads permissions, driver status and displays from the sources, writes them to the host state
 * and then pushes them to the session controller. Direct callers and the poll loop both enter
 * through refreshPermissions, where the first caller does the work and later ones wait on a
 * one-shot until it is done. The poll loop holds this object weakly and ends when the object is
 * gone or its token is cancelled.
 */
#include "Vantorix_Host/HostPermissionRefresh.hpp"

#include "runtime/SleepFor.hpp"

namespace kx {

HostPermissionRefresh::HostPermissionRefresh(HostAppState& state, HostPermissionSources& sources,
                                             ControllerLookup controller)
    : state_(state), sources_(sources), controller_(std::move(controller)) {}

Task<> HostPermissionRefresh::refreshPermissions() {
    auto self = shared_from_this();
    if (running_) {
        rerun_ = true;
        auto done = std::make_shared<OneShot<bool>>();
        joined_.push_back(done);
        co_await done->wait();
        co_return;
    }
    running_ = true;
    std::exception_ptr failure;
    try {
        do {
            // Cleared before the pass and not after it, so a request that comes in while the pass
            // is suspended is still seen by the loop condition. Several requests during one pass
            // share one further pass.
            rerun_ = false;
            co_await refreshOnce();
        } while (rerun_);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the waiters resume, so one that asks again starts a run of its own. The
    // waiters are released after a failure too; the exception itself goes only to the caller that
    // ran the loop.
    running_ = false;
    for (auto& waiter : std::exchange(joined_, {})) waiter->resume(true);
    if (failure) std::rethrow_exception(failure);
}

Task<> HostPermissionRefresh::refreshOnce() {
    const auto permission = co_await sources_.checkScreenPermission();
    const bool trusted = sources_.isAccessibilityTrusted();
    const auto driver = sources_.driverStatus();
    state_.setScreenPermission(permission);
    state_.setAccessibilityGranted(trusted);
    state_.setAudioDriverStatus(driver);
    if (permission == ScreenCapturePermissionState::authorized) {
        std::optional<std::vector<DisplayInfo>> list;
        try {
            list = co_await sources_.availableDisplays();
        } catch (const std::exception&) {
            // The previous displays stay.
        }
        if (list) {
            state_.setDisplays(*list);
            const auto& displays = state_.displays();
            std::string active = state_.activeDisplayId();
            bool known = false;
            for (const auto& d : displays) known = known || (!active.empty() && d.id == active);
            // An active display that is still listed stays. Otherwise the first primary one is
            // taken, else the first of the list, else none: with "B" active and the list A, C
            // (primary), C becomes active.
            if (!known) {
                active.clear();
                for (const auto& d : displays) {
                    if (d.primary) {
                        active = d.id;
                        break;
                    }
                }
                if (active.empty() && !displays.empty()) active = displays.front().id;
            }
            state_.setActiveDisplayId(active);
            if (auto* controller = controller_())
                co_await controller->setDisplays(displays, active);
        }
    }
    // The controller is looked up again for each push, because it may have changed or gone during
    // the await before.
    if (auto* controller = controller_()) co_await controller->setMicDriverStatus(driver);
    if (auto* controller = controller_()) {
        co_await controller->setPermissions(permission == ScreenCapturePermissionState::authorized,
                                            trusted);
    }
    ++completed_;
}

void HostPermissionRefresh::startPollTimer(Executor& executor, Timers& timers) {
    stopPollTimer();
    pollToken_.emplace();
    spawnCatching(executor, poll(weak_from_this(), &timers, *pollToken_), "permission poll");
}

void HostPermissionRefresh::stopPollTimer() {
    if (pollToken_) pollToken_->cancel();
    pollToken_.reset();
}

Task<> HostPermissionRefresh::poll(std::weak_ptr<HostPermissionRefresh> weak, Timers* timers,
                                   CancelToken token) {
    while (!token.isCancelled()) {
        co_await sleepFor(*timers, pollIntervalMs, token);
        if (token.isCancelled()) co_return;
        // Locked only after the sleep and let go at the end of each round, so a waiting loop does
        // not keep the object alive. The timers are held by plain pointer and must outlive the
        // loop.
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->refreshPermissions();
    }
}

}  // namespace kx

// HostSessionEvents: the host's side of capture stops and display changes.

#include <algorithm>

#include "Vantorix_Host/HostSessionEvents.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace {
constexpr std::string_view displayLostText = "与显示器的连接已断开";
}  // namespace

std::function<void(const ScreenCaptureError&)> HostSessionEvents::captureStopHandler() {
    return [weak = weak_from_this(), main = &main_](const ScreenCaptureError& error) {
        main->post([weak, main, error] {
            if (auto self = weak.lock())
                spawnCatching(*main, self->handleCaptureStopped(error), "capture stop");
        });
    };
}

std::function<void(const std::vector<DisplayInfo>&)> HostSessionEvents::displaysChangedHandler() {
    return [weak = weak_from_this(), main = &main_](const std::vector<DisplayInfo>& displays) {
        main->post([weak, main, displays] {
            if (auto self = weak.lock())
                spawnCatching(*main, self->handleDisplaysChanged(displays), "display change");
        });
    };
}

Task<> HostSessionEvents::handleCaptureStopped(ScreenCaptureError error) {
    auto self = shared_from_this();
    if (error.is<capture::DisplayLost>()) {
        // Nothing of the session can go on without the display: the viewer and the owner
        // are told why before the session ends.
        const std::string text = L10n::localized(displayLostText);
        if (services_.tellOwner) services_.tellOwner(text);
        if (!state_.activeSession()) co_return;
        if (auto* c = controller()) {
            c->sendNotice("display_lost", text);
            co_await bounded(c->endSession(SessionEndReason::internal, true), platformCallTimeoutMs,
                             "session end after the display was lost");
        }
        co_return;
    }
    if (error.is<capture::PermissionMissing>() || error.is<capture::PermissionDenied>()) {
        co_await screenPermissionLost(error.is<capture::PermissionDenied>()
                                          ? ScreenCapturePermissionState::denied
                                          : ScreenCapturePermissionState::missing);
        co_return;
    }
    if (!error.is<capture::ReconfirmNeeded>()) co_return;

    const std::int64_t delay = restartPolicy_.recordStop(timers_.nowMs());
    const auto sessionId =
        state_.activeSession() ? std::optional(state_.activeSession()->sessionId) : std::nullopt;
    // A restart already waiting for this session covers this stop too; it sees the raised
    // count. One waiting for an ended session restarts nothing, so it covers no later session.
    if (restartPending_ && restartPendingSession_ == sessionId) co_return;
    restartPending_ = true;
    restartPendingSession_ = sessionId;
    co_await sleepFor(timers_, delay, CancelToken{});
    if (restartPendingSession_ == sessionId) restartPending_ = false;

    auto permission = ScreenCapturePermissionState::authorized;
    if (services_.checkScreenPermission) {
        try {
            permission = co_await services_.checkScreenPermission();
        } catch (const std::exception&) {
            permission = ScreenCapturePermissionState::missing;
        }
    }
    if (permission != ScreenCapturePermissionState::authorized) {
        co_await screenPermissionLost(permission);
        co_return;
    }
    // Only the session whose capture stopped gets it back.
    const auto& session = state_.activeSession();
    if (!session || session->sessionId != sessionId) co_return;
    if (restartPolicy_.allowsRestart()) {
        co_await restartCapture();
    } else {
        sendCaptureFailed();
    }
}

Task<> HostSessionEvents::screenPermissionLost(ScreenCapturePermissionState permission) {
    auto self = shared_from_this();
    state_.setScreenPermission(permission);
    if (auto* c = controller())
        co_await bounded(c->setPermissions(false, state_.accessibilityGranted()),
                         platformCallTimeoutMs, "screen permission not passed on");
}

void HostSessionEvents::sendCaptureFailed() {
    if (auto* c = controller())
        c->sendNotice("capture_failed", L10n::localized("屏幕采集启动失败，请检查屏幕录制权限"));
}

Task<> HostSessionEvents::handleDisplaysChanged(std::vector<DisplayInfo> displays) {
    auto self = shared_from_this();
    state_.setDisplays(displays);
    const auto named = [&](const std::string& id) {
        return std::any_of(displays.begin(), displays.end(),
                           [&](const DisplayInfo& d) { return d.id == id; });
    };
    if (!displays.empty() && !named(state_.activeDisplayId()))
        state_.setActiveDisplayId(displays.front().id);
    const std::string active = state_.activeDisplayId();

    // The input follows the active display wherever it now lies; the capture restarts when it
    // shows another display or the same one with another geometry.
    const bool otherDisplay = capturePrefs_.displayId.value_or(active) != active;
    std::optional<DisplayBounds> bounds;
    if (!displays.empty() && services_.displayBounds) bounds = services_.displayBounds(active);
    const bool geometryChanged = otherDisplay || (bounds && bounds != appliedInputBounds_);
    if (geometryChanged && bounds) {
        appliedInputBounds_ = bounds;
        if (services_.input) services_.input->updateDisplayBounds(*bounds);
    }

    if (auto* c = controller())
        co_await bounded(c->setDisplays(displays, active), platformCallTimeoutMs,
                         "displays not passed on");
    if (geometryChanged && state_.activeSession() && !displays.empty()) {
        capturePrefs_.displayId = active.empty() ? std::nullopt : std::optional(active);
        co_await restartCapture();
    }
}

}  // namespace kx

#include "Vantorix_Host/program/LinuxHostPorts.hpp"

#include <stdexcept>
#include <string_view>

#include "Vantorix_Host/HostDisplayGeometry.hpp"
#include "Vantorix_Host/HostLocation.hpp"
#include "Vantorix_Host/media/HostMediaStack.hpp"

#include "input/LockScreenInjector.hpp"
#include "input/XTestInputSink.hpp"
#include "runtime/RunBlocking.hpp"

namespace kx {

Task<ScreenLockState> LinuxLockScreen::currentState() {
    co_return co_await runBlocking([] { return ScreenLockProbe::current(); }, "lock-state");
}

Task<bool> LinuxLockScreen::typePassword(std::shared_ptr<const SecretBytes> password,
                                         std::int64_t perCharacterDelayMs,
                                         std::shared_ptr<std::atomic<bool>> cancelled) {
    co_return co_await runBlocking(
        [password, perCharacterDelayMs, cancelled] {
            LockScreenInjector::Options options;
            options.cancelled = [cancelled] { return cancelled->load(); };
            const std::string_view text(password->data(), password->size());
            // Typing goes on only while the lock screen is up: once it is gone, the keys would
            // land in whatever window has the focus.
            return LockScreenInjector::typePassword(
                text, perCharacterDelayMs,
                [cancelled] { return !cancelled->load() && LockScreenInjector::isScreenLocked(); },
                options);
        },
        "unlock-typing");
}

MediaPermissionSources::MediaPermissionSources(HostMediaStack& media,
                                               std::shared_ptr<XTestInputSink> sink)
    : media_(media),
      sink_(std::move(sink)),
      wayland_(HostLocation::isWaylandSession(HostLocation::processEnvironment())) {}

Task<ScreenCapturePermissionState> MediaPermissionSources::checkScreenPermission() {
    // An X server under a Wayland session (Xwayland) shows only its own windows.
    if (wayland_) co_return ScreenCapturePermissionState::missing;
    co_return co_await runBlocking([media = &media_] { return media->checkScreenPermission(); },
                                   "screen-permission");
}

bool MediaPermissionSources::isAccessibilityTrusted() {
    return !wayland_ && sink_ && sink_->inputPermitted();
}

AudioDriverStatus MediaPermissionSources::driverStatus() {
    return media_.micDriverStatus();
}

Task<std::vector<DisplayInfo>> MediaPermissionSources::availableDisplays() {
    co_return co_await runBlocking([media = &media_] { return media->displays(); }, "displays");
}

MediaCapturePort::MediaCapturePort(HostMediaStack& media, CurrentController current)
    : shared_(std::make_shared<Shared>()), current_(std::move(current)) {
    shared_->media = &media;
}

Task<> MediaCapturePort::start(CapturePreferences preferences) {
    auto controller = current_ ? current_() : nullptr;
    if (!controller) throw std::runtime_error("no session controller to capture for");
    const std::uint64_t request = ++shared_->requests;
    co_await runBlocking(
        [shared = shared_, controller = std::move(controller), preferences, request] {
            std::lock_guard lock(shared->mutex);
            if (shared->requests.load() != request) return;
            if (shared->media->attached() != controller) {
                shared->media->stopCapture();
                shared->media->attach(controller);
            }
            shared->media->startCapture(preferences);
        },
        "capture-start");
}

Task<> MediaCapturePort::stop() {
    ++shared_->requests;
    co_await runBlocking(
        [shared = shared_] {
            std::lock_guard lock(shared->mutex);
            shared->media->stopCapture();
        },
        "capture-stop");
}

double MediaCapturePort::currentMeasuredFps() {
    return shared_->media->measuredFps();
}

AudioDriverStatus MediaMicBridgePort::driverStatus() {
    return media_.micDriverStatus();
}

void MediaMicBridgePort::setActiveMic(bool active) {
    media_.setMicActive(active);
}

std::optional<DisplayBounds> inputDisplayBounds(HostMediaStack& media,
                                                const std::string& displayId) {
    try {
        return makeDisplayBounds(media.monitors(), displayId);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kx

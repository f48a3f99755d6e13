#include "Vantorix_Host/program/LinuxHostPorts.hpp"

#include <X11/Xlib.h>

#include <string_view>

#include "input/LockScreenInjector.hpp"
#include "input/XTestInputSink.hpp"
#include "runtime/RunBlocking.hpp"

namespace kx {

Task<ScreenLockState> LinuxLockScreen::currentState() {
    co_return co_await runBlocking([] { return ScreenLockProbe::current(); }, "lock-state");
}

Task<bool> LinuxLockScreen::typePassword(std::shared_ptr<const SecretBytes> password,
                                         std::shared_ptr<std::atomic<bool>> cancelled) {
    co_return co_await runBlocking(
        [password, cancelled] {
            LockScreenInjector::Options options;
            options.cancelled = [cancelled] { return cancelled->load(); };
            const std::string_view text(password->data(), password->size());
            return LockScreenInjector::typePassword(
                text, 0, [cancelled] { return !cancelled->load(); }, options);
        },
        "unlock-typing");
}

HeadlessPermissionSources::HeadlessPermissionSources(std::shared_ptr<XTestInputSink> sink)
    : sink_(std::move(sink)) {}

Task<ScreenCapturePermissionState> HeadlessPermissionSources::checkScreenPermission() {
    co_return ScreenCapturePermissionState::missing;
}

bool HeadlessPermissionSources::isAccessibilityTrusted() {
    return sink_ && sink_->inputPermitted();
}

AudioDriverStatus HeadlessPermissionSources::driverStatus() {
    return AudioDriverStatus::missing;
}

Task<std::vector<DisplayInfo>> HeadlessPermissionSources::availableDisplays() {
    co_return {};
}

std::optional<DisplayBounds> rootDisplayBounds() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    const int screen = DefaultScreen(display);
    DisplayBounds bounds{0, 0, static_cast<double>(DisplayWidth(display, screen)),
                         static_cast<double>(DisplayHeight(display, screen)), std::nullopt};
    XCloseDisplay(display);
    return bounds;
}

}  // namespace kx

#include "Vantorix_Host/HostAppState.hpp"

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "Vantorix_Host/HostServerURL.hpp"
#include "Vantorix_Host/L10n.hpp"

namespace kx {
namespace {

constexpr std::string_view deviceNameKey = "host.deviceName";
constexpr std::string_view onboardingKey = "host.onboardingDone";
constexpr std::string_view preventIdleSleepKey = "host.preventIdleSleep";
constexpr std::string_view wakeDisplayKey = "host.wakeDisplay";

}  // namespace

std::string title(HostStatusKind kind) {
    switch (kind) {
        case HostStatusKind::inSession:
            return L10n::localized("正在远程会话中");
        case HostStatusKind::paused:
            return L10n::localized("已暂停接受连接");
        case HostStatusKind::screenPermissionMissing:
            return L10n::localized("缺少屏幕录制权限");
        case HostStatusKind::readyViewOnly:
            return L10n::localized("就绪（仅查看）");
        case HostStatusKind::offline:
            return L10n::localized("无法联网");
        case HostStatusKind::ready:
            return L10n::localized("就绪，可接受连接");
    }
    return {};
}

HostAppState::HostAppState(SettingsStore& settings, PowerAssertions& power,
                           HostAppEnvironment environment)
    : settings_(settings), power_(power) {
    deviceName_ =
        settings_.string(deviceNameKey)
            .value_or(environment.computerName.empty() ? "我的 Mac" : environment.computerName);
    auto url = HostServerURL::choose(settings_.string(HostServerURL::settingsKey),
                                     environment.defaultServerURL);
    serverURLString_ = url.url;
    refusedStoredServerURL_ = std::move(url.refused);
    if (url.replaced) settings_.setValue(HostServerURL::settingsKey, JSONValue(serverURLString_));
    hasCompletedOnboarding_ = settings_.boolean(onboardingKey).value_or(false);
    preventIdleSleep_ = settings_.boolean(preventIdleSleepKey).value_or(true);
    wakeDisplayOnConnect_ = settings_.boolean(wakeDisplayKey).value_or(true);
    launchAtLogin_ = environment.launchAtLogin;
}

void HostAppState::setDeviceName(std::string value) {
    settings_.setValue(deviceNameKey, JSONValue(value));
    set(HostAppProperty::deviceName, deviceName_, std::move(value));
}

void HostAppState::setServerURLString(std::string value) {
    settings_.setValue(HostServerURL::settingsKey, JSONValue(value));
    set(HostAppProperty::serverURLString, serverURLString_, std::move(value));
}

void HostAppState::setHasCompletedOnboarding(bool value) {
    settings_.setValue(onboardingKey, JSONValue(value));
    set(HostAppProperty::hasCompletedOnboarding, hasCompletedOnboarding_, value);
}

void HostAppState::setPreventIdleSleep(bool value) {
    settings_.setValue(preventIdleSleepKey, JSONValue(value));
    set(HostAppProperty::preventIdleSleep, preventIdleSleep_, value);
    updateIdleSleepAssertion();
}

void HostAppState::setWakeDisplayOnConnect(bool value) {
    settings_.setValue(wakeDisplayKey, JSONValue(value));
    set(HostAppProperty::wakeDisplayOnConnect, wakeDisplayOnConnect_, value);
}

void HostAppState::setLaunchAtLogin(bool value) {
    set(HostAppProperty::launchAtLogin, launchAtLogin_, value);
}

Task<> HostAppState::reloadFromStore(std::shared_ptr<LocalPairedDeviceStore> store) {
    auto viewers = co_await store->allViewers();
    auto logs = co_await store->recentLogs();
    applyStoreContents(std::move(viewers), std::move(logs));
}

void HostAppState::applyStoreContents(std::vector<PairedViewerRecord> viewers,
                                      std::vector<ConnectionLogEntry> newestFirst) {
    set(HostAppProperty::pairedViewers, pairedViewers_, std::move(viewers));
    if (newestFirst.size() > shownLogEntries) newestFirst.resize(shownLogEntries);
    set(HostAppProperty::connectionLogs, connectionLogs_, std::move(newestFirst));
}

void HostAppState::updateIdleSleepAssertion() {
    if (preventIdleSleep_ && !hasSleepAssertion_) {
        if (auto id = power_.createIdleSleepAssertion(idleSleepReason)) {
            set(HostAppProperty::sleepAssertionID, sleepAssertionID_, *id);
            set(HostAppProperty::hasSleepAssertion, hasSleepAssertion_, true);
        }
    } else if (!preventIdleSleep_ && hasSleepAssertion_) {
        power_.release(sleepAssertionID_);
        set(HostAppProperty::sleepAssertionID, sleepAssertionID_, std::uint32_t{0});
        set(HostAppProperty::hasSleepAssertion, hasSleepAssertion_, false);
    }
}

HostStatusKind HostAppState::statusKind() const {
    if (activeSession_) return HostStatusKind::inSession;
    if (isPaused_) return HostStatusKind::paused;
    if (screenPermission_ != ScreenCapturePermissionState::authorized)
        return HostStatusKind::screenPermissionMissing;
    if (!signalingConnected_) return HostStatusKind::offline;
    return accessibilityGranted_ ? HostStatusKind::ready : HostStatusKind::readyViewOnly;
}

}  // namespace kx

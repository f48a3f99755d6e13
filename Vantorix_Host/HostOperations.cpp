#include "Vantorix_Host/HostOperations.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "Vantorix_Host/HostPermissionRefresh.hpp"
#include "Vantorix_Host/HostSessionEvents.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/LoginItem.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/SleepFor.hpp"
#include "runtime/WithDeadline.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view offlineText = "网络未连接，暂时不能生成配对码";
constexpr std::string_view inviteFailedText = "生成配对码失败：%@";
constexpr std::string_view exportTitle = "导出诊断日志";
constexpr std::string_view exportFailedText = "导出诊断日志失败：%@";
constexpr std::string_view folderTargetText = "所选位置是一个文件夹";
constexpr std::string_view viewerNotSavedText = "设备信息未能保存：%@";

std::string errnoText(std::string_view step) {
    return std::string(step) + ": " + strerror(errno);
}

}  // namespace

HostOperations::HostOperations(HostOperationsParts parts)
    : parts_(std::move(parts)), state_(*parts_.state) {}

HostOperations::~HostOperations() {
    if (countdown_) countdown_->cancel();
}

HostSessionControllerPort* HostOperations::controller() const {
    auto connection = parts_.connection ? parts_.connection() : nullptr;
    return connection ? &connection->controller() : nullptr;
}

Task<> HostOperations::reload() {
    if (parts_.store) co_await state_.reloadFromStore(parts_.store);
}

Task<> HostOperations::generatePairingCode() {
    auto self = shared_from_this();
    state_.setPairingErrorMessage(std::nullopt);
    state_.setPairingSuccessBanner(std::nullopt);
    state_.setPendingPairing(std::nullopt);
    auto connection = parts_.connection ? parts_.connection() : nullptr;
    if (!connection || !state_.signalingConnected()) {
        state_.setPairingErrorMessage(L10n::localized(offlineText));
        co_return;
    }
    const std::uint64_t request = ++inviteRequests_;
    lastInviteRequestCancelled_ = false;
    std::optional<ActivePairingInvite> invite;
    std::optional<std::string> failure;
    try {
        invite = co_await connection->openInvite(inviteLifetimeSeconds);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (request != inviteRequests_) {
        // Overtaken: a newer generation owns the page; after a cancel the server's invite is
        // withdrawn again, since the cancel went out before it was opened.
        if (invite && lastInviteRequestCancelled_) {
            try {
                co_await connection->cancelInvite();
            } catch (const std::exception& error) {
                runtimeLog(std::string("late pairing invite not withdrawn: ") + error.what());
            }
        }
        co_return;
    }
    if (failure) {
        state_.setPairingErrorMessage(L10n::format(inviteFailedText, {*failure}));
        co_return;
    }
    const std::int64_t expiresAtMs = invite->expiresAtMs;
    state_.setActiveInvite(std::move(invite));
    startInviteCountdown(expiresAtMs);
}

Task<> HostOperations::cancelPairingInvite() {
    auto self = shared_from_this();
    ++inviteRequests_;
    lastInviteRequestCancelled_ = true;
    cancelInviteCountdown();
    state_.setActiveInvite(std::nullopt);
    state_.setPendingPairing(std::nullopt);
    state_.setInviteRemainingSeconds(0);
    if (auto connection = parts_.connection ? parts_.connection() : nullptr)
        co_await connection->cancelInvite();
}

void HostOperations::startInviteCountdown(std::int64_t expiresAtMs) {
    cancelInviteCountdown();
    countdown_.emplace();
    spawnCatching(*parts_.main,
                  inviteCountdown(weak_from_this(), parts_.timers, *countdown_, expiresAtMs),
                  "invite countdown");
}

void HostOperations::cancelInviteCountdown() {
    if (countdown_) countdown_->cancel();
    countdown_.reset();
}

Task<> HostOperations::inviteCountdown(std::weak_ptr<HostOperations> weak, Timers* timers,
                                       CancelToken token, std::int64_t expiresAtMs) {
    for (;;) {
        if (token.isCancelled()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        const std::int64_t remaining =
            std::max<std::int64_t>(0, (expiresAtMs - self->parts_.wallNowMs()) / 1000);
        self->state_.setInviteRemainingSeconds(remaining);
        if (remaining == 0) {
            co_await self->cancelPairingInvite();
            co_return;
        }
        self.reset();
        co_await sleepFor(*timers, 1000, token);
    }
}

Task<> HostOperations::updatePairedViewer(PairedViewerRecord record) {
    auto self = shared_from_this();
    std::optional<std::string> failure;
    try {
        co_await parts_.store->updateViewer(std::move(record));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) state_.setOperationError(L10n::format(viewerNotSavedText, {*failure}));
    co_await reload();
    if (auto* c = controller()) co_await c->refreshRequestGuard();
}

Task<> HostOperations::saveViewerEdits(PairedViewerRecord record, AccessLevel access,
                                       bool confirmEachTime) {
    auto self = shared_from_this();
    record.access = access;
    record.confirmEachTime = confirmEachTime;
    const std::string viewerId = record.deviceId;
    co_await updatePairedViewer(std::move(record));
    const auto& session = state_.activeSession();
    if (access != AccessLevel::view || !session || session->viewerId != viewerId) co_return;
    if (auto* c = controller()) co_await c->restrictSessionToView(viewerId);
}

Task<> HostOperations::removeViewer(std::string viewerId) {
    auto self = shared_from_this();
    std::optional<std::string> failure;
    if (auto* c = controller()) {
        try {
            co_await c->revokeViewer(viewerId);
        } catch (const std::exception& error) {
            runtimeLog(std::string("viewer not revoked by the controller: ") + error.what());
        }
    }
    try {
        co_await parts_.store->removeViewer(viewerId, true);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) state_.setOperationError(L10n::format(viewerNotSavedText, {*failure}));
    co_await reload();
}

Task<> HostOperations::togglePaused() {
    auto self = shared_from_this();
    const bool paused = !state_.isPaused();
    state_.setIsPaused(paused);
    if (auto* c = controller()) co_await c->setPaused(paused);
}

Task<> HostOperations::pauseAccepting() {
    auto self = shared_from_this();
    state_.setIsPaused(true);
    if (auto* c = controller()) co_await c->setPaused(true);
}

void HostOperations::resolvePendingApproval(bool allow) {
    if (auto events = parts_.events.lock()) events->resolvePendingApproval(allow);
}

Task<> HostOperations::stopSessionNow() {
    auto self = shared_from_this();
    if (auto* c = controller()) co_await c->endSession(SessionEndReason::hostQuit, true);
}

Task<> HostOperations::endSessionsForQuit() {
    auto self = shared_from_this();
    if (!parts_.timers) {
        co_await stopSessionNow();
        co_return;
    }
    // A controller that never finishes its end must not keep the host running while the owner
    // believes remote access is off: after the bound the quit goes on without it.
    try {
        co_await withDeadline(stopSessionNow(), *parts_.timers, quitSessionEndBoundMs);
    } catch (const DeadlineExceeded&) {
        runtimeLog("quit: the session did not end within " + std::to_string(quitSessionEndBoundMs) +
                   " ms; quitting without it");
    }
}

Task<> HostOperations::exportDiagnostics() {
    auto self = shared_from_this();
    state_.setOperationError(std::nullopt);
    fs::path exported;
    std::optional<std::string> failure;
    try {
        exported = parts_.exportDiagnosticsFile();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        state_.setOperationError(L10n::format(exportFailedText, {*failure}));
        co_return;
    }
    if (!parts_.savePicker) co_return;
    const auto target = co_await parts_.savePicker->chooseSaveLocation(
        L10n::localized(exportTitle), exported.filename().string());
    if (!target) co_return;
    if (auto copyFailure = copyReplacing(exported, *target)) {
        state_.setOperationError(L10n::format(exportFailedText, {*copyFailure}));
        co_return;
    }
    if (parts_.revealer) parts_.revealer->reveal(*target);
}

std::optional<std::string> HostOperations::copyReplacing(const fs::path& source,
                                                         const fs::path& target) {
    std::error_code ec;
    if (fs::is_directory(target, ec)) return L10n::localized(folderTargetText);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int out = mkstemp(pattern.data());
    if (out < 0) return errnoText(pattern);
    const fs::path temporary = pattern;
    auto fail = [&](std::string why) -> std::optional<std::string> {
        close(out);
        unlink(temporary.c_str());
        return why;
    };
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errnoText(source.string()));
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            auto why = errnoText(source.string());
            close(in);
            return fail(why);
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                auto why = errnoText(target.string());
                close(in);
                return fail(why);
            }
            done += put;
        }
    }
    close(in);
    if (fsync(out) != 0) return fail(errnoText(target.string()));
    if (close(out) != 0) {
        auto why = errnoText(target.string());
        unlink(temporary.c_str());
        return why;
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        auto why = errnoText(target.string());
        unlink(temporary.c_str());
        return why;
    }
    return std::nullopt;
}

void HostOperations::revealProgram() {
    if (parts_.revealer && !parts_.programPath.empty()) parts_.revealer->reveal(parts_.programPath);
}

void HostOperations::setLaunchAtLogin(bool enabled) {
    if (!parts_.loginItem) return;
    if (enabled)
        parts_.loginItem->enable(parts_.programPath);
    else
        parts_.loginItem->disable();
    // The switch shows the entry as it really is, also after a failed change.
    state_.setLaunchAtLogin(parts_.loginItem->isEnabled());
}

Task<> HostOperations::requestScreenRecordingPermission() {
    return requestPermission(HostPermission::screenRecording);
}

Task<> HostOperations::requestAccessibilityPermission() {
    return requestPermission(HostPermission::input);
}

bool HostOperations::granted(HostPermission permission) const {
    return permission == HostPermission::screenRecording
               ? state_.screenPermission() == ScreenCapturePermissionState::authorized
               : state_.accessibilityGranted();
}

Task<> HostOperations::requestPermission(HostPermission permission) {
    auto self = shared_from_this();
    const bool screen = permission == HostPermission::screenRecording;
    const bool askedBefore =
        screen ? state_.hasPromptedScreenRecording() : state_.hasPromptedAccessibility();
    if (screen)
        state_.setHasPromptedScreenRecording(true);
    else
        state_.setHasPromptedAccessibility(true);
    if (parts_.refresh) co_await parts_.refresh->refreshPermissions();
    if (!granted(permission) && !askedBefore)
        co_await sleepFor(*parts_.timers, permissionGraceMs, CancelToken{});
    if (granted(permission)) {
        state_.setPermissionHint(std::nullopt);
        co_return;
    }
    if (parts_.missingPermissionReason)
        state_.setPermissionHint(parts_.missingPermissionReason(permission));
}

}  // namespace kx

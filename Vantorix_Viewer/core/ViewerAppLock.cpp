/*
 * Turns a typed password into lock state. Both public operations go through check, which marks
 * itself busy in ViewerAppState while the authenticator works and records a success there. They
 * differ in what follows: unlockApp lowers the lock, enableAppLock stores the setting.
 */
#include "Vantorix_Viewer/core/ViewerAppLock.hpp"

#include "Vantorix_Host/L10n.hpp"

namespace kx {

ViewerAppLock::ViewerAppLock(ViewerAppState& state,
                             std::shared_ptr<LocalUserAuthenticator> authenticator)
    : state_(state), authenticator_(std::move(authenticator)) {}

Task<bool> ViewerAppLock::check(Wiped<std::string> password) {
    state_.setIsAuthenticatingBiometrics(true);
    LocalUserAuthResult result = LocalUserAuthResult::unavailable;
    if (authenticator_ && !password.value.empty()) {
        try {
            result = co_await authenticator_->authenticate(std::move(password));
        } catch (const std::exception&) {
            // Caught here so that the busy flag below is still cleared; left set, it would turn
            // away later calls.
            result = LocalUserAuthResult::unavailable;
        }
    }
    state_.setIsAuthenticatingBiometrics(false);
    if (result != LocalUserAuthResult::succeeded) co_return false;
    // Must precede setAppLockEnabled(true), which refuses until this is noted.
    state_.noteLocalUserVerified();
    co_return true;
}

Task<> ViewerAppLock::unlockApp(std::string password) {
    // Held in the coroutine frame, this reference keeps the object alive across the wait.
    auto self = shared_from_this();
    Wiped<std::string> typed(std::move(password));
    if (state_.isAuthenticatingBiometrics()) co_return;
    if (co_await check(std::move(typed))) state_.setIsAppLocked(false);
}

Task<bool> ViewerAppLock::enableAppLock(std::string password) {
    auto self = shared_from_this();
    Wiped<std::string> typed(std::move(password));
    if (state_.isAuthenticatingBiometrics()) co_return false;
    if (!co_await check(std::move(typed))) co_return false;
    co_return state_.setAppLockEnabled(true);
}

std::string ViewerAppLock::lockExplanation() {
    return L10n::localized("输入本机登录密码以访问已配对的设备");
}

std::string ViewerAppLock::unlockReason() {
    return L10n::format("解锁 %@ 以访问已配对的 Mac", {std::string("Vantorix")});
}

}  // namespace kx

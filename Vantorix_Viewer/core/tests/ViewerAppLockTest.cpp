#include "Vantorix_Viewer/core/ViewerAppLock.hpp"

#include <gtest/gtest.h>

#include "Vantorix_Viewer/core/tests/UnlockFakes.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

class ViewerAppLockTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    void unlock(std::string password) { run(appLock->unlockApp(std::move(password))); }
    bool enable(std::string password) {
        bool result = false;
        run([](ViewerAppLock* lock, std::string p, bool* out) -> Task<> {
            *out = co_await lock->enableAppLock(std::move(p));
        }(appLock.get(), std::move(password), &result));
        return result;
    }

    std::shared_ptr<test::FakeAuthenticator> authenticator =
        std::make_shared<test::FakeAuthenticator>();
    std::shared_ptr<ViewerAppLock> appLock = std::make_shared<ViewerAppLock>(state, authenticator);
};

TEST_F(ViewerAppLockTest, TheLockCanBeSwitchedOnOnlyByACheckThatSucceeds) {
    EXPECT_FALSE(state.setAppLockEnabled(true));
    EXPECT_FALSE(enable("guess"));
    authenticator->unavailable = true;
    EXPECT_FALSE(enable("local-login"));
    EXPECT_FALSE(state.appLockEnabled());
    EXPECT_EQ(settings.value("viewer.appLock"), std::nullopt);
    // The next start of a user whom the check refuses is not locked.
    EXPECT_FALSE(ViewerAppState(settings, "wss://default.test/v1/ws").isAppLocked());

    authenticator->unavailable = false;
    EXPECT_TRUE(enable("local-login"));
    EXPECT_TRUE(state.appLockEnabled());
    EXPECT_TRUE(ViewerAppState(settings, "wss://default.test/v1/ws").isAppLocked());
    EXPECT_TRUE(state.setAppLockEnabled(false));
    EXPECT_TRUE(state.setAppLockEnabled(true));  // checked once in this process
}

TEST_F(ViewerAppLockTest, OnlyASuccessfulCheckLowersTheLock) {
    state.setIsAppLocked(true);
    for (const char* wrong : {"guess", ""}) {
        unlock(wrong);
        EXPECT_TRUE(state.isAppLocked()) << wrong;
        EXPECT_FALSE(state.isAuthenticatingBiometrics());
    }
    authenticator->unavailable = true;
    unlock("local-login");
    EXPECT_TRUE(state.isAppLocked());
    auto withoutCheck = std::make_shared<ViewerAppLock>(state, nullptr);
    run(withoutCheck->unlockApp("local-login"));
    EXPECT_TRUE(state.isAppLocked());
    EXPECT_FALSE(state.isAuthenticatingBiometrics());

    authenticator->unavailable = false;
    unlock("local-login");
    EXPECT_FALSE(state.isAppLocked());
    EXPECT_TRUE(state.localUserVerified());
}

TEST_F(ViewerAppLockTest, TwoQuickCallsRunOneCheck) {
    state.setIsAppLocked(true);
    authenticator->checks.hold = true;
    unlock("local-login");
    EXPECT_TRUE(state.isAuthenticatingBiometrics());
    unlock("local-login");
    EXPECT_FALSE(enable("local-login"));
    EXPECT_EQ(authenticator->checked.size(), 1u);
    authenticator->checks.release();
    executor.runReady();
    EXPECT_FALSE(state.isAuthenticatingBiometrics());
    EXPECT_FALSE(state.isAppLocked());
}

TEST(ViewerAppLockTexts, TheOverlayAsksForTheLoginPassword) {
    EXPECT_EQ(ViewerAppLock::lockExplanation(), "输入本机登录密码以访问已配对的设备");
    EXPECT_EQ(ViewerAppLock::unlockReason(), "解锁 Vantorix 以访问已配对的 Mac");
}

}  // namespace
}  // namespace kx

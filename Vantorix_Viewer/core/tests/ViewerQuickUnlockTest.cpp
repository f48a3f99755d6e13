#include "Vantorix_Viewer/core/ViewerQuickUnlock.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "Vantorix_Viewer/core/ViewerSessionEvents.hpp"
#include "Vantorix_Viewer/core/tests/UnlockFakes.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

using Load = MacUnlockCredentialLoadResult;
using test::hostRecord;

constexpr const char* reason = "验证身份以解锁「Desk」";
constexpr const char* noPassword = "尚未设置这台 Mac 的快捷解锁密码";
constexpr const char* timeoutText = "解锁超时，请确认 Mac 端为最新版本或手动输入密码";

ControlHostState hostState(std::optional<bool> locked, AccessLevel access = AccessLevel::control) {
    ControlHostState state;
    state.grants.access = access;
    state.screenLocked = locked;
    return state;
}

// A session with host "h" ("Desk") on screen, a password saved for it, the first frame shown.
class ViewerQuickUnlockTest : public ::testing::Test, public test::ViewerStateBase {
  public:
    ViewerQuickUnlockTest() {
        state.setActiveHost(hostRecord("h", "Desk", 1));
        state.setIsShowingSession(true);
        state.setSessionController(controller);
        state.setSavedUnlockHostIds({"h"});
        state.setFirstFrameMs(120);
        credentials->listing = std::set<std::string>{"h"};
        events->setQuickUnlock(quick);
        apply(viewerevent::HostState{hostState(std::nullopt)});
    }
    // Tasks still waiting on the clock end before it goes.
    ~ViewerQuickUnlockTest() override {
        cancelTask(state.autoUnlockPromptTask);
        cancelTask(state.quickUnlockTimeoutTask);
        executor.runReady();
    }
    void apply(ViewerSessionEvent event) {
        run(events->handleSessionEvent(event, state.sessionEpoch));
    }
    void lock(bool locked = true) { apply(viewerevent::HostState{hostState(locked)}); }
    void request(bool automatic = false) { run(quick->requestQuickUnlock(automatic)); }
    std::size_t loads() const {
        return std::count_if(credentials->calls.begin(), credentials->calls.end(),
                             [](const std::string& c) { return c.rfind("load", 0) == 0; });
    }
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& line : *log)
            if (line.find("sendUnlockScreen") != std::string::npos) out.push_back(line);
        return out;
    }
    std::optional<std::string> error() const { return state.quickUnlockErrorMessage(); }

    std::shared_ptr<test::ScriptedCredentials> credentials =
        std::make_shared<test::ScriptedCredentials>();
    std::shared_ptr<test::FakeViewerController> controller =
        std::make_shared<test::FakeViewerController>(log, "c");
    std::shared_ptr<ViewerQuickUnlock> quick =
        std::make_shared<ViewerQuickUnlock>(state, executor, timers, credentials);
    std::shared_ptr<ViewerSessionEvents> events =
        std::make_shared<ViewerSessionEvents>(state, executor, timers, hosts);
};

TEST_F(ViewerQuickUnlockTest, ALockedScreenPromptsOncePerLockCycleAfterItsDelay) {
    lock();
    lock();  // a second report of the same lock schedules nothing more
    timers.advanceBy(ViewerQuickUnlock::autoPromptDelayMs - 1);
    EXPECT_EQ(loads(), 0u);
    timers.advanceBy(1);
    EXPECT_EQ(credentials->calls.back(), std::string("load h ") + reason);
    EXPECT_EQ(sent(), std::vector<std::string>{"c sendUnlockScreen remote-secret"});
    EXPECT_TRUE(state.isQuickUnlockInFlight());
    timers.advanceBy(1000);
    EXPECT_EQ(loads(), 1u);

    apply(viewerevent::ScreenUnlockResult{{true, "unlocked"}});
    EXPECT_FALSE(state.isQuickUnlockInFlight());
    lock(false);
    EXPECT_FALSE(state.hasAutoPromptedUnlockInCurrentLockCycle());
    lock();
    timers.advanceBy(ViewerQuickUnlock::autoPromptDelayMs);
    EXPECT_EQ(loads(), 2u);
}

TEST_F(ViewerQuickUnlockTest, NoAutomaticPromptBeforeTheSessionIsUsableOrUnderTheAppLock) {
    state.setFirstFrameMs(std::nullopt);
    lock();
    timers.advanceBy(1000);
    EXPECT_EQ(loads(), 0u);
    apply(viewerevent::InputReady{300});
    timers.advanceBy(ViewerQuickUnlock::autoPromptDelayMs);
    EXPECT_EQ(loads(), 1u);

    // A new lock cycle under the application lock, also one raised while the prompt waits.
    lock(false);
    state.setIsAppLocked(true);
    lock();
    timers.advanceBy(1000);
    EXPECT_EQ(loads(), 1u);
    lock(false);
    state.setIsAppLocked(false);
    lock();
    timers.advanceBy(ViewerQuickUnlock::autoPromptDelayMs - 1);
    state.setIsAppLocked(true);
    timers.advanceBy(1);
    EXPECT_EQ(loads(), 1u);
}

TEST_F(ViewerQuickUnlockTest, ManualRequestsSayWhyAutomaticOnesStaySilent) {
    const struct {
        const char* what;
        bool saved;
        Load::Case load;
        bool automatic;
        std::optional<std::string> text;
        bool needsUpdate;
        bool stillSaved;
    } cases[] = {
        {"no password", false, Load::Case::loaded, false, noPassword, true, false},
        {"no password, automatic", false, Load::Case::loaded, true, std::nullopt, false, false},
        {"item deleted elsewhere", true, Load::Case::notFound, false, noPassword, true, false},
        {"item deleted, automatic", true, Load::Case::notFound, true, std::nullopt, false, false},
        {"check failed", true, Load::Case::failed, false, "身份验证未通过，请重试", false, true},
        {"check failed, automatic", true, Load::Case::failed, true, std::nullopt, false, true},
        {"sheet dismissed", true, Load::Case::cancelled, false, std::nullopt, false, true},
        {"sheet broken", true, Load::Case::loaded, false, "身份验证未通过，请重试", false, true},
    };
    lock();
    for (const auto& c : cases) {
        state.setSavedUnlockHostIds(c.saved ? std::set<std::string>{"h"} : std::set<std::string>{});
        state.setQuickUnlockErrorMessage(std::nullopt);
        state.setQuickUnlockNeedsPasswordUpdate(false);
        credentials->loadCase = c.load;
        credentials->loadThrows = std::string(c.what) == "sheet broken";
        request(c.automatic);
        EXPECT_EQ(error(), c.text) << c.what;
        EXPECT_EQ(state.quickUnlockNeedsPasswordUpdate(), c.needsUpdate) << c.what;
        EXPECT_EQ(state.savedUnlockHostIds().contains("h"), c.stillSaved) << c.what;
        EXPECT_FALSE(state.isAuthenticatingQuickUnlock()) << c.what;
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(ViewerQuickUnlockTest, ASecondRequestWhileOneRunsDoesNothing) {
    state.setAutoPromptQuickUnlock(false);
    lock();
    credentials->loads.hold = true;
    request();
    EXPECT_TRUE(state.isAuthenticatingQuickUnlock());
    request();
    EXPECT_EQ(loads(), 1u);
    credentials->loads.release();
    executor.runReady();
    EXPECT_FALSE(state.isAuthenticatingQuickUnlock());
    ASSERT_EQ(sent().size(), 1u);
    request();  // in flight now
    EXPECT_EQ(loads(), 1u);
}

TEST_F(ViewerQuickUnlockTest, APasswordArrivingTooLateIsDropped) {
    const struct {
        const char* what;
        std::function<void(ViewerQuickUnlockTest&)> meanwhile;
    } cases[] = {
        {"screen unlocked", [](auto& t) { t.lock(false); }},
        {"session ended", [](auto& t) { t.state.setIsShowingSession(false); }},
        {"another host", [](auto& t) { t.state.setActiveHost(hostRecord("x", "Other", 2)); }},
        {"a new session", [](auto& t) { t.state.beginSessionEpoch(); }},
        {"view only here", [](auto& t) { t.state.setLocalViewOnlyOverride(true); }},
    };
    state.setAutoPromptQuickUnlock(false);
    for (const auto& c : cases) {
        state.setIsShowingSession(true);
        state.setActiveHost(hostRecord("h", "Desk", 1));
        state.setLocalViewOnlyOverride(false);
        lock();
        credentials->loads.hold = true;
        request();
        ASSERT_TRUE(state.isAuthenticatingQuickUnlock()) << c.what;
        c.meanwhile(*this);
        credentials->loads.release();
        executor.runReady();
        EXPECT_FALSE(state.isAuthenticatingQuickUnlock()) << c.what;
        EXPECT_TRUE(sent().empty()) << c.what;
        EXPECT_FALSE(state.isQuickUnlockInFlight()) << c.what;
    }
}

TEST_F(ViewerQuickUnlockTest, ViewOnlySendsNothingButSaveAndUnlockStillSaves) {
    state.setAutoPromptQuickUnlock(false);
    state.setSavedUnlockHostIds({});
    apply(viewerevent::HostState{hostState(true, AccessLevel::view)});
    request();
    EXPECT_EQ(error(), std::nullopt);
    bool saved = false;
    run([](ViewerQuickUnlock* q, bool* out) -> Task<> {
        *out = co_await q->saveQuickUnlockPasswordAndUnlock("typed");
    }(quick.get(), &saved));
    EXPECT_TRUE(saved);
    EXPECT_EQ(credentials->calls, std::vector<std::string>{"save h typed"});
    EXPECT_TRUE(state.savedUnlockHostIds().contains("h"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(ViewerQuickUnlockTest, SaveAndUnlockSendsWhatWasTypedWithoutAPrompt) {
    state.setAutoPromptQuickUnlock(false);
    lock();
    const auto saveAndUnlock = [this](std::string password) {
        bool result = false;
        run([](ViewerQuickUnlock* q, std::string p, bool* out) -> Task<> {
            *out = co_await q->saveQuickUnlockPasswordAndUnlock(std::move(p));
        }(quick.get(), std::move(password), &result));
        return result;
    };
    credentials->saveSucceeds = false;
    EXPECT_FALSE(saveAndUnlock("typed"));
    EXPECT_EQ(error(), "保存密码失败，请重试");
    EXPECT_TRUE(sent().empty());

    credentials->saveSucceeds = true;
    EXPECT_FALSE(saveAndUnlock(""));
    EXPECT_TRUE(saveAndUnlock("typed"));
    EXPECT_EQ(sent(), std::vector<std::string>{"c sendUnlockScreen typed"});
    EXPECT_EQ(loads(), 0u);
    EXPECT_EQ(error(), std::nullopt);
    EXPECT_TRUE(state.hasAutoPromptedUnlockInCurrentLockCycle());

    run(quick->clearQuickUnlockPassword(hostRecord("h", "Desk", 1)));
    EXPECT_EQ(credentials->calls.back(), "delete h");
    EXPECT_FALSE(state.savedUnlockHostIds().contains("h"));
}

TEST_F(ViewerQuickUnlockTest, NoResultWithinSixSecondsTimesOutALateResultStillApplies) {
    state.setAutoPromptQuickUnlock(false);
    lock();
    request();
    timers.advanceBy(ViewerQuickUnlock::resultTimeoutMs - 1);
    EXPECT_TRUE(state.isQuickUnlockInFlight());
    EXPECT_EQ(error(), std::nullopt);
    timers.advanceBy(1);
    EXPECT_FALSE(state.isQuickUnlockInFlight());
    EXPECT_EQ(error(), timeoutText);
    apply(viewerevent::ScreenUnlockResult{{false, "busy"}});
    EXPECT_EQ(error(), "正在处理解锁，请稍候再试");

    // A result just before the deadline cancels it.
    request();
    timers.advanceBy(ViewerQuickUnlock::resultTimeoutMs - 1);
    apply(viewerevent::ScreenUnlockResult{{true, "unlocked"}});
    timers.advanceBy(ViewerQuickUnlock::resultTimeoutMs);
    EXPECT_EQ(error(), std::nullopt);
    EXPECT_FALSE(state.isQuickUnlockInFlight());
}

TEST_F(ViewerQuickUnlockTest, TheHostsReasonsBecomeTheirTexts) {
    const struct {
        std::optional<std::string> reason;
        const char* text;
        bool needsUpdate;
    } cases[] = {
        {"view_only", "当前为仅查看模式，无法解锁 Mac", false},
        {"accessibility_missing", "Mac 尚未开启辅助功能权限，无法自动解锁", false},
        {"busy", "正在处理解锁，请稍候再试", false},
        {"cooldown", "正在处理解锁，请稍候再试", false},
        {std::nullopt, "解锁未成功，请确认 Mac 登录密码是否正确", true},
        {"wrong_password", "解锁未成功，请确认 Mac 登录密码是否正确", true},
    };
    for (const auto& c : cases) {
        state.setIsQuickUnlockInFlight(true);
        apply(viewerevent::ScreenUnlockResult{{false, c.reason}});
        EXPECT_EQ(error(), c.text) << c.reason.value_or("(none)");
        EXPECT_EQ(state.quickUnlockNeedsPasswordUpdate(), c.needsUpdate)
            << c.reason.value_or("(none)");
        EXPECT_FALSE(state.isQuickUnlockInFlight());
    }
}

TEST_F(ViewerQuickUnlockTest, AnUnsentPasswordAndTheSessionsEndStopTheAttempt) {
    state.setAutoPromptQuickUnlock(false);
    lock();
    controller->unlockSends = false;
    request();
    EXPECT_FALSE(state.isQuickUnlockInFlight());
    EXPECT_EQ(error(), "当前无法发送解锁请求，请稍后再试");

    controller->unlockSends = true;
    request();
    ASSERT_TRUE(state.isQuickUnlockInFlight());
    apply(viewerevent::Ended{SessionEndReason::viewerClosed});
    EXPECT_FALSE(state.isQuickUnlockInFlight());
    timers.advanceBy(ViewerQuickUnlock::resultTimeoutMs);
    EXPECT_EQ(error(), std::nullopt);

    // A waiting automatic prompt ends with the session too.
    state.setAutoPromptQuickUnlock(true);
    lock(false);
    lock();
    apply(viewerevent::Ended{SessionEndReason::viewerClosed});
    timers.advanceBy(1000);
    EXPECT_EQ(loads(), 2u);
}

}  // namespace
}  // namespace kx

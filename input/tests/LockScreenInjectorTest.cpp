#include "input/LockScreenInjector.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "input/ScreenLockState.hpp"
#include "input/tests/X11TestSupport.hpp"
#include "platform/X11Connection.hpp"

// Xlib's and GLib's macros come after the test framework's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gio/gio.h>

namespace kx {
namespace {

using testing::ChildProcess;
using testing::keycodesWithoutSymbols;
using testing::XReader;

// A fake password: these tests never see a real one.
const std::string kFakePassword = "P\xc3\xa9\xf0\x9f\x98\x80x-9";  // P é 😀 x - 9

bool haveBuses() {
    return std::getenv("DBUS_SYSTEM_BUS_ADDRESS") && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

// A call on the stand-ins' control interface; false when it failed.
bool mockCall(GBusType bus, const char* name, const char* path, const char* method,
              GVariant* args) {
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(bus, nullptr, &error);
    if (!c) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(c, name, path, "org.freedesktop.DBus.Mock", method, args,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(c);
    const bool ok = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    return ok;
}

bool setLockedHint(bool locked) {
    return mockCall(
        G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
        "UpdateProperties",
        g_variant_new_parsed("('org.freedesktop.login1.Session', {'LockedHint': <%b>})", locked));
}
bool setScreenSaverActive(bool active) {
    return mockCall(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver",
                    "/org/freedesktop/ScreenSaver", "AddMethod",
                    g_variant_new("(sssss)", "org.freedesktop.ScreenSaver", "GetActive", "", "b",
                                  active ? "ret = True" : "ret = False"));
}

// Waits (bounded) until a stand-in's name is on its bus.
bool waitForName(GBusType bus, const char* name, int limitMs = 10000) {
    GDBusConnection* c = g_bus_get_sync(bus, nullptr, nullptr);
    if (!c) return false;
    bool owned = false;
    for (int waited = 0; !owned && waited < limitMs; waited += 20) {
        GVariant* reply = g_dbus_connection_call_sync(
            c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (reply) {
            gboolean has = FALSE;
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
            owned = has;
        }
        if (!owned) g_usleep(20 * 1000);
    }
    g_object_unref(c);
    return owned;
}

TEST(ScreenLockProbeTest, CombinesTheTwoServices) {
    using S = ScreenLockState;
    struct Case {
        std::optional<bool> hint, saver;
        S state;
    };
    const Case cases[] = {
        {true, std::nullopt, S::locked},    {std::nullopt, true, S::locked},
        {false, true, S::locked},           {false, false, S::unlocked},
        {std::nullopt, false, S::unlocked}, {std::nullopt, std::nullopt, S::unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(ScreenLockProbe::combine(c.hint, c.saver), c.state);
    // Unknown is never taken for unlocked.
    EXPECT_EQ(ScreenLockProbe::answerBeforeTyping(S::unknown),
              (std::pair<bool, std::string_view>{false, "failed"}));
    EXPECT_EQ(ScreenLockProbe::answerBeforeTyping(S::unlocked),
              (std::pair<bool, std::string_view>{true, "already_unlocked"}));
    EXPECT_FALSE(ScreenLockProbe::answerBeforeTyping(S::locked));
}

// Runs before the stand-ins start: no service answers.
TEST(ScreenLockProbeTest, UnknownWhenNoServiceAnswers) {
    if (!haveBuses()) GTEST_SKIP() << "no private buses (run under with-xvfb.sh)";
    setenv("XDG_SESSION_ID", "c1", 1);
    EXPECT_EQ(ScreenLockProbe::current(), ScreenLockState::unknown);
}

class LockScreenTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!haveBuses() || !testing::haveDisplay()) return;
        setenv("XDG_SESSION_ID", "c1", 1);
        logind = new ChildProcess(
            {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"}, true);
        screenSaver =
            new ChildProcess({"/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.ScreenSaver",
                              "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
                             true);
        ready = waitForName(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1") &&
                waitForName(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver") &&
                mockCall(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "AddSession",
                         g_variant_new("(ssusb)", "c1", "seat0", static_cast<guint32>(getuid()),
                                       "tester", TRUE)) &&
                setScreenSaverActive(false);
    }
    static void TearDownTestSuite() {
        delete logind;
        delete screenSaver;
        logind = screenSaver = nullptr;
    }
    void SetUp() override {
        if (!haveBuses() || !testing::haveDisplay()) GTEST_SKIP() << "no buses or display";
        ASSERT_TRUE(ready) << "the login-manager and screen-saver stand-ins did not start";
        observer = X11Connection::open();
        ASSERT_TRUE(observer);
        spareBefore = keycodesWithoutSymbols(observer->display());
        options.spareKeycodeStateFile =
            std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "Vantorix" / "unlock-keycodes";
    }
    void TearDown() override {
        if (!observer) return;
        EXPECT_EQ(keycodesWithoutSymbols(observer->display()), spareBefore);
        XkbLockModifiers(observer->display(), XkbUseCoreKbd, LockMask, 0);
        XSync(observer->display(), False);
    }
    static bool locked() { return ScreenLockProbe::current() == ScreenLockState::locked; }

    static inline ChildProcess* logind = nullptr;
    static inline ChildProcess* screenSaver = nullptr;
    static inline bool ready = false;
    std::unique_ptr<X11Connection> observer;
    std::vector<unsigned> spareBefore;
    LockScreenInjector::Options options;
};

TEST_F(LockScreenTest, LockStateFromTheLoginManagerAndTheScreenSaver) {
    ASSERT_TRUE(setLockedHint(false));
    EXPECT_EQ(ScreenLockProbe::current(), ScreenLockState::unlocked);
    ASSERT_TRUE(setLockedHint(true));
    EXPECT_EQ(ScreenLockProbe::current(), ScreenLockState::locked);
    ASSERT_TRUE(setLockedHint(false));
    ASSERT_TRUE(setScreenSaverActive(true));
    EXPECT_EQ(ScreenLockProbe::current(), ScreenLockState::locked);
    ASSERT_TRUE(setScreenSaverActive(false));
}

TEST_F(LockScreenTest, TheLockerReceivesExactlyThePasswordAndUnlocks) {
    // The locker's copy of the fake password, in a private file.
    const auto file = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "locker-password";
    std::ofstream(file) << kFakePassword << "\n";
    chmod(file.c_str(), 0600);
    ASSERT_TRUE(setLockedHint(true));
    XkbLockModifiers(observer->display(), XkbUseCoreKbd, LockMask, LockMask);  // Caps Lock on
    XSync(observer->display(), False);
    XReader locker({"--lock", file.string()});
    ASSERT_TRUE(locker.ready());

    EXPECT_TRUE(
        LockScreenInjector::typePassword(kFakePassword, 15, &LockScreenTest::locked, options));
    EXPECT_EQ(locker.nextLine(5000), std::optional<std::string>("unlocked"));
    EXPECT_EQ(ScreenLockProbe::current(), ScreenLockState::unlocked);
    std::filesystem::remove(file);
}

// On AZERTY the key in A's place gives q, and Control+Q quits many programs: select-all is
// Control with whichever key gives a in the current layout.
TEST_F(LockScreenTest, SelectAllUnderAFrenchLayoutIsControlA) {
    ASSERT_EQ(std::system("setxkbmap -layout fr"), 0);
    struct Restore {
        ~Restore() { (void)std::system("setxkbmap -layout us"); }
    } restore;
    const auto file = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "locker-password";
    std::ofstream(file) << kFakePassword << "\n";
    chmod(file.c_str(), 0600);
    ASSERT_TRUE(setLockedHint(true));
    XReader locker({"--lock", file.string(), "--chords"});
    ASSERT_TRUE(locker.ready());

    EXPECT_TRUE(
        LockScreenInjector::typePassword(kFakePassword, 15, &LockScreenTest::locked, options));
    std::vector<std::string> chords;
    std::optional<std::string> line;
    while ((line = locker.nextLine(5000)) && line->starts_with("chord ")) chords.push_back(*line);
    EXPECT_EQ(line, std::optional<std::string>("unlocked"));
    EXPECT_EQ(chords, std::vector<std::string>{"chord keysym=0x61"});
    std::filesystem::remove(file);
}

TEST_F(LockScreenTest, NothingIsTypedWithoutALockerHoldingTheKeyboard) {
    ASSERT_TRUE(setLockedHint(true));
    XReader window;  // an ordinary focused window, no grab
    ASSERT_TRUE(window.ready());
    EXPECT_FALSE(
        LockScreenInjector::typePassword(kFakePassword, 0, &LockScreenTest::locked, options));
    // A marker key from elsewhere: everything sent before it has arrived when it does.
    Display* dpy = observer->display();
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_z), True, CurrentTime);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_z), False, CurrentTime);
    XSync(dpy, False);
    const auto lines = window.linesUntil([](const std::string& l) {
        return l.find("keysym=0x7a") != std::string::npos && l.starts_with("key release");
    });
    ASSERT_TRUE(lines);
    for (const auto& l : *lines) {
        if (!l.starts_with("key press")) continue;
        // Only the wake tap (Shift) and the marker.
        EXPECT_TRUE(l.ends_with("keysym=0xffe1") || l.ends_with("keysym=0x7a")) << l;
    }
    ASSERT_TRUE(setLockedHint(false));
}

TEST_F(LockScreenTest, StopsWhenTheCheckSaysSoOrWhenCancelled) {
    ASSERT_TRUE(setLockedHint(true));
    const auto file = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "locker-password";
    std::ofstream(file) << kFakePassword << "\n";
    XReader locker({"--lock", file.string()});
    ASSERT_TRUE(locker.ready());
    // The check turns false after the select-all chord: no delete, no characters, no Return.
    int checks = 0;
    EXPECT_FALSE(LockScreenInjector::typePassword(
        kFakePassword, 0, [&] { return ++checks <= 2; }, options));
    std::atomic<bool> cancel{true};
    options.cancelled = [&] { return cancel.load(); };
    EXPECT_FALSE(LockScreenInjector::typePassword(
        kFakePassword, 0, [] { return true; }, options));
    EXPECT_EQ(locker.nextLine(300), std::nullopt) << "the locker saw a Return";
    EXPECT_FALSE(LockScreenInjector::typePassword("", 0, [] { return true; }, {}));
    ASSERT_TRUE(setLockedHint(false));
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace kx

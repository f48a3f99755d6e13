#include "input/XTestInputSink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <thread>

#include "input/HIDToEvdevKeyCode.hpp"
#include "input/HostInputController.hpp"
#include "input/SpareKeycodePool.hpp"
#include "input/UnicodeText.hpp"
#include "input/X11Keyboard.hpp"
#include "input/tests/X11TestSupport.hpp"
#include "platform/X11Connection.hpp"
#include "testsupport/PrivateXServer.hpp"

// Xlib's macros (None, Bool, True) must come after the test framework's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kx {
namespace {

using testing::keycodesWithoutSymbols;
using testing::XReader;

struct Event {
    std::string what;   // "key press", "button release", ...
    unsigned code = 0;  // keycode or button
    unsigned state = 0;
    unsigned long keysym = 0;
    int x = 0, y = 0;
};

std::optional<Event> parse(const std::string& line) {
    static const std::regex key(
        R"(key (press|release) kc=(\d+) state=0x([0-9a-f]+) keysym=0x([0-9a-f]+))");
    static const std::regex button(
        R"(button (press|release) b=(\d+) x=(-?\d+) y=(-?\d+) state=0x([0-9a-f]+))");
    std::smatch m;
    if (std::regex_match(line, m, key)) {
        return Event{"key " + m[1].str(), static_cast<unsigned>(std::stoul(m[2])),
                     static_cast<unsigned>(std::stoul(m[3], nullptr, 16)),
                     std::stoul(m[4], nullptr, 16)};
    }
    if (std::regex_match(line, m, button)) {
        return Event{"button " + m[1].str(),
                     static_cast<unsigned>(std::stoul(m[2])),
                     static_cast<unsigned>(std::stoul(m[5], nullptr, 16)),
                     0,
                     std::stoi(m[3]),
                     std::stoi(m[4])};
    }
    return std::nullopt;
}

class XTestSinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::haveDisplay()) GTEST_SKIP() << "no X display (run under with-xvfb.sh)";
        observer = X11Connection::open();
        ASSERT_TRUE(observer);
        spareBefore = keycodesWithoutSymbols(observer->display());
        reader = std::make_unique<XReader>();
        ASSERT_TRUE(reader->ready());
        stateFile = XTestInputSink::defaultStateFile(observer->name());
        sink = std::make_shared<XTestInputSink>(XTestInputSink::Options{"", stateFile});
        ASSERT_TRUE(sink->inputPermitted());
        controller = std::make_unique<HostInputController>(
            DisplayBounds{0, 0, 1280, 1024, std::nullopt}, true, sink,
            [s = sink.get()] { return s->inputPermitted(); });
    }
    void TearDown() override {
        if (!observer) return;
        controller.reset();
        sink.reset();
        // Everything lent is given back: the same keycodes are without symbols again.
        EXPECT_EQ(keycodesWithoutSymbols(observer->display()), spareBefore);
        EXPECT_FALSE(std::filesystem::exists(stateFile));
    }

    void key(std::uint32_t hid, bool down) {
        controller->handleInput(InputChannelMessage::key({hid, down}));
    }
    void tap(std::uint32_t hid) {
        key(hid, true);
        key(hid, false);
    }
    // Taps z as a marker and returns the events up to its release: everything injected before
    // it has been delivered by then.
    std::vector<Event> eventsUntilMarker() {
        tap(29);
        std::vector<Event> out;
        auto lines = reader->linesUntil([](const std::string& l) {
            auto e = parse(l);
            return e && e->what == "key release" && (e->keysym == XK_z || e->keysym == XK_Z);
        });
        EXPECT_TRUE(lines) << "the marker never arrived";
        if (!lines) return out;
        for (const auto& l : *lines) {
            if (auto e = parse(l)) out.push_back(*e);
        }
        markerState = out[out.size() - 2].state;
        out.resize(out.size() - 2);  // the marker itself
        return out;
    }
    static std::vector<unsigned long> pressedKeysyms(const std::vector<Event>& events) {
        std::vector<unsigned long> out;
        for (const auto& e : events) {
            if (e.what == "key press") out.push_back(e.keysym);
        }
        return out;
    }

    std::unique_ptr<X11Connection> observer;
    unsigned markerState = 0;  // the modifier state at the marker's press
    std::vector<unsigned> spareBefore;
    std::unique_ptr<XReader> reader;
    std::filesystem::path stateFile;
    std::shared_ptr<XTestInputSink> sink;
    std::unique_ptr<HostInputController> controller;
};

TEST_F(XTestSinkTest, KeysAndModifiersOfBothHands) {
    tap(4);          // a
    key(225, true);  // left shift
    tap(4);          // A
    key(225, false);
    key(229, true);  // right shift, then a "mods" message turning shift off: both hands up
    controller->handleInput(InputChannelMessage::mods({true, false, false, false, false, false}));
    tap(5);  // B
    controller->handleInput(InputChannelMessage::mods({false, false, false, false, false, false}));
    tap(5);          // b: no shift key is left down
    key(228, true);  // right control with a: the state carries Control
    tap(4);
    key(228, false);
    const auto events = eventsUntilMarker();
    EXPECT_EQ(pressedKeysyms(events),
              (std::vector<unsigned long>{XK_a, XK_Shift_L, XK_A, XK_Shift_R, XK_B, XK_b,
                                          XK_Control_R, XK_a}));
    bool rightShiftReleased = false;
    for (const auto& e : events) {
        if (e.what == "key release" && e.keysym == XK_Shift_R) rightShiftReleased = true;
        if (e.what == "key press" && e.keysym == XK_b) EXPECT_EQ(e.state & ShiftMask, 0u);
    }
    EXPECT_TRUE(rightShiftReleased);
    EXPECT_EQ(markerState & (ControlMask | ShiftMask), 0u) << "no modifier left down";
    EXPECT_TRUE(controller->pressedKeysSnapshot().empty());
}

TEST_F(XTestSinkTest, BackForwardButtonsAndBoundedWheel) {
    auto click = [&](MouseButton b) {
        controller->handleInput(InputChannelMessage::btn({b, true, 0.25, 0.5, 1}));
        controller->handleInput(InputChannelMessage::btn({b, false, 0.25, 0.5, 1}));
    };
    auto scroll = [&](double dx, double dy, ScrollUnit unit) {
        controller->handleInput(
            InputChannelMessage::scroll({dx, dy, unit, ScrollPhase::none, 0.5, 0.5}));
    };
    click(MouseButton::b4);
    click(MouseButton::b5);
    click(MouseButton::middle);
    scroll(0, 2, ScrollUnit::line);           // two clicks up
    scroll(0, -1e12, ScrollUnit::line);       // capped at ten down
    scroll(NAN, INFINITY, ScrollUnit::line);  // nothing
    scroll(-25, 0, ScrollUnit::pixel);        // two clicks right, 5 pixels carried
    scroll(-5, 0, ScrollUnit::pixel);         // the carry makes a third
    const auto events = eventsUntilMarker();
    std::vector<unsigned> presses;
    for (const auto& e : events) {
        if (e.what == "button press") presses.push_back(e.code);
    }
    std::vector<unsigned> expected{8, 9, 2, 4, 4};
    expected.insert(expected.end(), 10, 5);
    expected.insert(expected.end(), 3, 7);
    EXPECT_EQ(presses, expected);
    for (const auto& e : events) {
        if (e.what == "button press" && e.code >= 8)
            EXPECT_EQ(std::make_pair(e.x, e.y), std::make_pair(320, 512));
    }
}

TEST_F(XTestSinkTest, AHeldKeyGivesOnePress) {
    key(4, true);
    sink->waitIdle();
    // Held longer than the server's autorepeat delay and many repeat periods.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    key(4, false);
    key(4, true);  // pressed again while... not held: one more press
    key(4, true);  // a key-down of a held key: released and pressed again
    key(4, false);
    const auto events = eventsUntilMarker();
    EXPECT_EQ(pressedKeysyms(events), (std::vector<unsigned long>{XK_a, XK_a, XK_a}));
    // Autorepeat is restored once the key is up.
    XKeyboardState state{};
    XGetKeyboardControl(observer->display(), &state);
    const unsigned kc = 38;
    EXPECT_TRUE((state.auto_repeats[kc / 8] >> (kc % 8)) & 1);
}

TEST_F(XTestSinkTest, TextReadsBackExactlyWithCapsLockAndWithShift) {
    const std::string text = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";  // a é 中 😀
    const std::vector<char32_t> expected = decodeUtf8(text);
    auto typed = [&](const std::vector<Event>& events) {
        std::vector<char32_t> out;
        for (const auto& e : events) {
            if (e.what != "key press") continue;
            if (char32_t cp = X11Keyboard::codePointOfKeysym(e.keysym)) out.push_back(cp);
        }
        return out;
    };
    tap(57);  // Caps Lock on
    controller->handleInput(InputChannelMessage::text({text}));
    auto events = eventsUntilMarker();
    // The marker z came out as Z with Caps Lock on; the text did not change case.
    EXPECT_EQ(typed(events), expected);
    tap(57);  // off again
    key(225, true);
    controller->handleInput(InputChannelMessage::text({text}));
    key(225, false);
    events = eventsUntilMarker();
    EXPECT_EQ(typed(events), expected);
    // Control held during text is lifted: the characters are not shortcuts.
    key(224, true);
    controller->handleInput(InputChannelMessage::text({"x\ty"}));
    key(224, false);
    events = eventsUntilMarker();
    for (const auto& e : events) {
        if (e.what == "key press" && (e.keysym == XK_x || e.keysym == XK_y || e.keysym == XK_Tab))
            EXPECT_EQ(e.state & ControlMask, 0u);
    }
    EXPECT_EQ(typed(events), (std::vector<char32_t>{U'x', U'\t', U'y'}));
}

TEST_F(XTestSinkTest, ConsoleSwitchIsNotDelivered) {
    key(224, true);  // control
    key(226, true);  // alt
    tap(58);         // F1: Switch_VT_1 at this level
    key(226, false);
    key(224, false);
    tap(58);  // a plain F1 goes through
    const auto events = eventsUntilMarker();
    EXPECT_EQ(pressedKeysyms(events), (std::vector<unsigned long>{XK_Control_L, XK_Alt_L, XK_F1}));
    EXPECT_EQ(sink->counters().droppedKeys, 1u);
}

TEST_F(XTestSinkTest, ClickLandsAtTargetAfterAnotherClientMovedThePointer) {
    controller->handlePointerMove(0.5, 0.5, 1, false);
    sink->waitIdle();
    XWarpPointer(observer->display(), None, DefaultRootWindow(observer->display()), 0, 0, 0, 0, 10,
                 10);
    XSync(observer->display(), False);
    controller->handleInput(InputChannelMessage::btn({MouseButton::left, true, 0.5, 0.5, 1}));
    XWarpPointer(observer->display(), None, DefaultRootWindow(observer->display()), 0, 0, 0, 0, 20,
                 20);
    XSync(observer->display(), False);
    sink->waitIdle();
    controller->handleInput(InputChannelMessage::btn({MouseButton::left, false, 0.5, 0.5, 1}));
    const auto events = eventsUntilMarker();
    int buttons = 0;
    for (const auto& e : events) {
        if (e.what.starts_with("button")) {
            ++buttons;
            EXPECT_EQ(std::make_pair(e.x, e.y), std::make_pair(640, 512)) << e.what;
        }
    }
    EXPECT_EQ(buttons, 2);
}

// The server's keycodes are found by XKB key name; on an evdev keymap that is evdev + 8.
TEST(X11KeyboardTest, EveryCarriedKeyHasItsKeycode) {
    if (!testing::haveDisplay()) GTEST_SKIP() << "no X display";
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    X11Keyboard keyboard(connection->display());
    for (std::size_t i = 0; i < HIDToEvdevKeyCode::rowCount; ++i) {
        const std::uint16_t evdev = HIDToEvdevKeyCode::rows()[i].keyCode;
        EXPECT_EQ(keyboard.xKeycode(evdev), evdev + 8u) << evdev;
    }
    EXPECT_EQ(keyboard.keycodeForKeysym(XK_Return), 36u);
    EXPECT_FALSE(keyboard.xKeycode(300));  // beyond the server's keycodes
}

// A private server of this test, killed under a live sink: the sink stops injecting and
// reports the permission as gone; the process carries on.
TEST(XTestInputSinkLostServerTest, ALostServerTurnsThePermissionOff) {
    if (!testing::haveDisplay()) GTEST_SKIP() << "no X display";
    testing::PrivateXServer xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";

    auto sink = std::make_shared<XTestInputSink>(XTestInputSink::Options{xvfb.display(), {}});
    ASSERT_TRUE(sink->inputPermitted());
    HostInputController controller(DisplayBounds{0, 0, 640, 480, std::nullopt}, true, sink,
                                   [s = sink.get()] { return s->inputPermitted(); });
    controller.handleInput(InputChannelMessage::key({4, true}));
    sink->waitIdle();
    xvfb.stop();
    for (int i = 0; i < 200 && sink->inputPermitted(); ++i) {
        controller.handlePointerMove(0.1, 0.1, static_cast<std::uint64_t>(i + 1), false);
        sink->waitIdle();
    }
    EXPECT_FALSE(sink->inputPermitted());
    EXPECT_FALSE(controller.handleInput(InputChannelMessage::key({5, true})));
    EXPECT_TRUE(controller.pressedKeysSnapshot().empty());
}

// On a manual clock: a keycode is reused least recently used first, never within the guard of
// its last use or change, and given back once idle.
TEST(SpareKeycodePoolTest, ReuseWaitsOutTheGuard) {
    if (!testing::haveDisplay()) GTEST_SKIP() << "no X display";
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    const auto before = keycodesWithoutSymbols(connection->display());
    std::int64_t now = 1000;
    std::vector<std::int64_t> waits;
    {
        SpareKeycodePool pool(
            connection->display(), {}, [&] { return now; },
            [&](std::int64_t ms) {
                waits.push_back(ms);
                now += ms;
            });
        ASSERT_GE(pool.size(), 2u);
        std::vector<unsigned> lent;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            lent.push_back(*pool.lend(0x01000400UL + i));  // Cyrillic letters
            now += 10;
        }
        EXPECT_TRUE(waits.empty());
        // The same character again takes its keycode without a change.
        EXPECT_EQ(pool.lend(0x01000400UL), lent[0]);
        pool.touch(lent[0]);
        // One more character: the least recently used keycode (the second) once its guard is
        // over: it was last used 10 * (size - 1) ms ago.
        const std::int64_t expectedWait =
            SpareKeycodePool::kRestoreGuardMs - 10 * static_cast<std::int64_t>(pool.size() - 1);
        EXPECT_EQ(pool.lend(0x01000500UL), lent[1]);
        if (expectedWait > 0) EXPECT_EQ(waits, (std::vector<std::int64_t>{expectedWait}));
        now += SpareKeycodePool::kRestoreGuardMs;
        EXPECT_FALSE(pool.giveBackIdle());
    }
    EXPECT_EQ(keycodesWithoutSymbols(connection->display()), before);
}

TEST(SpareKeycodePoolTest, KeycodesLeftByACrashAreGivenBackAtTheNextStart) {
    if (!testing::haveDisplay()) GTEST_SKIP() << "no X display";
    auto observer = X11Connection::open();
    ASSERT_TRUE(observer);
    const auto spare = keycodesWithoutSymbols(observer->display());
    ASSERT_GE(spare.size(), 2u);
    // What a crashed run leaves: a symbol on a spare keycode and the file that lists it.
    KeySym sym = 0x010000e9;
    XChangeKeyboardMapping(observer->display(), static_cast<int>(spare[1]), 1, &sym, 1);
    XSync(observer->display(), False);
    const auto file =
        std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "Vantorix" / "crash-test";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << spare[1] << "\n";
    {
        XTestInputSink sink({"", file});
        sink.waitIdle();
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    EXPECT_EQ(keycodesWithoutSymbols(observer->display()), spare);
}

}  // namespace
}  // namespace kx

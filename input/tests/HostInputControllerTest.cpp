#include "input/HostInputController.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "input/tests/RecordingSink.hpp"

namespace kx {
namespace {

using testing::RecordingSink;
using Actions = std::vector<InjectedInputAction>;

ModifiersMessage mods(bool shift, bool control = false, bool option = false, bool command = false,
                      bool capsLock = false, bool fn = false) {
    return {shift, control, option, command, capsLock, fn};
}
InputChannelMessage key(std::uint32_t hid, bool down) {
    return InputChannelMessage::key({hid, down});
}
InputChannelMessage btn(MouseButton b, bool down, double x = 0.5, double y = 0.5,
                        std::int64_t clicks = 1) {
    return InputChannelMessage::btn({b, down, x, y, clicks});
}

struct Fixture : ::testing::Test {
    DisplayBounds bounds{0, 0, 1440, 900, std::nullopt};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::atomic<bool> trusted{true};
    HostInputController controller{bounds, true, sink, [this] { return trusted.load(); }};
};

TEST(DisplayBoundsTest, ClampAndMap) {
    DisplayBounds b{0, 0, 1440, 900, DisplayBounds::TopNotchExclusion{600, 840, 32}};
    struct Case {
        double nx, ny, x, y;
    };
    const Case cases[] = {
        {1, 1, 1439, 899}, {0.5, 0, 720, 32},  // inside the notch band: moved down
        {0.1, 0, 144, 0},  {NAN, NAN, 0, 0},  {-3, 7, 0, 899}, {0.5, 0.5, 720, 450},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(b.mapNormalizedPoint(c.nx, c.ny), std::make_pair(c.x, c.y))
            << c.nx << "," << c.ny;
    }
    // A display with an origin elsewhere and a degenerate size.
    DisplayBounds side{1440, -200, 0.5, 0, std::nullopt};
    EXPECT_EQ(side.clampPoint(5000, 5000), std::make_pair(1440.0, -200.0));
    EXPECT_EQ((DisplayBounds{100, 50, 800, 600, std::nullopt}.clampPoint(NAN, 1e9)),
              std::make_pair(100.0, 649.0));
}

TEST_F(Fixture, PointerMovesAbsoluteRelativeAndStale) {
    EXPECT_TRUE(controller.handlePointerMove(0.0, 0.0, 0, false));  // 0 is not above 0
    EXPECT_TRUE(sink->take().empty());
    EXPECT_EQ(controller.cursorPosition(), std::make_pair(720.0, 450.0));

    controller.handlePointerMove(1, 1, 7, false);
    controller.handlePointerMove(0.1, 0.1, 5, false);  // stale
    controller.handlePointerMove(-5000, 0, 8, true);   // stops at the left edge
    EXPECT_EQ(sink->take(), (Actions{MouseMoveAction{1439, 899, {}}, MouseMoveAction{0, 899, {}}}));

    controller.resetPointerSequence();
    controller.handlePointerMove(0.5, 0.5, 1, false);
    EXPECT_EQ(sink->take().size(), 1u);
}

TEST_F(Fixture, ButtonsDragsAndScroll) {
    controller.handleInput(btn(MouseButton::b4, true, 0.25, 0.5, 0));
    controller.handleInput(btn(MouseButton::right, true, 0.25, 0.5, 2));
    controller.handlePointerMove(10, 0, 1, true);
    // A scroll does not move the controller's pointer.
    controller.handleInput(
        InputChannelMessage::scroll({1.5, -2, ScrollUnit::line, ScrollPhase::none, 1, 0}));
    controller.handlePointerMove(5, 0, 2, true);
    EXPECT_EQ(sink->take(), (Actions{
                                MouseButtonAction{MouseButton::b4, true, 360, 450, 1},
                                MouseButtonAction{MouseButton::right, true, 360, 450, 2},
                                MouseMoveAction{370, 450, MouseButton::right},
                                ScrollAction{1.5, -2, ScrollUnit::line, ScrollPhase::none, 1439, 0},
                                MouseMoveAction{375, 450, MouseButton::right},
                            }));
    EXPECT_EQ(controller.pressedButtonsSnapshot(),
              (std::set<MouseButton>{MouseButton::right, MouseButton::b4}));
}

TEST_F(Fixture, KeysTrackModifiersAndUnknownUsagesAreIgnored) {
    EXPECT_TRUE(controller.handleInput(key(70, true)));  // print screen: no row
    controller.handleInput(key(225, true));              // left shift
    controller.handleInput(key(4, true));
    controller.handleInput(key(57, true));  // caps lock flips on key down only
    controller.handleInput(key(57, false));
    controller.handleInput(key(57, true));
    controller.handleInput(key(57, false));
    const Actions got = sink->take();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], (InjectedInputAction{KeyAction{42, true, mods(true)}}));
    EXPECT_EQ(got[1], (InjectedInputAction{KeyAction{30, true, mods(true)}}));
    EXPECT_EQ(got[2],
              (InjectedInputAction{KeyAction{58, true, mods(true, false, false, false, true)}}));
    EXPECT_EQ(got[5], (InjectedInputAction{KeyAction{58, false, mods(true)}}));
    EXPECT_EQ(controller.pressedKeysSnapshot(), (std::set<std::uint16_t>{30, 42}));
}

TEST_F(Fixture, ModsMessagesPressTheLeftKeyOnlyWhenNoKeyOfTheModifierIsHeld) {
    // Held by its own key message: no extra press.
    controller.handleInput(key(225, true));
    sink->take();
    controller.handleInput(InputChannelMessage::mods(mods(true)));
    EXPECT_TRUE(sink->take().empty());
    controller.handleInput(InputChannelMessage::mods(mods(false)));
    EXPECT_EQ(sink->take(), (Actions{KeyAction{42, false, mods(false)}}));

    // Control on, then option and command on at once: left keys pressed in that order.
    controller.handleInput(InputChannelMessage::mods(mods(false, true)));
    controller.handleInput(InputChannelMessage::mods(mods(false, true, true, true, true, true)));
    const auto all = mods(false, true, true, true, true, true);
    EXPECT_EQ(sink->take(), (Actions{KeyAction{29, true, mods(false, true)},
                                     KeyAction{56, true, all}, KeyAction{125, true, all}}));
    // Caps lock and fn alone inject nothing.
    controller.handleInput(InputChannelMessage::mods(mods(false, true, true, true)));
    EXPECT_TRUE(sink->take().empty());
}

TEST_F(Fixture, ModsReleaseReleasesBothHandsOfTheModifier) {
    controller.handleInput(key(229, true));  // right shift
    controller.handleInput(InputChannelMessage::mods(mods(true)));
    controller.handleInput(key(228, true));  // right control
    controller.handleInput(key(224, true));  // and left control
    sink->take();
    controller.handleInput(InputChannelMessage::mods(mods(true, true)));  // no change
    EXPECT_TRUE(sink->take().empty());
    controller.handleInput(InputChannelMessage::mods(mods(false, false)));
    EXPECT_EQ(sink->take(),
              (Actions{KeyAction{54, false, mods(false)}, KeyAction{29, false, mods(false)},
                       KeyAction{97, false, mods(false)}}));
    EXPECT_TRUE(controller.pressedKeysSnapshot().empty());
}

TEST_F(Fixture, ReleaseAllOrderAndModifiers) {
    controller.handleInput(btn(MouseButton::right, true));
    controller.handleInput(btn(MouseButton::left, true, 0.25, 0.25));
    controller.handleInput(btn(MouseButton::b5, true, 0.25, 0.25));
    controller.handleInput(key(225, true));  // 42
    controller.handleInput(key(7, true));    // d: 32
    controller.handleInput(key(4, true));    // a: 30
    controller.handleInput(key(230, true));  // 100
    sink->take();
    controller.releaseAll();
    const auto held = mods(true, false, true);
    EXPECT_EQ(sink->take(), (Actions{
                                MouseButtonAction{MouseButton::b5, false, 360, 225, 1},
                                MouseButtonAction{MouseButton::left, false, 360, 225, 1},
                                MouseButtonAction{MouseButton::right, false, 360, 225, 1},
                                KeyAction{30, false, held},
                                KeyAction{32, false, held},
                                KeyAction{42, false, {}},
                                KeyAction{100, false, {}},
                            }));
    controller.releaseAll();  // nothing held: nothing performed
    EXPECT_TRUE(sink->take().empty());
    // The modifier state starts over: a key now carries none.
    controller.handleInput(key(4, true));
    EXPECT_EQ(sink->take(), (Actions{KeyAction{30, true, {}}}));
}

TEST_F(Fixture, ControlWithdrawnOrPermissionLostReleasesOnce) {
    controller.handleInput(btn(MouseButton::left, true));
    sink->take();
    controller.setControlAllowed(false);
    controller.setControlAllowed(false);
    EXPECT_EQ(sink->take(), (Actions{MouseButtonAction{MouseButton::left, false, 720, 450, 1}}));
    EXPECT_FALSE(controller.handleInput(key(4, true)));
    EXPECT_FALSE(controller.handlePointerMove(0.1, 0.1, 1, false));
    EXPECT_TRUE(controller.handleInput(InputChannelMessage::releaseAll()));
    EXPECT_TRUE(sink->take().empty());

    controller.setControlAllowed(true);
    controller.handleInput(key(4, true));
    trusted = false;
    EXPECT_FALSE(controller.handleInput(key(5, true)));
    EXPECT_EQ(sink->take(), (Actions{KeyAction{30, true, {}}, KeyAction{30, false, {}}}));
    trusted = true;
    EXPECT_FALSE(controller.handleInput(key(5, true)));  // stays off until allowed again
}

TEST_F(Fixture, TextIsCleanedLimitedAndChunked) {
    std::string text = "ab\r\ncd\ref\n\tg";
    text += '\x1b';
    text += "\x7f\xc2\x85h";  // DEL and NEL are control characters too
    controller.handleInput(InputChannelMessage::text({text}));
    const std::vector<std::uint16_t> expected{'a', 'b', 0x0D, 'c',  'd', 0x0D,
                                              'e', 'f', 0x0D, 0x09, 'g', 'h'};
    EXPECT_EQ(sink->take(), (Actions{UnicodeChunkAction{expected}}));

    // 5000 code points, astral ones included: only the first 4096 are typed.
    std::string many;
    for (int i = 0; i < 2500; ++i) many += "x\xf0\x9f\x98\x80";
    controller.handleInput(InputChannelMessage::text({many}));
    std::size_t units = 0;
    for (const auto& a : sink->take()) {
        const auto& chunk = std::get<UnicodeChunkAction>(a).utf16;
        EXPECT_LE(chunk.size(), 16u);
        EXPECT_FALSE(chunk.back() >= 0xD800 && chunk.back() <= 0xDBFF);
        units += chunk.size();
    }
    EXPECT_EQ(units, 2048u * 3);
    EXPECT_EQ(controller.droppedTextCodePoints(), 5000u - 4096u);
}

// Racing key presses against release-all and control changes: whatever interleaving, the sink
// sees every press before its release, and once everything is released nothing stays down.
TEST_F(Fixture, ConcurrentReleaseAllAndKeyDownsLeaveNothingHeld) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> typists;
    for (int t = 0; t < 3; ++t) {
        typists.emplace_back([&, t] {
            for (int i = 0; i < 2000 && !stop; ++i) {
                const std::uint32_t hid = 4 + static_cast<std::uint32_t>((i + t * 7) % 26);
                controller.handleInput(key(hid, true));
                if (i % 3 == 0) controller.handleInput(key(hid, false));
                controller.handleInput(btn(MouseButton::left, i % 2 == 0));
                controller.handleInput(InputChannelMessage::mods(mods(i % 2 == 0, i % 5 == 0)));
            }
        });
    }
    std::thread releaser([&] {
        for (int i = 0; i < 500; ++i) {
            controller.releaseAll();
            if (i % 50 == 0) {
                controller.setControlAllowed(false);
                controller.setControlAllowed(true);
            }
        }
    });
    for (auto& t : typists) t.join();
    releaser.join();
    controller.releaseAll();
    EXPECT_TRUE(controller.pressedKeysSnapshot().empty());
    EXPECT_TRUE(controller.pressedButtonsSnapshot().empty());

    // Replay what the sink got: no key or button may end down.
    std::map<std::uint16_t, bool> keys;
    std::map<MouseButton, bool> buttons;
    for (const auto& a : sink->take()) {
        if (const auto* k = std::get_if<KeyAction>(&a)) keys[k->keyCode] = k->down;
        if (const auto* b = std::get_if<MouseButtonAction>(&a)) buttons[b->button] = b->down;
    }
    for (const auto& [code, down] : keys) EXPECT_FALSE(down) << code;
    for (const auto& [b, down] : buttons) EXPECT_FALSE(down) << wireString(b);
}

}  // namespace
}  // namespace kx

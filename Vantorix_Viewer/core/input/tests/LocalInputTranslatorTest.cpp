/*
 * Feeds plain events to the translator and compares the exact sequence of calls that reach a
 * recording port. The expected strings carry positions, click counts and modifiers, so order and
 * content are checked together. The tests go from the gate and point mapping over clicks,
 * scrolling and keys to the release of held input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vantorix_Viewer/core/input/LocalInputTranslator.hpp"
#include "Vantorix_Viewer/core/input/tests/RecordingInputPort.hpp"
#include "input/HIDToEvdevKeyCode.hpp"

namespace kx {
namespace {

using T = LocalInputEvent::Type;

struct TranslatorFixture {
    // In this layer a point maps to x / 200 and (y - 50) / 100: (100, 100) becomes 0.5,0.5 and
    // (200, 150) becomes 1,1.
    static LocalInputEvent at(T type, double x, double y, std::int64_t timeMs = 0,
                              LocalButton button = LocalButton::left) {
        LocalInputEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.layerWidth = 200;
        e.layerHeight = 200;  // the picture fills 0…200 × 50…150
        e.timeMs = timeMs;
        e.button = button;
        return e;
    }
    // Layer size and position stay 0, since key handling does not read them.
    static LocalInputEvent keyEvent(T type, std::uint16_t evdev, LocalModifiers m = {},
                                    bool repeat = false) {
        LocalInputEvent e;
        e.type = type;
        e.evdevKeyCode = evdev;
        e.modifiers = m;
        e.autoRepeat = repeat;
        return e;
    }
    // Declared before the translator, which binds a reference to it: members are built in this
    // order and destroyed in reverse.
    test::RecordingInputPort port;
    LocalInputTranslator input{port};
};

constexpr std::uint16_t evdevA = 30;
constexpr std::uint16_t evdevLeftShift = 42;
constexpr std::uint32_t usageA = 4;

TEST(LocalInputTranslator, TheGateDropsEverythingAndMovesItDropsAreNotCounted) {
    TranslatorFixture f;
    // Nothing is held yet, so closing the gate sends no release and the log can stay empty.
    f.input.setInputDisabled(true);
    f.input.handle(f.at(T::move, 10, 60));
    f.input.handle(f.at(T::buttonDown, 10, 60));
    f.input.handle(f.keyEvent(T::keyDown, evdevA));
    f.input.setInputDisabled(false);
    f.port.control = false;  // view only
    f.input.handle(f.at(T::move, 10, 60));
    f.input.handle(f.keyEvent(T::keyDown, evdevA));
    EXPECT_TRUE(f.port.calls.empty());
    f.port.control = true;
    f.input.handle(f.at(T::move, 100, 100));
    f.input.handle(f.at(T::move, 200, 150));
    // Two moves were dropped before these, yet the numbers start at 2, the first after the initial
    // 1.
    EXPECT_EQ(f.port.calls, (std::vector<std::string>{"move #2 0.5,0.5", "move #3 1,1"}));
}

TEST(LocalInputTranslator, PointsClampToThePictureAndEmptySizesCountAsOne) {
    TranslatorFixture f;
    // x is 50 / 200 = 0.25; y = 10 lies above the picture's top edge at 50 and clamps to 0.
    f.input.handle(f.at(T::buttonDown, 50, 10));    // the bar above
    f.input.handle(f.at(T::buttonUp, 50, 190));     // the bar below
    // Same time as the first press, but 80 points away in x and 90 in y, far over the default
    // distance of 5, so it counts 1 again.
    f.input.handle(f.at(T::buttonDown, -30, 100));  // left of the layer
    LocalInputEvent empty = f.at(T::move, 0, 0);
    empty.layerWidth = 0;
    empty.layerHeight = 0;
    // With the video size 0 as well, the mapping must still give a finite point, here 0,0.
    f.port.videoW = 0;
    f.port.videoH = 0;
    f.input.handle(empty);
    EXPECT_EQ(f.port.calls, (std::vector<std::string>{"left down 0.25,0 x1", "left up 0.25,1 x1",
                                                      "left down 0,0.5 x1", "move #2 0,0"}));
}

TEST(LocalInputTranslator, ClickCountsLeftOnlyRightAlwaysOneOtherButtonsNothing) {
    TranslatorFixture f;
    f.input.configureClicks(400, 4);
    // Presses 100 ms apart at one spot count 1, 2 and 3, and each release repeats the count of its
    // press.
    for (std::int64_t t : {0, 100, 200}) {
        f.input.handle(f.at(T::buttonDown, 100, 100, t));
        f.input.handle(f.at(T::buttonUp, 100, 100, t + 50));
    }
    // 800 ms after the press at 200, over the interval of 400.
    f.input.handle(f.at(T::buttonDown, 100, 100, 1000));  // too late: a new series
    f.input.handle(f.at(T::buttonUp, 100, 100, 1010));
    // Only 100 ms later, but 10 points away where 4 are allowed; x becomes 110 / 200 = 0.55.
    f.input.handle(f.at(T::buttonDown, 110, 100, 1100));  // too far
    f.input.handle(f.at(T::buttonUp, 110, 100, 1110));
    // Near enough in time and place for a double click, yet both go out as 1, because the count is
    // sent for the left button alone.
    for (std::int64_t t : {2000, 2100}) {
        f.input.handle(f.at(T::buttonDown, 100, 100, t, LocalButton::right));
        f.input.handle(f.at(T::buttonUp, 100, 100, t, LocalButton::right));
    }
    // These return before the gate and the port, so they add nothing to the expected calls.
    for (LocalButton b : {LocalButton::middle, LocalButton::back, LocalButton::forward}) {
        f.input.handle(f.at(T::buttonDown, 100, 100, 3000, b));
        f.input.handle(f.at(T::buttonUp, 100, 100, 3000, b));
    }
    EXPECT_EQ(f.port.calls,
              (std::vector<std::string>{
                  "left down 0.5,0.5 x1", "left up 0.5,0.5 x1", "left down 0.5,0.5 x2",
                  "left up 0.5,0.5 x2", "left down 0.5,0.5 x3", "left up 0.5,0.5 x3",
                  "left down 0.5,0.5 x1", "left up 0.5,0.5 x1", "left down 0.55,0.5 x1",
                  "left up 0.55,0.5 x1", "right down 0.5,0.5 x1", "right up 0.5,0.5 x1",
                  "right down 0.5,0.5 x1", "right up 0.5,0.5 x1"}));
}

TEST(LocalInputTranslator, WheelAndPixelScrollingWithThePhaseTable) {
    namespace P = LocalScrollPhase;
    struct Row {
        unsigned phase, momentum;
        ScrollPhase expected;
    };
    const std::vector<Row> rows = {
        {0, 0, ScrollPhase::none},
        {P::mayBegin, 0, ScrollPhase::none},
        {P::began, 0, ScrollPhase::began},
        {P::changed, 0, ScrollPhase::changed},
        {P::stationary, 0, ScrollPhase::changed},
        {P::ended, 0, ScrollPhase::ended},
        {P::cancelled, 0, ScrollPhase::ended},
        {0, P::began, ScrollPhase::momentumBegan},
        {P::changed, P::changed, ScrollPhase::momentumChanged},
        {0, P::cancelled, ScrollPhase::momentumEnded},
    };
    // The printed pair names the failing row, as the phase bits and the momentum bits.
    for (const auto& r : rows)
        EXPECT_EQ(LocalInputTranslator::scrollPhase(r.phase, r.momentum), r.expected)
            << r.phase << "/" << r.momentum;
    TranslatorFixture f;
    LocalInputEvent wheel = f.at(T::scroll, 100, 100);
    // One notch, 120 / 120, gives one line. The translator passes deltas through unscaled, so the
    // division belongs to whoever builds the event.
    wheel.scrollDy = -120 / LocalInputTranslator::wheelNotch;
    f.input.handle(wheel);
    LocalInputEvent pixels = f.at(T::scroll, 100, 100);
    // Selects the pixel unit; the delta of 3.5 arrives unchanged.
    pixels.preciseScroll = true;
    pixels.scrollDx = 3.5;
    pixels.phase = P::began;
    f.input.handle(pixels);
    EXPECT_EQ(f.port.calls,
              (std::vector<std::string>{"scroll 0,-1 line none", "scroll 3.5,0 pixel began"}));
}

TEST(LocalInputTranslator, KeysModifiersRepeatsAndKeysWithoutUsage) {
    TranslatorFixture f;
    const LocalModifiers shift{.shift = true};
    // Shift alone: two states, no key.
    f.input.handle(f.keyEvent(T::keyDown, evdevLeftShift, shift));
    f.input.handle(f.keyEvent(T::keyUp, evdevLeftShift, {}));
    // A held letter: each repeat is modifiers then key down; the repeat's releases go.
    f.input.handle(f.keyEvent(T::keyDown, evdevA));
    // Marked as a repeat, so it is dropped and the letter stays held.
    f.input.handle(f.keyEvent(T::keyUp, evdevA, {}, true));
    // The repeated press is sent in full again, modifiers and then key.
    f.input.handle(f.keyEvent(T::keyDown, evdevA, {}, true));
    // The real release: the key goes up first, then the modifiers follow.
    f.input.handle(f.keyEvent(T::keyUp, evdevA));
    // No usage (print screen, 99): the modifiers alone; none at all for a missing code.
    f.input.handle(f.keyEvent(T::keyDown, 99, {.control = true}));
    // Even without a usage the release sends the modifiers, which clears the control state on the
    // remote side.
    f.input.handle(f.keyEvent(T::keyUp, 99));
    // Caps lock takes the modifier path: its locked state goes out and no key does.
    LocalInputEvent caps = f.keyEvent(T::keyDown, 58, {.capsLock = true});
    f.input.handle(caps);
    EXPECT_EQ(f.port.calls, (std::vector<std::string>{"mods shift", "mods", "mods", "key 4 down",
                                                      "mods", "key 4 down", "key 4 up", "mods",
                                                      "mods control", "mods", "mods caps"}));
    // The expected "key 4" strings rest on this mapping from evdev 30 to usage 4.
    ASSERT_EQ(HIDToEvdevKeyCode::hidUsage(evdevA), usageA);
}

TEST(LocalInputTranslator, FocusLossAndAClosingGateReleaseWhatIsHeld) {
    TranslatorFixture f;
    f.input.releaseAll();  // focus loss always releases
    f.input.handle(f.keyEvent(T::keyDown, evdevA));
    f.input.setInputDisabled(true);  // a dialog opens with a key down
    // Dropped by the closed gate; the release sent when the dialog opened already covers this key.
    f.input.handle(f.keyEvent(T::keyUp, evdevA));
    f.input.setInputDisabled(false);
    f.input.setInputDisabled(true);  // nothing held: nothing sent
    f.input.setInputDisabled(false);
    f.input.handle(f.at(T::buttonDown, 100, 100));
    f.port.control = false;  // view only switched on while the button is down
    // Changing the port's permission does not notify the translator, so this call is what releases
    // the button. The repeated call finds nothing held and stays silent.
    f.input.refreshGate();
    f.input.refreshGate();
    f.port.control = true;
    // Shift is not in the set of held keys, but the modifier state sent for it counts as held.
    f.input.handle(f.keyEvent(T::keyDown, evdevLeftShift, {.shift = true}));
    // The port gets its background step in place of a plain release, so no further "releaseAll" is
    // logged.
    f.input.windowHidden();
    EXPECT_FALSE(f.input.holdsAnything());
    EXPECT_EQ(f.port.calls, (std::vector<std::string>{"releaseAll", "mods", "key 4 down",
                                                      "releaseAll", "left down 0.5,0.5 x1",
                                                      "releaseAll", "mods shift", "background"}));
}

}  // namespace
}  // namespace kx

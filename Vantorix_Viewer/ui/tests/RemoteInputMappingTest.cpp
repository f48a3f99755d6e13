// The input layer's mapping from the toolkit's events: evdev codes, the modifier state after a
// modifier key, the buttons that reach the host and the wheel's units and phases.

#include <gtest/gtest.h>

#include "Vantorix_Viewer/ui/RemoteInputOverlayItem.hpp"

namespace kx {
namespace {

using Item = RemoteInputOverlayItem;

// X11 key codes are the kernel's evdev codes plus 8, so 38 gives 30. Code 8 would give 0, which
// evdev reserves, and anything lower would wrap around in unsigned arithmetic; both yield no code.
TEST(RemoteInputMapping, ScanCodesLessEightAreEvdevCodes) {
    EXPECT_EQ(Item::evdevCode(38), std::optional<std::uint16_t>(30));  // A
    EXPECT_EQ(Item::evdevCode(66), std::optional<std::uint16_t>(58));  // Caps Lock
    EXPECT_EQ(Item::evdevCode(0), std::nullopt);                       // a synthesised event
    EXPECT_EQ(Item::evdevCode(8), std::nullopt);
}

// On X11 the toolkit's modifiers for a modifier key's own event describe the moment before it. A
// press of Super arrives without Meta and its release still with it, so the key's code and
// direction must correct that one flag while the others are kept. Without a code there is nothing
// to correct, and the toolkit's flags are taken as they are.
TEST(RemoteInputMapping, ModifierKeysSetTheirOwnStateAfterTheEvent) {
    struct Case {
        const char* what;
        Qt::KeyboardModifiers qt;
        std::optional<std::uint16_t> evdev;
        bool down;
        LocalModifiers want;
    };
    const Case cases[] = {
        // The key's own state wins over what the toolkit reported.
        {"Super pressed", Qt::NoModifier, 125, true, {.command = true}},
        {"Super released", Qt::MetaModifier, 125, false, {}},
        {"right Super with Shift held",
         Qt::ShiftModifier,
         126,
         true,
         {.shift = true, .command = true}},
        {"Shift pressed", Qt::ShiftModifier, 42, true, {.shift = true}},
        {"right Shift released", Qt::NoModifier, 54, false, {}},
        {"Alt is option", Qt::NoModifier, 56, true, {.option = true}},
        {"AltGr is option too", Qt::GroupSwitchModifier, 100, true, {.option = true}},
        {"a letter with AltGr held", Qt::GroupSwitchModifier, 30, true, {.option = true}},
        {"right Control", Qt::ControlModifier, 97, true, {.control = true}},
        {"a letter keeps the held ones",
         Qt::ControlModifier | Qt::AltModifier,
         30,
         true,
         {.control = true, .option = true}},
        {"no code", Qt::MetaModifier, std::nullopt, true, {.command = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Item::modifiersAfter(c.qt, c.evdev, c.down, false), c.want);
    }
    // Caps Lock has its own argument because Qt::KeyboardModifiers has no flag for it; the table
    // above passes false throughout.
    LocalModifiers caps = Item::modifiersAfter(Qt::NoModifier, 30, true, true);
    EXPECT_TRUE(caps.capsLock);
}

// The mapping itself drops nothing: middle, back and forward keep values of their own, and leaving
// them out happens later. A button without a value of its own, such as ExtraButton5, becomes
// middle and so shares its fate.
TEST(RemoteInputMapping, OnlyLeftAndRightAreReportedButtons) {
    EXPECT_EQ(Item::localButton(Qt::LeftButton), LocalButton::left);
    EXPECT_EQ(Item::localButton(Qt::RightButton), LocalButton::right);
    EXPECT_EQ(Item::localButton(Qt::MiddleButton), LocalButton::middle);
    EXPECT_EQ(Item::localButton(Qt::BackButton), LocalButton::back);
    EXPECT_EQ(Item::localButton(Qt::ForwardButton), LocalButton::forward);
    EXPECT_EQ(Item::localButton(Qt::ExtraButton5), LocalButton::middle);
}

TEST(RemoteInputMapping, WheelNotchesAreLinesAndPixelsKeepTheirPhases) {
    namespace P = LocalScrollPhase;
    // Qt gives a wheel's angle in eighths of a degree, 120 to a usual notch, so -240 becomes -2
    // lines. When pixels are given they pass through unscaled and the event is marked precise.
    struct Step {
        QPoint angle;
        QPointF pixels;
        Qt::ScrollPhase phase;
        double dx, dy;
        bool precise;
        unsigned wantPhase, wantMomentum;
    };
    // The rows are one continuous sequence and depend on their order. The same ScrollEnd closes
    // the finger's phase in the sixth row but the momentum in the ninth, because momentum rows
    // came between. The last row shows that pixels without a phase set neither field.
    const Step steps[] = {
        {{0, 120}, {}, Qt::NoScrollPhase, 0, 1, false, 0, 0},
        {{0, -240}, {}, Qt::NoScrollPhase, 0, -2, false, 0, 0},
        {{-120, 0}, {}, Qt::NoScrollPhase, -1, 0, false, 0, 0},
        {{}, {0, 3}, Qt::ScrollBegin, 0, 3, true, P::began, 0},
        {{}, {2, 5}, Qt::ScrollUpdate, 2, 5, true, P::changed, 0},
        {{}, {0, 1}, Qt::ScrollEnd, 0, 1, true, P::ended, 0},
        {{}, {0, 8}, Qt::ScrollMomentum, 0, 8, true, 0, P::began},
        {{}, {0, 4}, Qt::ScrollMomentum, 0, 4, true, 0, P::changed},
        {{}, {0, 1}, Qt::ScrollEnd, 0, 1, true, 0, P::ended},
        {{}, {0, 2}, Qt::NoScrollPhase, 0, 2, true, 0, 0},
    };
    // Carried by reference from one wheel() call to the next: it tells the first momentum event
    // (began) from later ones (changed), and which phase a ScrollEnd belongs to. Resetting it for
    // each row would break the eighth and ninth.
    bool inMomentum = false;
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        // A fresh event for each step, so a phase left by the previous row cannot satisfy the
        // checks.
        LocalInputEvent e;
        Item::wheel(s.angle, s.pixels, s.phase, inMomentum, e);
        EXPECT_EQ(e.type, LocalInputEvent::Type::scroll);
        EXPECT_EQ(e.scrollDx, s.dx);
        EXPECT_EQ(e.scrollDy, s.dy);
        EXPECT_EQ(e.preciseScroll, s.precise);
        EXPECT_EQ(e.phase, s.wantPhase);
        EXPECT_EQ(e.momentumPhase, s.wantMomentum);
    }
}

}  // namespace
}  // namespace kx

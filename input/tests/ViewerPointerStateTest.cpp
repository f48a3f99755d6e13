#include "input/ViewerPointerState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kx {
namespace {

PointerMoveMessage moveOf(const PointerChannelMessage& m) {
    return *m.get<PointerChannelKind::move>();
}

TEST(ViewerPointerState, TrackpadGainCurve) {
    struct Case {
        double speed, gain;
    };
    const Case cases[] = {{0, 0.45},  {2, 0.81},  {3, 1.0}, {11, 1.72},
                          {12, 1.81}, {30, 2.53}, {40, 2.6}};
    for (const Case& c : cases)
        EXPECT_NEAR(ViewerPointerState::trackpadGain(c.speed), c.gain, 1e-9);
}

TEST(ViewerPointerState, MessagesAreNumberedAndPositionsLimited) {
    ViewerPointerState s(ViewerInputMode::trackpad, 0.5, 0.5);
    EXPECT_EQ(moveOf(s.moveAbsolute(1.5, NAN)), (PointerMoveMessage{1, 0, 1}));
    EXPECT_EQ(*s.relativeMove(-3.5, 2).get<PointerChannelKind::relative>(),
              (PointerRelativeMessage{-3.5, 2, 2}));
    EXPECT_EQ(s.normalizedX, 1);  // a relative message leaves the position alone

    // Speed 2 in a 100-point-wide view with sensitivity 1: x moves by 0.81 * 2 / 100.
    s.moveAbsolute(0.5, 0.5);
    const auto m = moveOf(s.moveTrackpad(2, 0, 1, 100, NAN));
    EXPECT_NEAR(m.x, 0.5 + 0.0162, 1e-12);
    EXPECT_EQ(m.y, 0.5);
    EXPECT_EQ(m.seq, 4u);

    s.nextPointerSeq = std::numeric_limits<std::uint64_t>::max();
    s.relativeMove(0, 0);
    EXPECT_EQ(s.nextPointerSeq, 0u);  // wraps without error
}

TEST(ViewerPointerState, NaNTrackpadMoveKeepsThePreviousPosition) {
    ViewerPointerState s(ViewerInputMode::trackpad, 0.3, 0.7);
    EXPECT_EQ(moveOf(s.moveTrackpad(NAN, 1, 1, 100, 100)), (PointerMoveMessage{0.3, 0.7, 1}));
    EXPECT_EQ(moveOf(s.moveTrackpad(1, NAN, 1, 100, 100)), (PointerMoveMessage{0.3, 0.7, 2}));
    // An infinite movement is still a number: it ends at the edge.
    const auto m = moveOf(s.moveTrackpad(std::numeric_limits<double>::infinity(), 0, 1, 100, 100));
    EXPECT_EQ(m.x, 1);
    EXPECT_EQ(m.y, 0.7);
}

TEST(ViewerPointerState, ClickMessages) {
    const auto msgs = ViewerPointerState::clickMessages(MouseButton::left, 2, 0.25, 0.75);
    EXPECT_EQ(msgs[0], InputChannelMessage::btn({MouseButton::left, true, 0.25, 0.75, 2}));
    EXPECT_EQ(msgs[1], InputChannelMessage::btn({MouseButton::left, false, 0.25, 0.75, 2}));
}

TEST(SessionPointerStates, OneNumberingPerSessionAcrossViews) {
    SessionPointerStates states;
    auto seqFromView = [&](const std::string& session) {
        return states.with(session, ViewerInputMode::direct, [](ViewerPointerState& s) {
            return moveOf(s.moveAbsolute(0.1, 0.1)).seq;
        });
    };
    // Two views of one session share the numbering, so the host drops neither's messages.
    EXPECT_EQ(seqFromView("s1"), 1u);
    EXPECT_EQ(seqFromView("s1"), 2u);
    EXPECT_EQ(seqFromView("s2"), 1u);  // a new session starts again
    states.endSession("s2");
    EXPECT_EQ(seqFromView("s2"), 1u);
    states.endSession("other");
    EXPECT_EQ(seqFromView("s2"), 2u);
}

}  // namespace
}  // namespace kx

/*
 * Queues keys, buttons, moves, scrolls and text on a ViewerInputChain and compares what reaches a
 * fake controller with a text log. The send calls only queue work: executor.runReady() runs what
 * is due, and the timers move on only when a test advances them. Controller and fixture share one
 * log, whose entries end in the fake time, so a test can check order and delay together. A hung
 * controller call holds the chain busy, which lets tests look at the links waiting behind it.
 */
#include <gtest/gtest.h>

#include "Vantorix_Viewer/core/ViewerInputChain.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

class ViewerInputChainTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    ViewerInputChainTest() {
        // Puts the fake clock's time into the log entries, as in "@12", so the delay between two
        // calls can be read from the log.
        controller->setLogTimes([this] { return timers.nowMs(); });
        state.setSessionController(controller);
        SessionGrants control;
        control.access = AccessLevel::control;
        state.setActiveGrants(control);
    }
    std::vector<std::string> sent() { return *log; }

    std::shared_ptr<test::FakeViewerController> controller =
        std::make_shared<test::FakeViewerController>(log, "c");
    std::shared_ptr<ViewerInputChain> input =
        std::make_shared<ViewerInputChain>(state, executor, timers);
};

TEST_F(ViewerInputChainTest, AShiftClickKeepsItsOrderWithTheReleaseAtLeast12MsAfterThePress) {
    input->sendModifiers(true, false, false, false, false, false);
    input->sendMouseButton(MouseButton::left, true, 0.5, 0.5, 1);
    input->sendMouseButton(MouseButton::left, false, 0.5, 0.5, 1);
    input->sendModifiers(false, false, false, false, false, false);
    // This move is queued last and must not overtake the delayed release. The press goes out at 0
    // and the release at 12, so the cleared modifiers and the move carry @12 too.
    input->sendPointerMove(1, 0.6, 0.5);
    executor.runReady();
    timers.advanceTo(100);
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"c modifiers shift @0", "c button left down 0.5,0.5 @0",
                                        "c button left up 0.5,0.5 @12", "c modifiers @12",
                                        "c move 0.6,0.5 #1 @12"}));
}

TEST_F(ViewerInputChainTest, LinksQueuedBeforeANewEpochAreDropped) {
    // The first input call stays pending until release(), so later links have to wait behind it.
    controller->hang.insert("input");
    input->sendMouseButton(MouseButton::left, true, 0.1, 0.1, 1);  // running, hung
    input->sendKey(4, true);
    input->sendMouseButton(MouseButton::left, false, 0.1, 0.1, 1);
    executor.runReady();
    state.beginSessionEpoch();  // the session was replaced meanwhile
    controller->release();
    timers.advanceTo(100);
    EXPECT_EQ(sent(), (std::vector<std::string>{"c button left down 0.1,0.1 @0"}));
}

TEST_F(ViewerInputChainTest, MovesCoalesceWhileTheControllerIsBusyButButtonsStay) {
    controller->hang.insert("input");
    input->sendPointerMove(1, 0.1, 0.1);
    executor.runReady();  // running, hung
    input->sendPointerMove(2, 0.2, 0.2);
    input->sendPointerMove(3, 0.3, 0.3);
    input->sendScroll(0, 1, ScrollUnit::line, ScrollPhase::none, 0.3, 0.3);
    input->sendPointerMove(4, 0.4, 0.4);
    input->sendPointerMove(5, 0.5, 0.5);
    executor.runReady();
    // The running move is not counted. Move 3 replaced move 2 and move 5 replaced move 4, but the
    // scroll between them keeps the two pairs apart: move, scroll, move.
    EXPECT_EQ(input->queuedLinks(), 3u);
    controller->release();
    executor.runReady();
    EXPECT_EQ(sent(), (std::vector<std::string>{"c move 0.1,0.1 #1 @0", "c move 0.3,0.3 #3 @0",
                                                "c scroll 0,1 @0", "c move 0.5,0.5 #5 @0"}));
}

TEST_F(ViewerInputChainTest, TheQueueIsCappedByDroppingMovesNeverKeys) {
    controller->hang.insert("input");
    input->sendPointerMove(0, 0, 0);
    executor.runReady();  // running, hung
    // The key in each pass separates the moves so they cannot merge. Twice the limit is offered,
    // and the queue comes down to the limit by giving up the moves.
    for (std::uint64_t i = 1; i <= ViewerInputChain::maxQueuedLinks; ++i) {
        input->sendPointerMove(i, 0, 0);
        input->sendKey(4, i % 2 == 1);
    }
    executor.runReady();
    EXPECT_EQ(input->queuedLinks(), ViewerInputChain::maxQueuedLinks);
    controller->release();
    executor.runReady();
    std::size_t keys = 0;
    // rfind with position 0 matches only at the start of the entry, and the comparison adds 1 or
    // 0.
    for (const auto& l : *log) keys += l.rfind("c key", 0) == 0;
    EXPECT_EQ(keys, ViewerInputChain::maxQueuedLinks);
}

TEST_F(ViewerInputChainTest, ViewOnlySendsNothingAndKeepsTheCursor) {
    state.setLocalViewOnlyOverride(true);
    input->sendPointerMove(1, 0.9, 0.9);
    input->sendMouseButton(MouseButton::left, true, 0.9, 0.9, 1);
    input->sendKey(4, true);
    input->sendKeyboardText("x");
    executor.runReady();
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(state.virtualCursorNormalized(), (ViewerPoint{0.5, 0.5}));
    state.setLocalViewOnlyOverride(false);
    // Control is back here, so it is the empty text itself that sends nothing.
    input->sendKeyboardText("");
    executor.runReady();
    EXPECT_TRUE(log->empty());
}

TEST_F(ViewerInputChainTest, FollowCursorPansAZoomedPictureToKeepTheCursorInView) {
    struct Row {
        bool fill;
        double zoom, x, y;
        double panX, panY;
    };
    // Fitted to 1000 wide, the picture is 2000 wide at zoom 2, so x 0.9 lies 800 right of the
    // centre; a pan of -372 brings it to 428, inside the half width of 500. Filled, it is 1066.67
    // wide and overhangs by 33.33 on each side, which bounds the pan in the third row.
    for (const Row& r : {Row{false, 2, 0.9, 0.5, -372, 0}, Row{false, 1, 0.99, 0.5, 0, 0},
                         Row{true, 1, 0.99, 0.5, -100.0 / 3, 0}, Row{false, 2, 0.5, 0.5, 0, 0}}) {
        state.setActiveViewportSize({1000, 600});
        state.setRemoteVideoSize({1920, 1080});
        state.setFillScreen(r.fill);
        state.setZoomScale(r.zoom);
        // The rows share one state, so the pan of the row before has to be cleared.
        state.setPanX(0);
        state.setPanY(0);
        input->sendPointerMove(1, r.x, r.y);
        // Checked before the executor runs: the pan changes within sendPointerMove, not when the
        // queued link is sent.
        EXPECT_NEAR(state.panX(), r.panX, 0.01) << r.fill << " " << r.zoom << " " << r.x;
        EXPECT_NEAR(state.panY(), r.panY, 0.01);
    }
    executor.runReady();
}

}  // namespace
}  // namespace kx

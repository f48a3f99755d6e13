/*
 * Feeds path changes straight into the handler of ViewerNetworkChanges and counts the network
 * notices that reach the fake controller. The first signature comes in through start() and is only
 * recorded; later ones go through the handler and are compared with the one stored before.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Vantorix_Viewer/core/ViewerNetworkChanges.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

using Case = ViewerSessionPhase::Case;

class ViewerNetworkChangesTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    ViewerNetworkChangesTest() { state.setSessionController(controller); }
    std::size_t calls() const {
        return std::count(log->begin(), log->end(), "c handleNetworkChanged");
    }
    void update(const std::string& signature, bool cellular = false) {
        // Plays the part of the path monitor. Only the signature and the cellular flag vary
        // between calls.
        handler(NetworkPathChange{"", signature, cellular, {}});
        executor.runReady();
    }

    std::shared_ptr<test::FakeViewerController> controller =
        std::make_shared<test::FakeViewerController>(log, "c");
    std::shared_ptr<ViewerNetworkChanges> changes =
        std::make_shared<ViewerNetworkChanges>(state, executor, timers);
    // Taken from changes, so it must be declared after it.
    NetworkPathMonitor::Handler handler = changes->handler();
};

TEST_F(ViewerNetworkChangesTest, TheStartOnlyRecordsThenEachNewSignatureIsOneCallInAnyPhase) {
    state.setIsShowingSession(true);
    state.setSessionPhase(ViewerSessionPhase::of(Case::inputReady));
    changes->start("true|wwan0|10.0.0.2", true);
    executor.runReady();
    EXPECT_EQ(state.lastNetworkSignature(), "true|wwan0|10.0.0.2");
    EXPECT_TRUE(state.isOnCellular());
    EXPECT_EQ(calls(), 0u);

    std::size_t expected = 0;
    for (Case phase : {Case::inputReady, Case::requesting, Case::negotiating, Case::idle}) {
        state.setSessionPhase(ViewerSessionPhase::of(phase));
        update("false|eth0|192.168.1." + std::to_string(++expected));
        EXPECT_EQ(calls(), expected);
    }
    // The same signature again (a VPN coming up leaves it as it is) changes nothing.
    update("false|eth0|192.168.1.4");
    EXPECT_EQ(calls(), expected);
    EXPECT_FALSE(state.isOnCellular());
    // Losing the primary interface is a change.
    update("false||");
    EXPECT_EQ(calls(), expected + 1);
}

}  // namespace
}  // namespace kx

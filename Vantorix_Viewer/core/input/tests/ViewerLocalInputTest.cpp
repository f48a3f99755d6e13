#include <gtest/gtest.h>

#include "Vantorix_Viewer/core/input/ViewerLocalInput.hpp"
#include "Vantorix_Viewer/core/input/ViewerPictureTransform.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx::test {
namespace {

using T = LocalInputEvent::Type;

struct LocalInputFixture : ViewerStateBase {
    LocalInputFixture() {
        media->wireMediaCallbacks();
        state.setSessionController(controller);
        SessionGrants grants;
        grants.access = AccessLevel::control;
        grants.mic = true;
        state.setActiveGrants(grants);
        state.setActiveViewportSize({1000, 500});
        state.setRemoteVideoSize({1920, 1080});
    }
    void settle() {
        executor.runReady();
        timers.advanceTo(timers.nowMs() + 100);
        executor.runReady();
    }
    LocalInputEvent at(T type, double x, double y, std::int64_t timeMs = 0) const {
        LocalInputEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.layerWidth = state.activeViewportSize().width;
        e.layerHeight = state.activeViewportSize().height;
        e.timeMs = timeMs;
        return e;
    }

    std::shared_ptr<FakeViewerController> controller =
        std::make_shared<FakeViewerController>(log, "c");
    std::shared_ptr<ViewerInputChain> chain =
        std::make_shared<ViewerInputChain>(state, executor, timers);
    std::shared_ptr<ViewerMediaControls> media =
        std::make_shared<ViewerMediaControls>(state, executor, timers, ViewerMediaParts{});
    ViewerPictureTransform picture{state};
    ViewerLocalInput port{state, *chain, *media, executor};
    LocalInputTranslator input{port};
};

TEST(ViewerLocalInput, AShiftClickReachesTheHostInCaptureOrder) {
    LocalInputFixture f;
    LocalInputEvent shiftDown;
    shiftDown.type = T::keyDown;
    shiftDown.evdevKeyCode = 42;
    shiftDown.modifiers.shift = true;
    LocalInputEvent shiftUp = shiftDown;
    shiftUp.type = T::keyUp;
    shiftUp.modifiers.shift = false;
    f.input.handle(shiftDown);
    f.input.handle(f.at(T::buttonDown, 500, 250));
    f.input.handle(f.at(T::buttonUp, 500, 250));
    f.input.handle(shiftUp);
    f.settle();
    EXPECT_EQ(*f.log, (std::vector<std::string>{"c modifiers shift", "c button left down 0.5,0.5",
                                                "c button left up 0.5,0.5", "c modifiers"}));
}

// After zooming in, panning to an edge and zooming back out, the picture as the canvas lays it
// out from the state and the point a click maps to agree.
TEST(ViewerLocalInput, AClickOnADrawnLandmarkMapsToItsPointAfterZoomPanAndZoom) {
    LocalInputFixture f;
    f.state.setZoomScale(4);
    f.state.setPanX(1e6);  // dragged as far as it goes
    f.state.setPanY(-1e6);
    f.state.setZoomScale(1.5);
    // The canvas: the fitted picture times the zoom, centred and moved by the state's pan.
    ViewportTransform drawn = ViewerPictureTransform::of(f.state);
    drawn.panX = f.state.panX();
    drawn.panY = f.state.panY();
    const ViewRect r = drawn.videoRect();
    const double landmarkX = 0.8, landmarkY = 0.3;
    f.input.handle(f.at(T::buttonDown, r.x + landmarkX * r.width, r.y + landmarkY * r.height));
    f.settle();
    ASSERT_EQ(f.log->size(), 1u);
    EXPECT_EQ(f.log->front(), "c button left down 0.8,0.3");
    // The clamp also follows the window and the video size.
    f.state.setZoomScale(4);
    f.state.setPanX(1e6);
    f.state.setActiveViewportSize({2000, 1000});
    EXPECT_DOUBLE_EQ(f.state.panX(), ViewerPictureTransform::of(f.state).panX);
    EXPECT_LT(f.state.panX(), 2000);
}

TEST(ViewerLocalInput, ViewOnlyAndTheBackgroundStopTheMicrophoneAndReleaseInput) {
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "view only");
        LocalInputFixture f;
        f.state.setIsMicEnabled(true);
        f.input.handle(f.at(T::buttonDown, 500, 250));
        f.settle();
        f.log->clear();
        if (background)
            f.input.windowHidden();
        else
            f.port.setLocalViewOnlyOverride(true);
        f.settle();
        EXPECT_FALSE(f.state.isMicEnabled());
        EXPECT_EQ(*f.log, (std::vector<std::string>{"c setMicEnabled false", "c releaseAll"}));
        EXPECT_EQ(f.state.localViewOnlyOverride(), !background);
    }
    LocalInputFixture f;  // switching it off again sends nothing
    f.port.setLocalViewOnlyOverride(false);
    f.settle();
    EXPECT_TRUE(f.log->empty());
}

TEST(ViewerLocalInput, TheChosenVideoPreferencesFollowTheControllersOwnAtInputReady) {
    LocalInputFixture f;
    f.state.setInputReadyMs(120);  // the defaults: the controller's own stand
    f.settle();
    EXPECT_TRUE(f.log->empty());
    f.state.setVideoQuality(VideoQualityMode::smooth);
    f.state.setTargetMaxFps(30);
    f.state.setInputReadyMs(std::nullopt);  // the next session
    f.state.setInputReadyMs(140);
    f.settle();
    EXPECT_EQ(*f.log, (std::vector<std::string>{"c setVideoPrefs smooth 30"}));
}

// A muted viewer tells each new host session, whose sound starts on, once input is ready.
TEST(ViewerLocalInput, AMutedViewerTellsTheHostAtInputReady) {
    LocalInputFixture f;
    f.state.setInputReadyMs(120);  // sound on: nothing to say
    f.settle();
    EXPECT_TRUE(f.log->empty());
    f.state.setDownlinkAudioEnabled(false);
    f.state.setInputReadyMs(std::nullopt);
    f.state.setInputReadyMs(140);
    f.settle();
    EXPECT_EQ(*f.log, (std::vector<std::string>{"c setDownlinkAudioEnabled false"}));
}

}  // namespace
}  // namespace kx::test

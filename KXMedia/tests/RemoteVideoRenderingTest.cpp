#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "KXMedia/RemoteVideoRendererProxy.hpp"
#include "KXMedia/VideoContainerView.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"

namespace kx {
namespace {

struct RecordingTarget final : VideoFrameTarget {
    void setSize(VideoSize size) override { sizes.push_back(size); }
    void renderFrame(const RemoteVideoFrame& frame) override { frames.push_back(frame); }
    std::vector<VideoSize> sizes;
    std::vector<RemoteVideoFrame> frames;
};

RemoteVideoFrame frameOf(int w, int h, std::int64_t ts = 0) {
    return {w, h, ts, {}, {}};
}

class ProxyTest : public ::testing::Test {
  protected:
    ProxyTest() : timers(main, 5000) {}
    // Runs fn as a job of the main executor.
    template <class F>
    void onMain(F fn) {
        main.post(fn);
        main.runReady();
    }
    ManualExecutor main;
    ManualTimers timers;
    std::shared_ptr<RemoteVideoRendererProxy> proxy =
        RemoteVideoRendererProxy::create(main, timers.steadyClock());
};

TEST_F(ProxyTest, ANewProxy) {
    EXPECT_EQ(proxy->currentVideoSize(), (VideoSize{1920, 1080}));
    EXPECT_FALSE(proxy->receivedVideoSize());
    EXPECT_EQ(proxy->renderedFrameCount(), 0u);
    EXPECT_TRUE(std::isinf(proxy->secondsSinceLastFrame()));
}

TEST_F(ProxyTest, SizesFromTheEngineReachTheTargetOnTheMainThread) {
    auto target = std::make_shared<RecordingTarget>();
    int handlerCalls = 0;
    proxy->setCallbacks([&](VideoSize) { ++handlerCalls; }, nullptr);
    onMain([&] { proxy->setTarget(target); });
    proxy->setSize({0, 720});  // ignored
    EXPECT_FALSE(proxy->receivedVideoSize());
    onMain([&] {
        proxy->setSize({1280, 720});
        proxy->setSize({1280, 720});
    });
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(target->sizes.size(), 2u);

    proxy->setSize({800, 600});  // off the main thread: hops
    EXPECT_EQ(target->sizes.size(), 2u);
    main.runReady();
    EXPECT_EQ(target->sizes.back(), (VideoSize{800, 600}));
    EXPECT_EQ(handlerCalls, 2);
}

TEST_F(ProxyTest, FramesAreCountedForwardedAndReplayedToANewTarget) {
    int rendered = 0;
    proxy->setCallbacks(nullptr, [&] { ++rendered; });
    proxy->renderFrame(frameOf(0, 0));  // counted and kept, no size
    EXPECT_FALSE(proxy->receivedVideoSize());
    for (int i = 1; i <= 10; ++i) proxy->renderFrame(frameOf(1280, 800, i));
    EXPECT_EQ(proxy->renderedFrameCount(), 11u);
    EXPECT_EQ(rendered, 11);
    EXPECT_EQ(proxy->receivedVideoSize(), (VideoSize{1280, 800}));

    auto target = std::make_shared<RecordingTarget>();
    onMain([&] { proxy->setTarget(target); });
    ASSERT_EQ(target->sizes.size(), 1u);
    EXPECT_EQ(target->sizes[0], (VideoSize{1280, 800}));
    ASSERT_EQ(target->frames.size(), 1u);
    EXPECT_EQ(target->frames[0].timestampNs, 10);
    onMain([&] { proxy->setTarget(target); });  // the same target again: no replay
    EXPECT_EQ(target->frames.size(), 1u);

    proxy->renderFrame(frameOf(1280, 800, 11));  // synchronous on the frame thread
    EXPECT_EQ(target->frames.size(), 2u);
}

TEST_F(ProxyTest, AFrameTapGetsEveryFrameBesideTheTargetUntilItIsGone) {
    auto target = std::make_shared<RecordingTarget>();
    auto tap = std::make_shared<RecordingTarget>();
    proxy->renderFrame(frameOf(640, 360, 1));  // before the tap: not replayed to it
    onMain([&] {
        proxy->setTarget(target);
        proxy->setFrameTap(tap);
    });
    proxy->setSize({800, 600});
    main.runReady();
    proxy->renderFrame(frameOf(640, 360, 2));
    proxy->renderFrame(frameOf(640, 360, 3));
    ASSERT_EQ(tap->frames.size(), 2u);
    EXPECT_EQ(tap->frames[1].timestampNs, 3);
    EXPECT_TRUE(tap->sizes.empty());
    EXPECT_EQ(target->frames.back().timestampNs, 3);  // the target still draws

    tap.reset();  // held weakly: skipped once gone
    proxy->renderFrame(frameOf(640, 360, 4));
    EXPECT_EQ(target->frames.back().timestampNs, 4);
    EXPECT_EQ(proxy->renderedFrameCount(), 4u);
}

TEST_F(ProxyTest, FrameClock) {
    proxy->renderFrame(frameOf(2, 2));
    timers.advanceBy(1500);
    EXPECT_DOUBLE_EQ(proxy->secondsSinceLastFrame(), 1.5);
    proxy->resetFrameClock();
    EXPECT_TRUE(std::isinf(proxy->secondsSinceLastFrame()));
    proxy->renderFrame(frameOf(2, 2));
    EXPECT_DOUBLE_EQ(proxy->secondsSinceLastFrame(), 0.0);
    EXPECT_EQ(proxy->renderedFrameCount(), 2u);  // never reset

    ManualExecutor other;
    std::int64_t now = 10'000;
    auto backwards = RemoteVideoRendererProxy::create(other, SteadyClock([&] { return now; }));
    backwards->renderFrame(frameOf(2, 2));
    now = 9000;
    EXPECT_EQ(backwards->secondsSinceLastFrame(), 0.0);
}

TEST_F(ProxyTest, FramesFromTwoThreadsWhileTheMainThreadDropsTheView) {
    for (int round = 0; round < 20; ++round) {
        auto view = std::make_unique<VideoContainerView>();
        RemoteVideoView{proxy}.updateView(*view);
        main.runReady();
        std::vector<std::thread> engines;
        for (int t = 0; t < 2; ++t) {
            engines.emplace_back([this, t] {
                for (int i = 0; i < 200; ++i) proxy->renderFrame(frameOf(640, 360 + t));
            });
        }
        view.reset();  // the view goes on the main thread while frames arrive
        main.runReady();
        for (auto& e : engines) e.join();
        main.runReady();
    }
    EXPECT_GT(proxy->renderedFrameCount(), 0u);
}

TEST(VideoFrameSlotTest, ABurstOfFramesAsksForOneRedrawUntilTheViewTakesTheFrame) {
    VideoFrameSlot slot;
    int asked = 0;
    slot.setNewFrameHandler([&] { ++asked; });
    EXPECT_FALSE(slot.takeNewFrame());
    for (int i = 0; i < 5; ++i) slot.renderFrame(frameOf(640, 360, i));
    EXPECT_EQ(asked, 1);
    auto taken = slot.takeNewFrame();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->timestampNs, 4);   // the latest of the burst
    EXPECT_FALSE(slot.takeNewFrame());  // nothing new since
    EXPECT_EQ(asked, 1);
    slot.renderFrame(frameOf(640, 360, 9));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(slot.frameCount(), 6u);
}

TEST(VideoFrameSlotTest, AHandlerSetAfterAFrameIsAskedAtOnceAndAClearedOneNever) {
    VideoFrameSlot slot;
    slot.renderFrame(frameOf(2, 2));  // the proxy's replay may come before the view listens
    int asked = 0;
    slot.setNewFrameHandler([&] { ++asked; });
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(slot.takeNewFrame());
    slot.setNewFrameHandler(nullptr);
    slot.renderFrame(frameOf(2, 2));
    EXPECT_EQ(asked, 1);
}

TEST(VideoFrameSlotTest, ClearingTheHandlerWaitsForARunningCall) {
    VideoFrameSlot slot;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> ranAfterClear{false};
    std::atomic<bool> cleared{false};
    slot.setNewFrameHandler([&] {
        inside = true;
        while (!release) std::this_thread::yield();
        if (cleared) ranAfterClear = true;
    });
    std::thread engine([&] { slot.renderFrame(frameOf(2, 2)); });
    while (!inside) std::this_thread::yield();
    std::thread view([&] {
        slot.setNewFrameHandler(nullptr);
        cleared = true;
    });
    release = true;
    engine.join();
    view.join();
    EXPECT_FALSE(ranAfterClear);
}

TEST(VideoContainerLayoutTest, Table) {
    struct Case {
        double w, h, vw, vh, zoom, panX, panY;
        bool fill;
        VideoRect expected;
    };
    const Case cases[] = {
        {1000, 600, 1920, 1080, 1, 0, 0, false, {0, 18.75, 1000, 562.5}},
        {1000, 600, 1920, 1080, 1, 0, 0, true, {-100.0 / 3, 0, 3200.0 / 3, 600}},
        {1000, 600, 1920, 1080, 2, 50, -20, false, {-450, -282.5, 2000, 1125}},
        {800, 800, 1920, 1080, 1, 0, 0, false, {0, 175, 800, 450}},
        {1000, 600, 1280, 800, 1, 0, 0, false, {20, 0, 960, 600}},
        {1000, 600, 10, 1000, 1, 0, 0, false, {470, 0, 60, 600}},
        {1000, 600, 1200, 0.5, 1, 0, 0, false, {0, 299.5, 1000, 1}},
    };
    for (const auto& c : cases) {
        const auto r =
            videoContainerLayout({c.w, c.h, {c.vw, c.vh}, c.zoom, c.panX, c.panY, c.fill});
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->x, c.expected.x, 1e-9) << c.w << " " << c.vw;
        EXPECT_NEAR(r->y, c.expected.y, 1e-9) << c.w << " " << c.vw;
        EXPECT_NEAR(r->width, c.expected.width, 1e-9) << c.w << " " << c.vw;
        EXPECT_NEAR(r->height, c.expected.height, 1e-9) << c.w << " " << c.vw;
    }
    EXPECT_FALSE(videoContainerLayout({1, 500, {1920, 1080}, 1, 0, 0, false}));
    EXPECT_FALSE(videoContainerLayout({500, 1, {1920, 1080}, 1, 0, 0, false}));
    EXPECT_EQ(videoContentsScale(std::nullopt, std::nullopt), 2.0);
    EXPECT_EQ(videoContentsScale(std::nullopt, 1.0), 1.0);
    EXPECT_EQ(videoContentsScale(1.5, 1.0), 1.5);
}

TEST(VideoContainerLayoutTest, ViewValuesAreClampedAndTheReceivedSizeWins) {
    ManualExecutor main;
    ManualTimers timers(main);
    auto proxy = RemoteVideoRendererProxy::create(main, timers.steadyClock());
    auto view = RemoteVideoView{proxy, {0, 0}, 0.5}.makeView();
    main.runReady();  // the attach replay (nothing yet)
    EXPECT_EQ(view->zoom(), 1.0);
    EXPECT_EQ(view->videoSize(), (VideoSize{1920, 1080}));
    RemoteVideoView{proxy, {1280, 800}, 9}.updateView(*view);
    EXPECT_EQ(view->zoom(), 4.0);
    RemoteVideoView{proxy, {1280, 800}, NAN}.updateView(*view);
    EXPECT_EQ(view->zoom(), 1.0);
    EXPECT_FALSE(view->layout(1000, 600).drawableSize);
    EXPECT_EQ(view->layout(1000, 600).frame, (VideoRect{20, 0, 960, 600}));

    proxy->renderFrame(frameOf(1920, 1080));  // the proxy's size takes over the view's
    const auto layout = view->layout(1000, 600);
    EXPECT_EQ(layout.frame, (VideoRect{0, 18.75, 1000, 562.5}));
    EXPECT_EQ(layout.drawableSize, (VideoSize{1920, 1080}));
    main.runReady();
    EXPECT_EQ(view->frameSlot()->frameCount(), 1u);
    EXPECT_EQ(view->frameSlot()->size(), (VideoSize{1920, 1080}));
}

}  // namespace
}  // namespace kx

#include "Vantorix_Viewer/core/ViewerAudioBox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx::test {
namespace {

// Counts the objects that end on another thread than the test's main thread.
struct OffMainCounter {
    std::thread::id main = std::this_thread::get_id();
    std::atomic<int> endedOffMain{0};
    void ended() {
        if (std::this_thread::get_id() != main) endedOffMain.fetch_add(1);
    }
};

// One controller's sound: plays `level`, counts the microphone samples it takes.
class FakeEndpoint final : public ViewerAudioEndpoint {
  public:
    FakeEndpoint(float level, OffMainCounter* counter) : level_(level), counter_(counter) {}
    ~FakeEndpoint() override {
        if (counter_) counter_->ended();
    }
    bool pullPlayoutInterleaved(float* destination, std::uint32_t frames, std::uint32_t channels,
                                float) noexcept override {
        for (std::uint32_t i = 0; i < frames * channels; ++i) destination[i] = level_;
        return true;
    }
    bool pullPlayoutDeinterleaved(float* left, float* right, std::uint32_t frames,
                                  float) noexcept override {
        for (std::uint32_t i = 0; i < frames; ++i) left[i] = right[i] = level_;
        return true;
    }
    void deliverMicSamples(const float*, std::int32_t frames, std::int32_t) noexcept override {
        micFrames.fetch_add(frames);
    }
    std::atomic<std::int64_t> micFrames{0};

  private:
    float level_;
    OffMainCounter* counter_;
};

// Ends with the controller that holds it (as its event handler's capture).
struct ControllerSentinel {
    OffMainCounter* counter;
    ~ControllerSentinel() { counter->ended(); }
};

class CapturingBackend final : public ViewerAudioBackend {
  public:
    class Graph final : public ViewerAudioGraph {
      public:
        bool isRunning() const override { return true; }
        bool hasMicrophone() const override { return true; }
    };
    std::unique_ptr<ViewerAudioGraph> build(bool, ViewerAudioCallbacks callbacks) override {
        std::lock_guard lock(mutex);
        last = std::move(callbacks);
        return std::make_unique<Graph>();
    }
    ViewerAudioCallbacks callbacks() {
        std::lock_guard lock(mutex);
        return last;
    }
    std::mutex mutex;
    ViewerAudioCallbacks last;
};

struct BoxFixture : ViewerStateBase {
    BoxFixture() { controls->wireMediaCallbacks(); }
    std::shared_ptr<FakeViewerController> controllerPlaying(float level) {
        auto controller = std::make_shared<FakeViewerController>(log, "c");
        controller->endpoint = std::make_shared<FakeEndpoint>(level, &counter);
        return controller;
    }
    float pulled() {
        float buffer[4] = {-1, -1, -1, -1};
        return controls->audioBox().pullPlayoutInterleaved(buffer, 2, 2, 1) ? buffer[0] : -1;
    }

    OffMainCounter counter;
    ManualExecutor audioQueue;
    std::shared_ptr<CapturingBackend> backend = std::make_shared<CapturingBackend>();
    std::shared_ptr<ViewerMediaControls> controls = std::make_shared<ViewerMediaControls>(
        state, executor, timers, ViewerMediaParts{backend, &audioQueue, nullptr});
};

TEST(ViewerAudioBox, PullsReachTheCurrentControllersEndpointOnly) {
    BoxFixture f;
    EXPECT_EQ(f.pulled(), -1);  // no controller: silence
    float samples[4] = {};
    f.controls->audioBox().deliverMicSamples(samples, 4, 1);  // dropped, without a fault

    auto first = f.controllerPlaying(0.25f);
    f.state.setSessionController(first);
    EXPECT_EQ(f.pulled(), 0.25f);
    auto second = f.controllerPlaying(0.5f);
    f.state.setSessionController(second);
    EXPECT_EQ(f.pulled(), 0.5f);
    f.state.setSessionController(nullptr);
    EXPECT_EQ(f.pulled(), -1);
    EXPECT_EQ(f.controls->audioBox().retiredCount(), 0u);  // nobody was inside: released at once
}

TEST(ViewerAudioBox, AudioThreadsNeverEndAControllerOrAnEndpoint) {
    BoxFixture f;
    ASSERT_NE(f.controls->audioEngine(), nullptr);
    f.controls->audioEngine()->start(true);
    f.audioQueue.runReady();
    const ViewerAudioCallbacks callbacks = f.backend->callbacks();
    ASSERT_TRUE(callbacks.renderInterleaved && callbacks.microphone);

    std::atomic<bool> stop{false};
    std::atomic<int> played{0};
    // The backend's thread, as a sound server's would: render and capture, back to back.
    std::thread backend([&] {
        float out[960];
        float in[480] = {};
        while (!stop.load()) {
            callbacks.renderInterleaved(out, 480, 2);
            if (out[0] > 0) played.fetch_add(1);
            callbacks.microphone(in, 480, 1, 48000);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto controller = f.controllerPlaying(0.5f);
        controller->handler = [sentinel = std::make_shared<ControllerSentinel>(&f.counter)](
                                  const ViewerSessionEvent&) {};
        f.state.setSessionController(controller);
        controller.reset();  // the state holds the only reference
        // Replaced only once the backend plays it, so that replacing races a pull.
        const int seen = played.load();
        while (played.load() == seen) std::this_thread::yield();
        if (i % 7 == 0) f.state.setSessionController(nullptr);
        f.executor.runReady();
        f.timers.advanceBy(ViewerMediaControls::collectRetryMs);
    }
    f.state.setSessionController(nullptr);
    stop.store(true);
    backend.join();
    for (int i = 0; i < 10 && f.controls->audioBox().retiredCount() > 0; ++i)
        f.timers.advanceBy(ViewerMediaControls::collectRetryMs);
    EXPECT_EQ(f.controls->audioBox().retiredCount(), 0u);
    EXPECT_EQ(f.counter.endedOffMain.load(), 0);
}

}  // namespace
}  // namespace kx::test

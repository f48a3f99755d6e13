/*
 * Tests handing playout sources from a publishing thread to a rendering one. CountingSource
 * records in a shared counter each destruction that happens off the main thread, and the second
 * test replaces sources 2000 times while another thread keeps pulling, then expects that counter
 * to be zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Vantorix_Host/PlayoutSourceBox.hpp"

namespace kx {
namespace {

struct CountingSource final : PlayoutSource {
    CountingSource(std::atomic<int>* offMain, std::thread::id main)
        : offMain_(offMain), main_(main) {}
    ~CountingSource() override {
        if (std::this_thread::get_id() != main_) offMain_->fetch_add(1);
    }
    bool pullPlayout(float* buffer, std::uint32_t frames, std::uint32_t channels,
                     float) noexcept override {
        for (std::uint32_t i = 0; i < frames * channels; ++i) buffer[i] = 0.5f;
        return true;
    }
    std::atomic<int>* offMain_;
    std::thread::id main_;
};

TEST(PlayoutSourceBox, WithoutASourceTheRenderThreadPlaysSilence) {
    PlayoutSourceBox box;
    float buffer[4] = {};
    EXPECT_FALSE(box.pull(buffer, 2, 2, 1));
}

TEST(PlayoutSourceBox, ReplacedSourcesEndOnTheMainThreadWhileTheRenderThreadPulls) {
    PlayoutSourceBox box;
    std::atomic<int> destroyedOffMain{0};
    const auto main = std::this_thread::get_id();
    std::atomic<bool> stop{false};
    std::atomic<int> played{0};
    std::thread render([&] {
        // Room for one pull: 480 frames of 2 channels make 960 samples.
        float buffer[960];
        while (!stop.load()) {
            if (box.pull(buffer, 480, 2, 1)) played.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        box.publish(std::make_shared<CountingSource>(&destroyedOffMain, main));
        box.collect();
    }
    box.publish(nullptr);
    stop.store(true);
    render.join();
    // Collected once more after the join, when no pull can still be using a source; the box must
    // now report that it is done, and the counter is read only after that.
    EXPECT_TRUE(box.collect());
    EXPECT_EQ(destroyedOffMain.load(), 0);
}

}  // namespace
}  // namespace kx

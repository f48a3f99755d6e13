#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KXSession/SessionControllers/DirectMediaBoxes.hpp"

namespace kx::test {
namespace {

// A device whose push, once begun, lingers until the queue is cleared or 200 ms have passed,
// and which records the order of pushes and clears.
class LingeringDevice final : public CustomAudioDevice {
  public:
    double sampleRate() const override { return 48000; }
    std::int64_t inputChannels() const override { return 2; }
    std::int64_t outputChannels() const override { return 2; }
    void enqueueRecordedInt16Samples(const std::int16_t*, std::int32_t, std::int32_t) override {}
    void enqueueRecordedFloat32Samples(const float*, std::int32_t, std::int32_t) override {
        std::unique_lock lock(mutex_);
        events_.push_back("push begins");
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return cleared_; });
        events_.push_back("push ends");
    }
    void clearRecordedQueue() override {
        std::lock_guard lock(mutex_);
        cleared_ = true;
        events_.push_back("cleared");
        changed_.notify_all();
    }
    bool pullPlayoutInt16Samples(std::int16_t*, std::uint32_t, std::uint32_t) override {
        return false;
    }
    bool pullPlayoutInterleavedFloat32Samples(float*, std::uint32_t, std::uint32_t,
                                              float) override {
        return false;
    }
    bool pullPlayoutDeinterleavedFloat32Left(float*, float*, std::uint32_t, float) override {
        return false;
    }
    std::uint64_t deliveredFrameCount() const override { return 0; }
    std::uint64_t playoutFrameCount() const override { return 0; }
    std::int32_t lastDeliverStatus() const override { return 0; }
    std::int32_t lastPlayoutStatus() const override { return 0; }
    void shutdown() override {}

    bool waitForPush() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !events_.empty(); });
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool cleared_ = false;
    std::vector<std::string> events_;
};

// The steps of switching the sound off (the viewer's microphone, the host's downlink) while the
// capture thread's push is under way: the clear comes after that push, never inside it, and
// nothing is pushed afterwards.
TEST(DirectAudioIngressTest, SwitchingOffWaitsForThePushUnderWay) {
    auto device = std::make_shared<LingeringDevice>();
    DirectAudioIngress ingress;
    ingress.set(device, true);
    const std::vector<float> samples(960, 0.25f);
    std::thread capture([&] { EXPECT_TRUE(ingress.enqueueIfEnabled(samples.data(), 480, 2)); });
    ASSERT_TRUE(device->waitForPush());
    std::thread switchOff([&] {
        if (auto off = ingress.setEnabled(false)) off->clearRecordedQueue();
    });
    capture.join();
    switchOff.join();
    EXPECT_FALSE(ingress.enqueueIfEnabled(samples.data(), 480, 2));
    ingress.clear();
    ingress.setEnabled(true);
    EXPECT_FALSE(ingress.enqueueIfEnabled(samples.data(), 480, 2));  // no device any more
    EXPECT_EQ(device->events(), (std::vector<std::string>{"push begins", "push ends", "cleared"}));
}

}  // namespace
}  // namespace kx::test

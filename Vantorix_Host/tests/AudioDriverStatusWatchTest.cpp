#include "Vantorix_Host/AudioDriverStatusWatch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kx {
namespace {

// A look that waits until the test lets it answer, as a server that does not answer yet.
class HeldLook {
  public:
    AudioDriverStatus operator()() {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.wait(lock, [&] { return released_; });
        released_ = false;
        return answer_;
    }
    void answer(AudioDriverStatus status) {
        std::lock_guard lock(mutex_);
        answer_ = status;
        released_ = true;
        changed_.notify_all();
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    AudioDriverStatus answer_ = AudioDriverStatus::missing;
    int started_ = 0;
};

TEST(AudioDriverStatusWatch, AnswersAtOnceWithTheLastStatusWhileOneLookWaits) {
    auto look = std::make_shared<HeldLook>();
    BlockingWorkers workers;
    AudioDriverStatusWatch watch([look] { return (*look)(); }, workers);
    EXPECT_EQ(watch.current(), AudioDriverStatus::missing);
    EXPECT_EQ(watch.current(), AudioDriverStatus::missing);  // the look still waits
    look->answer(AudioDriverStatus::installed);
    workers.drain();
    EXPECT_EQ(look->started(), 1);
    EXPECT_EQ(watch.looksEnded(), 1u);

    EXPECT_EQ(watch.current(), AudioDriverStatus::installed);  // and a new look starts
    EXPECT_EQ(watch.current(), AudioDriverStatus::installed);
    look->answer(AudioDriverStatus::missing);
    workers.drain();
    EXPECT_EQ(look->started(), 2);
    EXPECT_EQ(watch.current(), AudioDriverStatus::missing);
    look->answer(AudioDriverStatus::missing);
    workers.drain();
}

}  // namespace
}  // namespace kx

#pragma once
// AudioDriverStatusWatch: the virtual-microphone driver's status without waiting on the sound
// server. current() answers at once with the status the last look found and, unless a look
// runs, starts a new one on a blocking worker; the look itself ends at the sound client's
// deadline. So a server that accepts and never answers holds one worker for that long, never
// the main thread, and the host goes on with the status it knew.
//
//   AudioDriverStatusWatch watch([backend] { return backend->driverStatus(); });
//   state.setAudioDriverStatus(watch.current());  // the 2-second poll

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "protocol/SharedEnumerations.hpp"
#include "runtime/BlockingWorkers.hpp"

namespace kx {

class AudioDriverStatusWatch {
  public:
    // Blocks until the server answered or its deadline passed. Runs on a worker: capture what
    // it needs by value or shared_ptr.
    using Look = std::function<AudioDriverStatus()>;

    explicit AudioDriverStatusWatch(Look look,
                                    BlockingWorkers& workers = BlockingWorkers::shared());
    AudioDriverStatusWatch(const AudioDriverStatusWatch&) = delete;
    AudioDriverStatusWatch& operator=(const AudioDriverStatusWatch&) = delete;

    // The status last found (missing before the first look ended); any thread, never waits.
    AudioDriverStatus current();
    // Looks now on the calling thread and keeps what it finds: for callers that may wait.
    AudioDriverStatus lookNow();
    // Looks that ended so far.
    std::uint64_t looksEnded() const { return shared_->ended.load(); }

  private:
    struct Shared {
        Look look;
        std::atomic<AudioDriverStatus> last{AudioDriverStatus::missing};
        std::atomic<bool> looking{false};
        std::atomic<std::uint64_t> ended{0};
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    BlockingWorkers& workers_;
};

}  // namespace kx

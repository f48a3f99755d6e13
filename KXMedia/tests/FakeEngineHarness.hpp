#pragma once
// The contract harness of FakeWebRTCEngine: one manual clock; waiting advances it by 1 ms at a
// time and lets every fake's event thread deliver what is in flight.

#include <functional>
#include <memory>
#include <vector>

#include "KXMedia/FakeWebRTCEngine.hpp"
#include "KXMedia/tests/WebRTCEngineContract.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"

namespace kx::testing {

class FakeEngineHarness {
  public:
    std::shared_ptr<FakeWebRTCEngine> makeFake(const WebRTCEngineConfiguration& configuration,
                                               FakeWebRTCEngineOptions options = {}) {
        auto engine = FakeWebRTCEngine::make(configuration, executor, timers, options);
        fakes_.push_back(engine);
        return engine;
    }
    std::shared_ptr<WebRTCEngine> make(const WebRTCEngineConfiguration& configuration) {
        return makeFake(configuration);
    }
    EnginePair makePair() {
        auto host = makeFake(WebRTCEngineConfiguration::forSession(DeviceRole::host));
        auto viewer = makeFake(WebRTCEngineConfiguration::forSession(DeviceRole::viewer));
        FakeWebRTCEngine::join(host, viewer);
        return {host, viewer, 41000, 42000};
    }
    template <class T>
    std::shared_ptr<ContractOutcome<T>> start(Task<T> task) {
        auto outcome = std::make_shared<ContractOutcome<T>>();
        spawn(executor, completeInto(std::move(task), outcome));
        settle();
        return outcome;
    }
    // Lets the fakes' threads deliver and the executor run until both are quiet.
    void settle() {
        for (int round = 0; round < 100; ++round) {
            std::size_t ran = executor.runReady();
            for (const auto& weak : fakes_)
                if (auto fake = weak.lock()) fake->drainEvents();
            ran += executor.runReady();
            if (ran == 0) return;
        }
    }
    bool waitUntil(const std::function<bool()>& condition, std::int64_t patienceMs = 120'000) {
        settle();
        for (std::int64_t waited = 0; !condition(); ++waited) {
            if (waited >= patienceMs) return false;
            timers.advanceBy(1);
            settle();
        }
        return true;
    }

    ManualExecutor executor;
    ManualTimers timers{executor};

  private:
    std::vector<std::weak_ptr<FakeWebRTCEngine>> fakes_;
};

}  // namespace kx::testing

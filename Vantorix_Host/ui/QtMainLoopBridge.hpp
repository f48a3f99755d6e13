#pragma once
// QtMainLoopBridge: makes the Qt event loop the core's main executor. A post from any thread
// queues one call on the Qt thread that runs what is ready; while that call is pending, more
// posts queue nothing more. Construct it on the Qt thread before anything posts to the
// executor; after shutdown() no job runs through it any more.

#include <QObject>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "runtime/MainLoopExecutor.hpp"

namespace kx {

class QtMainLoopBridge final : public QObject {
  public:
    explicit QtMainLoopBridge(MainLoopExecutor& executor, QObject* parent = nullptr);
    ~QtMainLoopBridge() override;

    // Runs shutdown on the Qt loop through the executor, handing it the call that ends the
    // loop once the core has stopped (callable from any thread, at most once needed).
    void quitAfter(std::function<void(std::function<void()> stopped)> shutdown);

    // Runs what is ready now, on the calling (Qt) thread: the exit path's last jobs.
    void drain();

    // From now on wake-ups queue nothing and a queued call runs nothing. Idempotent.
    void shutdown();

    // How many queued calls the wake-ups have sent so far (coalescing shows here).
    std::size_t queuedCalls() const;

  private:
    struct Shared;
    MainLoopExecutor& executor_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kx

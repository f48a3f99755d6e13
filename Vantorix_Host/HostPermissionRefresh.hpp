#pragma once
// HostPermissionRefresh: keeps the host state's permissions, driver status and displays current
// and pushes them to the session controller; polled every 2 seconds. Main thread.
//
// One refresh runs at a time: a request while one runs marks a rerun and waits for it, so two
// refreshes never interleave their reads and writes (an older reading can never overwrite a
// newer one) and every caller returns with values read after its request.

#include <functional>
#include <memory>
#include <vector>

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostPorts.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/OneShot.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class HostPermissionRefresh : public std::enable_shared_from_this<HostPermissionRefresh> {
  public:
    static constexpr std::int64_t pollIntervalMs = 2000;

    using ControllerLookup = std::function<HostSessionControllerPort*()>;

    HostPermissionRefresh(HostAppState& state, HostPermissionSources& sources,
                          ControllerLookup controller);

    Task<> refreshPermissions();
    // (Re)starts the poll on `executor` (the main one) with `timers` (continuous clock).
    void startPollTimer(Executor& executor, Timers& timers);
    void stopPollTimer();

    int completedRefreshes() const { return completed_; }

  private:
    Task<> refreshOnce();
    static Task<> poll(std::weak_ptr<HostPermissionRefresh> weak, Timers* timers,
                       CancelToken token);

    HostAppState& state_;
    HostPermissionSources& sources_;
    ControllerLookup controller_;
    bool running_ = false;
    bool rerun_ = false;
    std::vector<std::shared_ptr<OneShot<bool>>> joined_;
    std::optional<CancelToken> pollToken_;
    int completed_ = 0;
};

}  // namespace kx

#pragma once
// PreDepartureTest: a short background session to a paired host, without the session screen,
// that waits for the first frame and input readiness (at most 15 s on the monotonic clock),
// ends the session through the controller's cancel (so a connect still waiting for the host's
// approval is withdrawn too) and leaves a report. Refused while a test, a shown session or a
// manual connect runs: the report would be another session's. Main thread.

#include <cstdint>
#include <memory>

#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerConnect.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class PreDepartureTest : public std::enable_shared_from_this<PreDepartureTest> {
  public:
    static constexpr std::int64_t waitMs = 15000;
    static constexpr std::int64_t pollMs = 100;
    // Longest wait for the connect call to return once the session was cancelled.
    static constexpr std::int64_t connectEndMs = 5000;

    PreDepartureTest(ViewerAppState& state, Executor& main, Timers& timers,
                     std::shared_ptr<ViewerConnect> connect);

    // False when refused (nothing changed).
    Task<bool> runPreDepartureTest(PairedHostRecord host);

  private:
    ViewerAppState& state_;
    Executor& main_;
    Timers& timers_;
    std::shared_ptr<ViewerConnect> connect_;
};

}  // namespace kx

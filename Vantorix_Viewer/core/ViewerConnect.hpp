#pragma once
// ViewerConnect: the start and the end of the owner's sessions with a paired host. Main thread.
//
// connect resets the per-session fields (the owner's "view only" choice stays), shows the
// session screen, begins a new session epoch and starts the manual connect task: it stores the
// host's last use, waits for signaling in 60 ms steps (at most 6 s) and asks the controller to
// connect. disconnect stops the session's tasks, cancels through the controller (a connect
// still waiting for the host's answer too) within a deadline, begins a new epoch, closes the
// screen and tells the review tracker about a clean end.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vantorix_Viewer/core/AppReviewPromptTracker.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerCalls.hpp"
#include "Vantorix_Viewer/core/ViewerHostList.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

struct ViewerConnectServices {
    std::function<void()> restartSignaling;
    std::function<void(const ReviewSessionOutcome&)> noteFinishedSession;
    std::function<std::int64_t()> wallClockMs = &ViewerAppState::wallClockMs;
    std::function<void()> resetFrameClock;
    // Ends the session's clipboard exchange and file transfer.
    std::function<void()> endTransfers;
    std::string appVersion = "0.1.0";
};

class ViewerConnect : public std::enable_shared_from_this<ViewerConnect> {
  public:
    static constexpr std::int64_t signalingStepMs = 60;
    static constexpr std::int64_t signalingWaitMs = 6000;
    static constexpr double requestTimeoutSeconds = 35;
    static constexpr double testRequestTimeoutSeconds = 20;
    // Longest wait for the controller's end call and for the store.
    static constexpr std::int64_t callTimeoutMs = viewerCallTimeoutMs;

    ViewerConnect(ViewerAppState& state, Executor& main, Timers& timers,
                  std::shared_ptr<ViewerHostList> hosts, ViewerConnectServices services);

    void connect(PairedHostRecord host, bool forceTakeover);
    void resetSessionState(const PairedHostRecord& host);
    Task<> connectForTest(std::shared_ptr<ViewerControllerPort> controller, PairedHostRecord host);
    Task<> disconnect(bool userInitiated);

  private:
    static Task<> runManualConnect(std::weak_ptr<ViewerConnect> weak, PairedHostRecord host,
                                   bool forceTakeover, CancelToken token);
    Task<> storeLastUse(const std::string& hostId);

    ViewerAppState& state_;
    Executor& main_;
    Timers& timers_;
    std::shared_ptr<ViewerHostList> hosts_;
    ViewerConnectServices services_;
};

}  // namespace kx

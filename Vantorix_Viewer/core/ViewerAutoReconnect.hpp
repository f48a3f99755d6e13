#pragma once
// ViewerAutoReconnect: brings a lost session back by itself in up to five attempts, then
// returns home with a notice. Main thread.
//
// Each attempt cancels what the controller still has (a new session epoch begins once that
// returned, so the cancel's own end changes nothing), waits for signaling, reads the host's
// current record (a host removed from the store ends the reconnection) and connects with a
// 6 s request time-out; the session events set the attempt's flags, which a 14 s watch reads.
// Every wait and pause is on the monotonic clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerCalls.hpp"
#include "Vantorix_Viewer/core/ViewerHostList.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

struct ViewerAutoReconnectServices {
    std::function<void()> restartSignaling;
    std::function<void()> resetFrameClock;
    // Ends the session's clipboard exchange and file transfer.
    std::function<void()> endTransfers = {};
};

class ViewerAutoReconnect : public std::enable_shared_from_this<ViewerAutoReconnect> {
  public:
    static constexpr int attempts = 5;
    static constexpr std::int64_t signalingWaitMs = 5000;
    static constexpr std::int64_t signalingStepMs = 60;
    static constexpr double requestTimeoutSeconds = 6;
    static constexpr std::int64_t watchMs = 14000;
    static constexpr std::int64_t watchStepMs = 80;
    static constexpr int offlineStreakLimit = 3;
    static constexpr int stallStreakLimit = 4;

    static std::int64_t earlyBackoffMs(int n) { return std::min<std::int64_t>(600 * n, 2000); }
    static std::int64_t backoffMs(int n) { return std::min<std::int64_t>(500 * n, 2000); }
    static std::int64_t offlineBackoffMs(int offlineStreak) {
        return offlineStreak == 1 ? 1800 : 2400;
    }

    ViewerAutoReconnect(ViewerAppState& state, Executor& main, Timers& timers,
                        std::shared_ptr<ViewerHostList> hosts,
                        ViewerAutoReconnectServices services);

    void startAutoReconnect(PairedHostRecord host);
    Task<> abandonAutoReconnect(PairedHostRecord host, bool hostOffline,
                                std::optional<std::string> notice);

  private:
    struct StoredHost {
        bool known = false;  // the store answered in time
        std::optional<PairedHostRecord> record;
    };
    static Task<> runAutoReconnect(std::weak_ptr<ViewerAutoReconnect> weak, PairedHostRecord host,
                                   CancelToken token);
    Task<StoredHost> storedHost(const std::string& hostId);
    // Stores `offline` as the host's status unless it is paused (or already offline).
    Task<> markOffline(const std::string& hostId);
    Task<> cancelOnController();
    Task<> finalStep(PairedHostRecord host);
    void succeeded();

    ViewerAppState& state_;
    Executor& main_;
    Timers& timers_;
    std::shared_ptr<ViewerHostList> hosts_;
    ViewerAutoReconnectServices services_;
};

}  // namespace kx

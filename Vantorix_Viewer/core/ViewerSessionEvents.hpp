#pragma once
// ViewerSessionEvents: the viewer session controller's events turned into the state object's
// fields and texts. Main thread, apart from the handler closure handed to the controller.
//
// Every event becomes one entry of one ordered queue, in emission order, tagged with the
// controller that sent it and the session epoch it was queued in. The queue applies one entry
// at a time, each after the awaited work of the one before; an entry is dropped when its
// controller is no longer the current one when it is dequeued, and an entry of an older epoch
// changes nothing. Every awaited call in the queue has a deadline, so a hung hop delays it by
// that much at most.
//
// Texts that come from the peer (notices, names of other viewers) are shown only in a bounded,
// cleaned form.
//
// A host reported offline (by the controller, or by presence through the mid-session offline
// watch) is reconnected only once the controller has seen no frame for more than 2 s: a
// signaling server that blinks reports hosts offline whose pictures still arrive.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerCalls.hpp"
#include "Vantorix_Viewer/core/ViewerFrameAge.hpp"
#include "Vantorix_Viewer/core/ViewerHostList.hpp"
#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "Vantorix_Viewer/core/ViewerQuickUnlock.hpp"
#include "runtime/Executor.hpp"
#include "runtime/OrderedQueue.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class ViewerTransfers;

class ViewerSessionEvents : public std::enable_shared_from_this<ViewerSessionEvents> {
  public:
    // Longest wait for one call into the controller or the store from the queue.
    static constexpr std::int64_t callTimeoutMs = viewerCallTimeoutMs;
    // A host reported offline is reconnected only after this long without a frame.
    static constexpr double offlineFrameGapSeconds = 2;
    // How long the mid-session offline watch waits before it looks again.
    static constexpr std::int64_t offlineWatchDelayMs = 2500;
    static constexpr std::size_t maxPeerNameChars = 64;
    static constexpr std::size_t maxNoticeChars = 240;

    using StartAutoReconnect = std::function<void(PairedHostRecord host)>;
    // Sees every event of every controller as it is emitted, on the controller's executor,
    // before it is queued (test runs print and measure them).
    using EventTap = std::function<void(const ViewerSessionEvent&)>;

    ViewerSessionEvents(ViewerAppState& state, Executor& main, Timers& timers,
                        std::shared_ptr<ViewerHostList> hosts);

    void setStartAutoReconnect(StartAutoReconnect start) { startAutoReconnect_ = std::move(start); }
    // For the controllers whose handler is made after this call.
    void setEventTap(EventTap tap) { tap_ = std::make_shared<const EventTap>(std::move(tap)); }
    // Host states, unlock results and usable sessions reach quick unlock.
    void setQuickUnlock(std::shared_ptr<ViewerQuickUnlock> quickUnlock) {
        quickUnlock_ = std::move(quickUnlock);
    }
    // Clipboard and file messages, grants, paths and ends reach the session's transfers.
    void setTransfers(std::shared_ptr<ViewerTransfers> transfers) {
        transfers_ = std::move(transfers);
    }

    // The closure for `controller`'s setEventHandler: hands each event to the main thread.
    ViewerControllerPort::EventHandler eventHandler(
        const std::shared_ptr<ViewerControllerPort>& controller);
    // Queues one event of `controller` under the current epoch (main thread).
    void enqueue(ViewerSessionEvent event, std::weak_ptr<ViewerControllerPort> controller);
    // Applies one event as the queue does.
    Task<> handleSessionEvent(ViewerSessionEvent event, std::uint64_t epoch);
    // Nothing queued or being applied.
    bool idle() const { return queue_.idle(); }
    // The watch presence starts while the shown session's host is reported offline: after
    // 2.5 s, if that session is still shown and not reconnecting, the store still says the host
    // is offline and no frame came for more than 2 s, the session is reconnected with the
    // store's record. Ends early when `token` is cancelled.
    static Task<> runMidSessionOfflineWatch(std::weak_ptr<ViewerSessionEvents> weak,
                                            std::string hostId, CancelToken token);

    static std::string endReasonText(SessionEndReason reason);
    // At most `maxChars` code points, without control, format or direction-override
    // characters (each replaced by `replacement` when one is given) and without invalid UTF-8.
    static std::string peerText(const std::string& text, std::size_t maxChars,
                                std::string_view replacement = {});

  private:
    struct Queued {
        ViewerSessionEvent event;
        std::weak_ptr<ViewerControllerPort> controller;
        std::uint64_t epoch = 0;
    };
    Task<> applyQueued(Queued next);
    void usable();
    Task<> ended(SessionEndReason reason);
    Task<> hostOffline();
    Task<> refreshGrants();

    ViewerAppState& state_;
    Executor& main_;
    Timers& timers_;
    std::shared_ptr<ViewerHostList> hosts_;
    StartAutoReconnect startAutoReconnect_;
    std::shared_ptr<const EventTap> tap_;
    std::shared_ptr<ViewerQuickUnlock> quickUnlock_;
    std::shared_ptr<ViewerTransfers> transfers_;
    ViewerFrameAge frameAge_{state_, timers_};
    OrderedQueue<Queued> queue_;
};

}  // namespace kx

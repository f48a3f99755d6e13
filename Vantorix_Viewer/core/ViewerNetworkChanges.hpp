#pragma once
// ViewerNetworkChanges: this machine's network path as the viewer state shows it, and a real
// change handed to the session controller. The monitor's handler hops to the main thread; the
// first signature and the cellular flag are read from the monitor at start and only recorded.
// A change goes to the controller in every phase: it decides what to do with it (a switch
// during negotiation is then recovered instead of ending without a path).

#include <memory>
#include <string>

#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "net/NetworkPathMonitor.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class ViewerNetworkChanges : public std::enable_shared_from_this<ViewerNetworkChanges> {
  public:
    ViewerNetworkChanges(ViewerAppState& state, Executor& main, Timers& timers);

    // The monitor's state when it started.
    void start(const std::string& signature, bool onCellular);
    // For the monitor (its own thread): each change becomes a main-thread task.
    NetworkPathMonitor::Handler handler();
    Task<> handlePathUpdate(std::string signature, bool onCellular);

  private:
    ViewerAppState& state_;
    Executor& main_;
    Timers& timers_;
};

}  // namespace kx

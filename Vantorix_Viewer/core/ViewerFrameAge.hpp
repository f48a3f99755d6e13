#pragma once
// ViewerFrameAge: how long the shown session has gone without a picture, as the current
// controller measures it from its latest decoded frame. Main thread. Infinite without a
// controller, before a session's first frame, and when the controller does not answer within
// the call deadline (a hung hop must not pass for pictures arriving).

#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class ViewerFrameAge {
  public:
    ViewerFrameAge(ViewerAppState& state, Timers& timers) : state_(state), timers_(timers) {}

    Task<double> seconds() const;

  private:
    ViewerAppState& state_;
    Timers& timers_;
};

}  // namespace kx

#pragma once
// ViewerFrameAge: how long the session has gone without a picture, from what the controller
// reports: the first frame, and the viewer's own statistics whose interval rendered (or
// decoded) any frame. The statistics come every couple of seconds, so the age counts from the
// last report that saw frames. Main thread; before the first frame of a session the age is
// infinite, and a session's end or a new controller starts afresh.

#include <cstdint>
#include <memory>
#include <optional>

#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class ViewerFrameAge : public std::enable_shared_from_this<ViewerFrameAge> {
  public:
    ViewerFrameAge(Executor& main, Timers& timers) : main_(main), timers_(timers) {}

    // Wraps a controller's event handler: each event is noted on the main thread before the
    // handler's own job for it runs there.
    ViewerControllerPort::EventHandler observe(ViewerControllerPort::EventHandler inner);
    void note(const ViewerSessionEvent& event);
    void reset() { lastFrameMs_.reset(); }
    // Seconds since the last frame seen.
    double seconds() const;

  private:
    Executor& main_;
    Timers& timers_;
    std::optional<std::int64_t> lastFrameMs_;  // monotonic
};

}  // namespace kx

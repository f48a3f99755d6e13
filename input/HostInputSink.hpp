#pragma once
// HostInputSink: what performs the host input controller's actions. The controller calls
// perform while holding its own lock, so that actions of racing callers reach the sink in the
// order the controller built them: perform must only queue (never block on the display, never
// call back into the controller) and reports nothing back.

#include "input/InjectedInputAction.hpp"

namespace kx {

class HostInputSink {
  public:
    virtual ~HostInputSink() = default;
    virtual void perform(InjectedInputAction action) = 0;
};

}  // namespace kx

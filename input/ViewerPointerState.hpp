#pragma once
// ViewerPointerState: the viewer's normalised pointer position and the numbering of the pointer
// messages built from it, with accelerated relative movement for trackpad-style input. The
// host drops any pointer message numbered at or below the last it took, so one host session
// has exactly one of these (SessionPointerStates), however many views show it.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "input/ViewerInputMode.hpp"
#include "protocol/InputChannelMessage.hpp"
#include "protocol/PointerChannelMessage.hpp"

namespace kx {

struct ViewerPointerState {
    ViewerInputMode mode = ViewerInputMode::direct;
    double normalizedX = 0.5;
    double normalizedY = 0.5;
    std::uint64_t nextPointerSeq = 1;

    ViewerPointerState(ViewerInputMode mode, double normalizedX, double normalizedY);

    // A "pm" message to the position (each coordinate limited to 0...1, NaN giving 0).
    PointerChannelMessage moveAbsolute(double nx, double ny);
    // A "pm" message after an accelerated relative movement; a coordinate that comes out NaN
    // keeps its previous value.
    PointerChannelMessage moveTrackpad(double dx, double dy, double sensitivity, double viewWidth,
                                       double viewHeight);
    // A "pr" message with the deltas unchanged; the position stays.
    PointerChannelMessage relativeMove(double dx, double dy);
    // A press and a release of button at (x, y), both with the click count.
    static std::array<InputChannelMessage, 2> clickMessages(MouseButton button, std::int64_t clicks,
                                                            double x, double y);
    // The trackpad gain for a movement of this speed.
    static double trackpadGain(double speed);

  private:
    std::uint64_t takeSeq() { return nextPointerSeq++; }
};

// The pointer state of the current host session: every view of the session takes its messages
// from the same numbering; a different session starts a fresh state. Thread-safe.
class SessionPointerStates {
  public:
    // Runs fn on the session's state (created with the given mode at the centre when the
    // session changed) and returns its result.
    template <class Fn>
    auto with(const std::string& sessionId, ViewerInputMode mode, Fn&& fn) {
        std::lock_guard guard(lock_);
        if (!state_ || sessionId_ != sessionId) {
            sessionId_ = sessionId;
            state_.emplace(mode, 0.5, 0.5);
        }
        return fn(*state_);
    }
    // Forgets the session's state (its numbering ends with it).
    void endSession(const std::string& sessionId);

  private:
    std::mutex lock_;
    std::string sessionId_;
    std::optional<ViewerPointerState> state_;
};

}  // namespace kx

#pragma once
// ViewerInputChain: pointer, buttons, scroll, keys, modifiers and text to the remote computer
// through one ordered chain. Main thread.
//
// Every operation becomes one link of the chain, run one at a time in call order with the
// controller that is current when it runs; a button press is followed by a 12 ms pause, so a
// release, a modifier change or a key comes at least that much later and never overtakes it.
// A link carries the session epoch it was queued in and is dropped when it runs in a later
// one, so nothing queued for a session reaches the next. While the controller is busy queued
// moves coalesce to the latest one, and the chain is capped: beyond the cap the oldest queued
// move goes, never a button, scroll, key or text.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "runtime/Executor.hpp"
#include "runtime/OrderedQueue.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class ViewerInputChain : public std::enable_shared_from_this<ViewerInputChain> {
  public:
    static constexpr std::int64_t pressPauseMs = 12;
    static constexpr std::size_t maxQueuedLinks = 256;
    // Longest wait for one send to the controller.
    static constexpr std::int64_t sendTimeoutMs = 2000;

    using Operation = std::function<Task<>(std::shared_ptr<ViewerControllerPort>)>;

    ViewerInputChain(ViewerAppState& state, Executor& main, Timers& timers);

    bool canSendInput() const;
    void sendPointerMove(std::uint64_t seq, double x, double y);
    void sendMouseButton(MouseButton button, bool down, double x, double y, std::int64_t clicks);
    void sendScroll(double dx, double dy, ScrollUnit unit, ScrollPhase phase, double x, double y);
    void sendKey(std::uint32_t usage, bool down);
    void sendModifiers(bool shift, bool control, bool option, bool command, bool capsLock, bool fn);
    void sendKeyboardText(std::string text);
    // After everything queued before it; sent also without control, so nothing stays held
    // when input is taken away.
    void sendReleaseAll();
    void followCursor(double x, double y);
    void resetZoom();

    std::size_t queuedLinks() const { return queue_.items().size(); }

  private:
    enum class Kind { move, other };
    struct Link {
        Kind kind;
        std::uint64_t epoch;
        Operation operation;
        bool pauseAfter = false;
    };
    void enqueue(Kind kind, Operation operation, bool pauseAfter = false);
    Task<> sendLink(Link link);

    ViewerAppState& state_;
    Executor& main_;
    Timers& timers_;
    OrderedQueue<Link> queue_;
};

}  // namespace kx

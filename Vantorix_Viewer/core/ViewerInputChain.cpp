/*
 * Input calls become links that reach the session's controller one after another. Except for the
 * release, each sender first asks canSendInput, then wraps its arguments in a closure for enqueue,
 * which merges or caps waiting moves and spawns a drain when startDrain allows it. The drain
 * passes links to sendLink, which checks the epoch, looks up the controller and waits for the
 * call. Pointer moves also update the local cursor and pan at once. The object must be owned by a
 * shared_ptr, because the drain refers to it through weak_from_this.
 */
#include "Vantorix_Viewer/core/ViewerInputChain.hpp"

#include <algorithm>
#include <cmath>

#include "Vantorix_Viewer/core/ViewerCalls.hpp"
#include "input/ViewportTransform.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

ViewerInputChain::ViewerInputChain(ViewerAppState& state, Executor& main, Timers& timers)
    : state_(state), main_(main), timers_(timers) {}

bool ViewerInputChain::canSendInput() const {
    return state_.canSendInput();
}

void ViewerInputChain::enqueue(Kind kind, Operation operation, bool pauseAfter) {
    Link link{kind, state_.sessionEpoch, std::move(operation), pauseAfter};
    // A move waiting behind a busy controller is replaced by the newer position.
    auto& queue = queue_.items();
    // Only the last link is compared, so a move never jumps over a button or key: waiting moves A,
    // B, a press, then C, D end as B, press, D. Moves of different epochs stay separate.
    if (kind == Kind::move && !queue.empty() && queue.back().kind == Kind::move &&
        queue.back().epoch == link.epoch) {
        queue.back() = std::move(link);
    } else {
        queue.push_back(std::move(link));
        if (queue.size() > maxQueuedLinks) {
            // Reached from the 257th link on. The oldest move may be the one just added; when no
            // move is queued, nothing is removed and the chain grows past the cap.
            auto oldestMove = std::find_if(queue.begin(), queue.end(),
                                           [](const Link& l) { return l.kind == Kind::move; });
            if (oldestMove != queue.end()) queue.erase(oldestMove);
        }
    }
    if (!queue_.startDrain()) return;
    spawnCatching(main_,
                  OrderedQueue<Link>::drain(weak_from_this(), &ViewerInputChain::queue_,
                                            &ViewerInputChain::sendLink),
                  "viewer input chain");
}

Task<> ViewerInputChain::sendLink(Link link) {
    // Input of an ended or replaced session goes nowhere.
    if (link.epoch != state_.sessionEpoch) co_return;
    // Looked up when the link runs, not when it was queued; the local shared_ptr keeps the
    // controller alive across the await.
    auto controller = state_.sessionController();
    if (!controller) co_return;
    co_await boundedCall(link.operation(controller), timers_, "viewer input send failed",
                         sendTimeoutMs);
    // The pause belongs to this link, so the next one waits for it too: after a press whose send
    // took 3 ms, the release starts about 15 ms after the press did.
    if (link.pauseAfter) co_await sleepFor(timers_, pressPauseMs, CancelToken());
}

void ViewerInputChain::sendPointerMove(std::uint64_t seq, double x, double y) {
    if (!canSendInput()) return;
    state_.setVirtualCursorNormalized({x, y});
    // The local view follows each accepted move, even one that is later merged away, so the seq
    // values that reach the controller can have gaps.
    followCursor(x, y);
    enqueue(Kind::move,
            [=](std::shared_ptr<ViewerControllerPort> c) { return c->sendPointerMove(x, y, seq); });
}

void ViewerInputChain::sendMouseButton(MouseButton button, bool down, double x, double y,
                                       std::int64_t clicks) {
    if (!canSendInput()) return;
    enqueue(
        Kind::other,
        [=](std::shared_ptr<ViewerControllerPort> c) {
            return c->sendMouseButton(button, down, x, y, clicks);
        },
        down);
}

void ViewerInputChain::sendScroll(double dx, double dy, ScrollUnit unit, ScrollPhase phase,
                                  double x, double y) {
    if (!canSendInput()) return;
    enqueue(Kind::other, [=](std::shared_ptr<ViewerControllerPort> c) {
        return c->sendScroll(dx, dy, unit, phase, x, y);
    });
}

void ViewerInputChain::sendKey(std::uint32_t usage, bool down) {
    if (!canSendInput()) return;
    enqueue(Kind::other,
            [=](std::shared_ptr<ViewerControllerPort> c) { return c->sendKey(usage, down); });
}

void ViewerInputChain::sendModifiers(bool shift, bool control, bool option, bool command,
                                     bool capsLock, bool fn) {
    if (!canSendInput()) return;
    const ModifiersMessage m{shift, control, option, command, capsLock, fn};
    enqueue(Kind::other,
            [m](std::shared_ptr<ViewerControllerPort> c) { return c->sendModifiers(m); });
}

void ViewerInputChain::sendKeyboardText(std::string text) {
    if (!canSendInput() || text.empty()) return;
    enqueue(Kind::other,
            [text](std::shared_ptr<ViewerControllerPort> c) { return c->sendText(text); });
}

void ViewerInputChain::sendReleaseAll() {
    // The epoch check in sendLink still applies: a release queued just before the epoch changes is
    // dropped with the other links.
    enqueue(Kind::other,
            [](std::shared_ptr<ViewerControllerPort> c) { return c->sendReleaseAll(); });
}

void ViewerInputChain::followCursor(double x, double y) {
    auto& s = state_;
    // The floor of 1 keeps a zero viewport or video size out of the transform.
    const double vw = std::max(s.activeViewportSize().width, 1.0);
    const double vh = std::max(s.activeViewportSize().height, 1.0);
    const double videoW = std::max(s.remoteVideoSize().width, 1.0);
    const double videoH = std::max(s.remoteVideoSize().height, 1.0);
    ViewportTransform t(vw, vh, videoW, videoH, s.zoomScale(), s.panX(), s.panY(), s.fillScreen(),
                        s.fillScreen() ? VideoDisplayMode::fill : VideoDisplayMode::fit);
    const ViewRect r = t.videoRect();
    const bool overflowX = r.width > vw + 1;
    const bool overflowY = r.height > vh + 1;
    if (!overflowX && !overflowY) return;
    // The margin is a share of the viewport with an upper limit: 1000 wide gives 72, 300 wide
    // gives 54. At width 1000 a cursor at cx 980 gives dx = 928 - 980 = -52, just enough to bring
    // it back to the margin's edge.
    const double mx = std::min(0.18 * vw, 72.0);
    const double my = std::min(0.22 * vh, 56.0);
    const double cx = r.x + x * r.width;
    const double cy = r.y + y * r.height;
    double dx = 0;
    double dy = 0;
    if (overflowX) {
        if (cx < mx)
            dx = mx - cx;
        else if (cx > vw - mx)
            dx = (vw - mx) - cx;
    }
    if (overflowY) {
        if (cy < my)
            dy = my - cy;
        else if (cy > vh - my)
            dy = (vh - my) - cy;
    }
    // Shifts of half a unit or less on both axes are ignored, so the pan properties are not set
    // for them.
    if (std::abs(dx) <= 0.5 && std::abs(dy) <= 0.5) return;
    t.panX += dx;
    t.panY += dy;
    // Clamped before it is stored, so the pan may move less than asked when the cursor is near the
    // picture's own edge.
    t.clampPan();
    s.setPanX(t.panX);
    s.setPanY(t.panY);
}

void ViewerInputChain::resetZoom() {
    state_.setZoomScale(1);
    state_.setPanX(0);
    state_.setPanY(0);
}

}  // namespace kx

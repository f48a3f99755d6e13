#pragma once
// SignalingEnvelopeRouter: hands every envelope of one signaling client, in arrival order, to
// its handlers in turn: the pairing coordinator and then the session controller (the viewer puts
// its state object's own step first). One queue per client: an envelope
// is handed on only after both took the one before it, so a cancel never overtakes the request
// it cancels. The handlers only take the envelope in (long work such as an approval wait runs
// as their own tasks), so nothing long holds the queue. A handler's failure is dropped.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/WSEnvelope.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Task.hpp"

namespace kx {

class SignalingEnvelopeRouter : public std::enable_shared_from_this<SignalingEnvelopeRouter> {
  public:
    using Handler = std::function<Task<>(WSEnvelope)>;

    SignalingEnvelopeRouter(std::shared_ptr<Executor> executor, Handler pairing,
                            Handler controller);
    SignalingEnvelopeRouter(std::shared_ptr<Executor> executor, std::vector<Handler> handlers);

    // Callable from any thread (the client's message handler).
    void routeSignalingMessage(const WSEnvelope& envelope);
    // Drops the handlers; later envelopes are ignored.
    void clear();

  private:
    static Task<> drain(std::shared_ptr<SignalingEnvelopeRouter> self);

    std::shared_ptr<Executor> executor_;
    std::mutex mutex_;
    std::vector<Handler> handlers_;
    std::deque<WSEnvelope> queue_;
    bool draining_ = false;
};

}  // namespace kx

#include "KXSession/SignalingEnvelopeRouter.hpp"

namespace kx {

SignalingEnvelopeRouter::SignalingEnvelopeRouter(std::shared_ptr<Executor> executor,
                                                 Handler pairing, Handler controller)
    : SignalingEnvelopeRouter(std::move(executor), {std::move(pairing), std::move(controller)}) {}

SignalingEnvelopeRouter::SignalingEnvelopeRouter(std::shared_ptr<Executor> executor,
                                                 std::vector<Handler> handlers)
    : executor_(std::move(executor)) {
    for (auto& handler : handlers)
        if (handler) handlers_.push_back(std::move(handler));
}

void SignalingEnvelopeRouter::routeSignalingMessage(const WSEnvelope& envelope) {
    {
        std::lock_guard guard(mutex_);
        if (handlers_.empty()) return;
        queue_.push_back(envelope);
        if (draining_) return;
        draining_ = true;
    }
    spawnCatching(*executor_, drain(shared_from_this()), "signaling envelope router");
}

void SignalingEnvelopeRouter::clear() {
    std::lock_guard guard(mutex_);
    handlers_.clear();
    queue_.clear();
}

Task<> SignalingEnvelopeRouter::drain(std::shared_ptr<SignalingEnvelopeRouter> self) {
    for (;;) {
        std::optional<WSEnvelope> next;
        std::vector<Handler> handlers;
        {
            std::lock_guard guard(self->mutex_);
            if (self->queue_.empty()) {
                self->draining_ = false;
                co_return;
            }
            next.emplace(std::move(self->queue_.front()));
            self->queue_.pop_front();
            handlers = self->handlers_;
        }
        for (const Handler& handler : handlers) {
            try {
                co_await handler(*next);
            } catch (const std::exception&) {
                // One envelope's failure must not stop the ones after it.
            }
        }
    }
}

}  // namespace kx

#include "Vantorix_Host/SignalingEnvelopeRouter.hpp"

namespace kx {

SignalingEnvelopeRouter::SignalingEnvelopeRouter(std::shared_ptr<Executor> executor,
                                                 Handler pairing, Handler controller)
    : executor_(std::move(executor)),
      pairing_(std::move(pairing)),
      controller_(std::move(controller)) {}

void SignalingEnvelopeRouter::routeSignalingMessage(const WSEnvelope& envelope) {
    {
        std::lock_guard guard(mutex_);
        if (!pairing_ && !controller_) return;
        queue_.push_back(envelope);
        if (draining_) return;
        draining_ = true;
    }
    spawnCatching(*executor_, drain(shared_from_this()), "signaling envelope router");
}

void SignalingEnvelopeRouter::clear() {
    std::lock_guard guard(mutex_);
    pairing_ = nullptr;
    controller_ = nullptr;
    queue_.clear();
}

Task<> SignalingEnvelopeRouter::drain(std::shared_ptr<SignalingEnvelopeRouter> self) {
    for (;;) {
        std::optional<WSEnvelope> next;
        Handler pairing, controller;
        {
            std::lock_guard guard(self->mutex_);
            if (self->queue_.empty()) {
                self->draining_ = false;
                co_return;
            }
            next.emplace(std::move(self->queue_.front()));
            self->queue_.pop_front();
            pairing = self->pairing_;
            controller = self->controller_;
        }
        for (Handler* handler : {&pairing, &controller}) {
            if (!*handler) continue;
            try {
                co_await (*handler)(*next);
            } catch (const std::exception&) {
                // One envelope's failure must not stop the ones after it.
            }
        }
    }
}

}  // namespace kx

/*
 * Checks that queued envelopes reach two handlers in turn, pairing first, and that clearing the
 * router stops delivery. Both handlers append to one log, whose order is the result; the manual
 * executor runs the work when the test asks.
 */
#include <gtest/gtest.h>

#include "KXSession/SignalingEnvelopeRouter.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx {
namespace {

// Logs before it throws, so a refused envelope still shows up in the order.
Task<> record(std::vector<std::string>* log, std::string who, WSEnvelope envelope) {
    log->push_back(who + envelope.id);
    if (envelope.id == "bad") throw std::runtime_error("refused");
    co_return;
}

WSEnvelope envelope(std::string id) {
    return WSEnvelope{.id = std::move(id), .message = WSMessageBody(PairInviteOkBody{"inv-1"})};
}

TEST(SignalingEnvelopeRouter, HandsEachEnvelopeInArrivalOrderToPairingThenController) {
    auto executor = std::make_shared<ManualExecutor>();
    std::vector<std::string> log;
    auto router = std::make_shared<SignalingEnvelopeRouter>(
        executor, [&](WSEnvelope e) { return record(&log, "p:", std::move(e)); },
        [&](WSEnvelope e) { return record(&log, "c:", std::move(e)); });
    for (const char* id : {"1", "bad", "3"}) {
        router->routeSignalingMessage(envelope(id));
    }
    executor->runReady();
    // The throw on "bad" in the first handler keeps neither the second handler nor envelope "3"
    // from running.
    EXPECT_EQ(log, (std::vector<std::string>{"p:1", "c:1", "p:bad", "c:bad", "p:3", "c:3"}));

    router->clear();
    router->routeSignalingMessage(envelope("late"));
    executor->runReady();
    EXPECT_EQ(log.size(), 6u);
}

}  // namespace
}  // namespace kx

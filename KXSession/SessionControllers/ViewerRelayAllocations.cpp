// The viewer's relay requests: a fresh request goes out once while none is outstanding; a
// failed send is retried every 2 s and a request the server leaves unanswered is asked again
// after 10 s, so no session can stay marked as waiting for a relay that never comes.

#include <string>

#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace {

std::string shortId(const std::string& sessionId) {
    return sessionId.substr(0, 8);
}

}  // namespace

Task<> KXViewerSessionController::requestRelay(std::string sessionId, std::string reason,
                                               std::optional<std::uint64_t> replacing) {
    co_await sendRelayRequest(std::move(sessionId), std::move(reason), replacing, 0);
}

Task<> KXViewerSessionController::sendRelayRequest(std::string sessionId, std::string reason,
                                                   std::optional<std::uint64_t> replacing,
                                                   int retries) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    if (session->relayRequested) co_return;
    if (replacing) {
        if (session->activeRelayAllocationId != replacing) co_return;
        if (session->relayRenewInFlightAllocationId == replacing)
            session->relayRenewInFlightAllocationId.reset();
        if (auto task = session->relayRenewalTasks.find(*replacing);
            task != session->relayRenewalTasks.end()) {
            task->second.cancel();
            session->relayRenewalTasks.erase(task);
        }
    } else {
        session->relayRenewInFlightAllocationId.reset();
    }
    session->relayRequested = true;
    const std::uint64_t serial = ++session->relayRequestSerial;
    if (session->relayRetryTask) session->relayRetryTask->cancel();
    session->relayRetryTask.reset();
    const CancelToken sessionCancel = session->cancel;

    std::string logged = reason;
    for (int i = 0; i < std::min(retries, relayRetryPrefixes); ++i) logged = "retry_" + logged;
    if (retries > relayRetryPrefixes) logged += " retries=" + std::to_string(retries);
    log("viewer relay_request session=" + shortId(sessionId) + " reason=" + logged);
    const bool sent = co_await sendSignalingBody(
        RelayRequestBody{sessionId, session->host.deviceId, std::nullopt});

    session = sessionWithId(sessionId);
    if (!session || session->relayRequestSerial != serial) co_return;
    if (!sent) session->relayRequested = false;
    if (session->relayRetryTask) session->relayRetryTask->cancel();
    CancelToken retry;
    sessionCancel.onCancel([retry] { retry.cancel(); });
    session->relayRetryTask = retry;
    spawnCatching(actorExecutor(),
                  relayRetryTimer(weakSelf(this), sessionId, std::move(reason), replacing,
                                  retries + 1, serial, sent, retry, &timers_,
                                  sent ? relayRequestUnansweredMs : relayRequestRetryMs),
                  "viewer relay retry");
}

// Asks again after a failed send, or after a sent request that neither a grant nor a denial
// answered (both clear the outstanding mark).
Task<> KXViewerSessionController::relayRetryTimer(std::weak_ptr<KXViewerSessionController> weak,
                                                  std::string sessionId, std::string reason,
                                                  std::optional<std::uint64_t> replacing,
                                                  int retries, std::uint64_t serial,
                                                  bool unanswered, CancelToken cancel, Timers* timers,
                                                  std::int64_t ms) {
    if (!co_await sleepFor(*timers, ms, cancel)) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    ActiveViewerSession* session = self->sessionWithId(sessionId);
    if (!session || session->relayRequestSerial != serial) co_return;
    if (unanswered && !session->relayRequested) co_return;  // granted or denied meanwhile
    session->relayRetryTask.reset();
    // Unanswered: the mark is still ours; give up on it and ask afresh.
    session->relayRequested = false;
    co_await self->sendRelayRequest(sessionId, std::move(reason), replacing, retries);
}

void KXViewerSessionController::handleRelayPathEvent(ActiveViewerSession&,
                                                     const PathManagerEvent&) {}

}  // namespace kx

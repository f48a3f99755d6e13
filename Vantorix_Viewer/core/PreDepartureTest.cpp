/*
 * Makes a trial connection to a host and publishes a report on it in the shared viewer state. The
 * connect runs as a separate task while the test polls that state for a first frame, ready input,
 * an ended session or the deadline. It then copies the results, cancels the session, gives the
 * connect task a bounded time to finish and puts the state back to idle. The running flag, set
 * before the first wait, turns away a second test meanwhile.
 */
#include "Vantorix_Viewer/core/PreDepartureTest.hpp"

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/ViewerCalls.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {
namespace {

// Takes its arguments by value because it is spawned on its own and may outlast the test. The flag
// is set after a logged failure too, so the test's final wait can end early.
Task<> connectAndMark(std::shared_ptr<ViewerConnect> connect,
                      std::shared_ptr<ViewerControllerPort> controller, PairedHostRecord host,
                      std::shared_ptr<bool> finished) {
    try {
        co_await connect->connectForTest(std::move(controller), std::move(host));
    } catch (const std::exception& error) {
        runtimeLog(std::string("viewer test connect failed: ") + error.what());
    }
    *finished = true;
}

}  // namespace

PreDepartureTest::PreDepartureTest(ViewerAppState& state, Executor& main, Timers& timers,
                                   std::shared_ptr<ViewerConnect> connect)
    : state_(state), main_(main), timers_(timers), connect_(std::move(connect)) {}

Task<bool> PreDepartureTest::runPreDepartureTest(PairedHostRecord host) {
    // Keeps this object alive across the waits below, even if the caller drops its reference.
    auto self = shared_from_this();
    auto& s = state_;
    // False means the test was not started and no report was touched; the offline case below
    // returns true because it does publish one.
    if (s.isRunningPreDepartureTest() || s.isShowingSession() || s.manualConnectTask ||
        s.isManualConnectStarting())
        co_return false;
    auto controller = s.sessionController();
    if (!controller || !s.signalingConnected()) {
        s.setPreDepartureReport(PreDepartureTestReport{
            host.name, false, PathKind::unknown, IPFamily::ipv4, std::nullopt, std::nullopt, false,
            false, L10n::localized("网络未连接，暂时不能试连。")});
        co_return true;
    }
    s.setIsRunningPreDepartureTest(true);
    s.setPreDepartureReport(std::nullopt);
    s.beginSessionEpoch();
    connect_->resetSessionState(host);
    auto finished = std::make_shared<bool>(false);
    spawnCatching(main_, connectAndMark(connect_, controller, host, finished),
                  "viewer test connect");

    const std::int64_t deadline = timers_.nowMs() + waitMs;
    while (timers_.nowMs() < deadline) {
        // Polling stops early only when both marks are there, yet one is enough for success. With
        // a first frame but no ready input, the loop runs to the deadline unless the session ends,
        // and the test still succeeds.
        if (s.firstFrameMs() && s.inputReadyMs()) break;
        if (s.sessionPhase().value == ViewerSessionPhase::Case::ended) break;
        co_await sleepFor(timers_, pollMs, CancelToken());
    }
    const bool succeeded = s.firstFrameMs() || s.inputReadyMs();
    // Copied before the cancel and the new epoch, so the report does not depend on what these
    // leave in the state.
    const PathKind pathKind = s.currentPathKind();
    const IPFamily pathFamily = s.currentPathFamily();
    const auto firstFrameMs = s.firstFrameMs();
    const auto inputReadyMs = s.inputReadyMs();
    const bool viewOnly = s.activeGrants().access == AccessLevel::view;
    std::optional<std::string> failure;
    if (!succeeded)
        failure = s.sessionErrorText().value_or(L10n::localized("未能在超时前建立连接"));

    // A cancel also withdraws a connect still waiting for the host's approval.
    co_await boundedCall(controller->cancel(), timers_, "viewer test end failed");
    s.beginSessionEpoch();
    // Waits for the connect task to end, but no longer than about connectEndMs. The task shares
    // ownership of the flag, so it can still set it after this function has returned.
    for (std::int64_t waited = 0; !*finished && waited < connectEndMs; waited += pollMs)
        co_await sleepFor(timers_, pollMs, CancelToken());

    // Only a path over the local network means the test says little about the trip.
    const bool localWarning = pathKind == PathKind::lan;
    s.setPreDepartureReport(PreDepartureTestReport{host.name, succeeded, pathKind, pathFamily,
                                                   firstFrameMs, inputReadyMs, viewOnly,
                                                   localWarning, failure});
    s.setIsRunningPreDepartureTest(false);
    s.setActiveHost(std::nullopt);
    s.setSessionPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::idle));
    co_return true;
}

}  // namespace kx

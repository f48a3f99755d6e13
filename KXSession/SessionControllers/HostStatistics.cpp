// The host's statistics loop: every 2 s the engine's figures become one stats message and
// event (finite values only), every fifth a log line, every thirtieth a heartbeat.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "KXSession/SessionControllers/HostControllerInternals.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

using namespace hostcontroller;

// ---------------------------------------------------------------- statistics

namespace {
// The encoder refuses NaN and infinities and would drop the whole message.
double finite(double value) {
    return std::isfinite(value) ? value : 0;
}
std::optional<double> finite(std::optional<double> value) {
    if (value) return finite(*value);
    return value;
}
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, finite(value));
    return text;
}
std::int64_t truncated(double value) {
    value = finite(value);
    if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}
}  // namespace

void KXHostSessionController::startStatsLoop(const std::string& sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) return;
    if (session->statsTask) session->statsTask->cancel();
    CancelToken cancel;
    session->statsTask = cancel;
    spawnCatching(actorExecutor(), statsLoop(weakSelf(this), sessionId, cancel, &timers_),
                  "host stats loop");
}

Task<> KXHostSessionController::statsLoop(std::weak_ptr<KXHostSessionController> weak,
                                          std::string sessionId, CancelToken cancel,
                                          Timers* timers) {
    while (!cancel.isCancelled()) {
        co_await sleepFor(*timers, 2000, cancel);
        if (cancel.isCancelled()) co_return;
        if (auto self = weak.lock()) co_await self->reportStats(sessionId);
    }
}

Task<> KXHostSessionController::reportStats(std::string sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    const std::shared_ptr<WebRTCEngine> engine = session->webrtc;
    const WebRTCEngineStats stats = co_await engine->collectStats();
    session = sessionWithId(sessionId);
    if (!session) co_return;

    const std::int64_t now = deps_.wallNowMs();
    const double elapsed =
        session->lastStatsAtMs <= 0
            ? 2.0
            : std::max(static_cast<double>(now - session->lastStatsAtMs) / 1000.0, 0.2);
    const std::uint64_t bytesDelta = stats.videoBytesSent >= session->lastVideoBytesSent
                                         ? stats.videoBytesSent - session->lastVideoBytesSent
                                         : 0;
    double lossPct = 0;
    if (stats.remoteFractionLost) {
        lossPct = std::max(std::min(*stats.remoteFractionLost * 100, 100.0), 0.0);
    } else if (stats.videoPacketsSent > session->lastVideoPacketsSent) {
        const double lost = static_cast<double>(
            std::max<std::int64_t>(stats.videoPacketsLost - session->lastRemotePacketsLost, 0));
        const double sent =
            static_cast<double>(stats.videoPacketsSent - session->lastVideoPacketsSent);
        lossPct = std::max(std::min(lost / sent * 100, 100.0), 0.0);
    }
    const double bitrateKbps = static_cast<double>(bytesDelta) * 8 / 1000 / elapsed;
    session->lastStatsAtMs = now;
    session->lastVideoBytesSent = stats.videoBytesSent;
    session->lastVideoPacketsSent = stats.videoPacketsSent;
    session->lastRemotePacketsLost = stats.videoPacketsLost;
    const std::uint64_t tick = ++session->statsTickCount;

    SessionStatsPayload payload;
    payload.pathKind = session->lastPathKind;
    payload.family = session->lastPathFamily;
    payload.rttMs = finite(stats.currentRoundTripTimeMs.value_or(session->lastRttMs));
    payload.lossPct = finite(lossPct);
    payload.bytesSent = {stats.videoBytesSent, stats.audioBytesSent, 0, 0};
    payload.bytesRecv = {stats.videoBytesReceived, stats.audioBytesReceived, 0, 0};
    payload.captureFps = finite(stats.videoFps);
    payload.encodeFps = finite(stats.videoFps);
    if (statsCollector_) {
        const auto [captureFps, cpuPct] = statsCollector_();
        payload.captureFps = finite(captureFps);
        payload.cpuPct = finite(cpuPct);
    }
    payload.width = stats.videoWidth;
    payload.height = stats.videoHeight;
    payload.bitrateKbps = finite(bitrateKbps);
    payload.thermalState = ThermalStateLevel::nominal;
    payload.packetsLost = stats.videoPacketsLost;
    payload.jitterMs = finite(stats.videoJitterMs);
    payload.freezeCount = stats.videoFreezeCount;
    payload.totalFreezesDurationSec = finite(stats.videoTotalFreezesDurationSec);
    if (stats.availableOutgoingBitrateBps)
        payload.availableOutgoingBitrateKbps = finite(*stats.availableOutgoingBitrateBps / 1000);

    if (tick % 5 == 0)
        log("host stats path=" + pathKindWord(payload.pathKind) + " bitrateKbps=" +
            std::to_string(truncated(payload.bitrateKbps)) + " fps=" + fixed(payload.encodeFps, 1) +
            " rttMs=" + fixed(payload.rttMs, 1) + " lossPct=" + fixed(payload.lossPct, 2) +
            " pktsLost=" + std::to_string(stats.videoPacketsLost) +
            " jitterMs=" + fixed(payload.jitterMs.value_or(0), 1) +
            " freezes=" + std::to_string(stats.videoFreezeCount) +
            " freezeDurS=" + fixed(*payload.totalFreezesDurationSec, 2) + " availOutKbps=" +
            std::to_string(truncated(payload.availableOutgoingBitrateKbps.value_or(0))));
    if (tick % 30 == 0) {
        co_await sendSignaling(SessionHeartbeatBody{sessionId});
        if (!sessionWithId(sessionId)) co_return;
    }
    sendControl(ControlChannelMessage::stats(payload));
    emit(hostevent::Stats{payload});
}

}  // namespace kx

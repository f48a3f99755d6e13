// The viewer's statistics loop: every 2 s the engine's figures become one stats event (loss,
// rates, frame rates and path), every fifth a log line, every thirtieth a heartbeat.

#include <algorithm>
#include <cstdio>

#include "KXSession/SessionControllers/ViewerControllerInternals.hpp"

namespace kx {

using namespace viewercontroller;

namespace {

// Expects a format that takes exactly one double; text beyond 63 characters is cut off.
std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

// ---------------------------------------------------------------- statistics

void KXViewerSessionController::startStatsLoop(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) return;
    // Cancels the loop of an earlier start, so the session doesn't get two loops that share the
    // same counters. The session keeps the new token to stop this one.
    if (session->statsTask) session->statsTask->cancel();
    CancelToken token;
    session->statsTask = token;
    spawnCatching(actorExecutor(), statsLoop(weakSelf(this), sessionId, token, &timers_),
                  "viewer stats loop");
}

// Ends when cancelled or when the controller is gone; holds it only during a tick.
Task<> KXViewerSessionController::statsLoop(std::weak_ptr<KXViewerSessionController> weak,
                                            std::string sessionId, CancelToken cancel,
                                            Timers* timers) {
    // The first tick comes after 2 s. Each collection is awaited before the next sleep, so ticks
    // don't overlap and their real distance is 2 s plus the time of the collection.
    while (co_await sleepFor(*timers, 2000, cancel)) {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->collectStats(sessionId);
    }
}

Task<> KXViewerSessionController::collectStats(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    std::shared_ptr<WebRTCEngine> engine = session->webrtc;
    WebRTCEngineStats stats;
    try {
        stats = co_await engine->collectStats();
    } catch (const std::exception&) {
        // A failed tick leaves the stored counters and time alone, so the next one covers both
        // intervals, about 4 s, and its rates stay right.
        co_return;
    }
    // Looked up again because the session can end while the engine collects, which would leave the
    // old pointer dangling.
    session = sessionWithId(sessionId);
    if (!session) co_return;
    // Intervals on the monotonic clock: a wall-clock step must not skew the rates.
    const std::int64_t now = monoNow();
    // The first tick has no predecessor and assumes 2 s. The lower bound keeps very close ticks
    // from inflating the rates: 50 ms counts as 0.2 s.
    const double interval = session->lastStatsAtMs <= 0
                                ? 2.0
                                : std::max(0.2, double(now - session->lastStatsAtMs) / 1000.0);
    // The counters are unsigned, so one that restarted lower, say at 100 after 500, would wrap to
    // a huge difference; it counts as 0 instead.
    const std::uint64_t bytesDelta = stats.videoBytesReceived >= session->lastVideoBytesRecv
                                         ? stats.videoBytesReceived - session->lastVideoBytesRecv
                                         : 0;
    // Signed, because the loss count can go down when late packets arrive. A negative difference
    // is treated as no loss.
    const std::int64_t lostDelta = stats.videoPacketsLost - session->lastVideoPacketsLost;
    const std::uint64_t recvDelta = stats.videoPacketsReceived >= session->lastVideoPacketsRecv
                                        ? stats.videoPacketsReceived - session->lastVideoPacketsRecv
                                        : 0;
    const double lost = double(std::max<std::int64_t>(0, lostDelta));
    const double total = double(recvDelta) + lost;
    // 95 packets received and 5 lost since the last tick give 5 %. With no packets at all the
    // result is 0, not a division by zero.
    const double lossPct = total > 0 ? std::min(100.0, lost / total * 100.0) : 0.0;
    // 500000 bytes in 2 s give 500000 * 8 / 1000 / 2 = 2000 kbit/s.
    const double bitrateKbps = double(bytesDelta) * 8 / 1000 / interval;
    // Frames counted since the last successful tick: 120 in 2 s are 60 fps. The count then starts
    // again from zero.
    const double renderFps = double(session->renderFramesInWindow) / interval;
    session->renderFramesInWindow = 0;
    // The new baselines are stored only after all differences are taken from the old ones.
    session->lastStatsAtMs = now;
    session->lastVideoBytesRecv = stats.videoBytesReceived;
    session->lastVideoPacketsRecv = stats.videoPacketsReceived;
    session->lastVideoPacketsLost = stats.videoPacketsLost;
    session->statsTickCount += 1;

    SessionStatsPayload payload;
    payload.pathKind = session->lastPathKind;
    payload.family = session->lastPathFamily;
    // Without a fresh round-trip time from the engine the session's last known one is shown.
    payload.rttMs = stats.currentRoundTripTimeMs.value_or(session->lastRttMs);
    payload.lossPct = lossPct;
    // Byte counts and packetsLost are the engine's running totals, unlike lossPct and the bitrate,
    // which cover one interval.
    payload.bytesSent = TrafficCategoryBytes{stats.videoBytesSent, stats.audioBytesSent, 0, 0};
    payload.bytesRecv =
        TrafficCategoryBytes{stats.videoBytesReceived, stats.audioBytesReceived, 0, 0};
    payload.decodeFps = stats.videoFps;
    payload.renderFps = renderFps;
    payload.width = stats.videoWidth;
    payload.height = stats.videoHeight;
    payload.bitrateKbps = bitrateKbps;
    payload.thermalState = ThermalStateLevel::nominal;
    payload.packetsLost = stats.videoPacketsLost;
    payload.jitterMs = stats.videoJitterMs;
    payload.freezeCount = stats.videoFreezeCount;
    payload.totalFreezesDurationSec = stats.videoTotalFreezesDurationSec;
    if (stats.availableOutgoingBitrateBps)
        payload.availableOutgoingBitrateKbps = *stats.availableOutgoingBitrateBps / 1000;

    // Only successful ticks are counted, so the first log line comes after about 10 s and the
    // first heartbeat after about 60 s.
    const std::int64_t tick = session->statsTickCount;
    if (tick % 5 == 0)
        log("viewer stats path=" + std::string(wireString(payload.pathKind)) +
            " bitrateKbps=" + std::to_string(static_cast<std::int64_t>(bitrateKbps)) + " fps=" +
            formatted("%.1f", payload.decodeFps) + " rttMs=" + formatted("%.1f", payload.rttMs) +
            " lossPct=" + formatted("%.2f", lossPct) +
            " pktsLost=" + std::to_string(stats.videoPacketsLost) +
            " jitterMs=" + formatted("%.1f", stats.videoJitterMs.value_or(0)) +
            " freezes=" + std::to_string(stats.videoFreezeCount) + " freezeDurS=" +
            formatted("%.2f", stats.videoTotalFreezesDurationSec) + " availOutKbps=" +
            std::to_string(
                static_cast<std::int64_t>(stats.availableOutgoingBitrateBps.value_or(0) / 1000)));
    // The session may end during this await, so from here on only locals are used.
    if (tick % 30 == 0) co_await sendSignalingBody(SessionHeartbeatBody{sessionId});
    emit(viewerevent::Stats{payload});
}

}  // namespace kx

// kx-viewer: the viewer side of a real session, without windows. One device in its own folder
// (identity, paired-device store, diagnostics log) logs in to the signaling server, pairs with
// a host when asked (the host's link read from a file, or its 6-digit code), connects to the
// paired host, decodes, counts and times what it receives (frame numbers of the test scene,
// onsets of its tone), sends pointer moves and a few keys back, ends the session after the
// duration and prints one line per session event and a closing summary. Exits non-zero when
// the session failed or did not end cleanly.

#include <array>
#include <atomic>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "KXMedia/RemoteVideoRendererProxy.hpp"
#include "KXMedia/ViewerAudioEngine.hpp"
#include "KXMedia/WebRTC/NativeWebRTCEngine.hpp"
#include "KXMedia/WebRTC/WebRTCLog.hpp"
#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "KXSession/ViewerPairingCoordinator.hpp"
#include "net/LinuxNetworkInterfaceSource.hpp"
#include "net/NetworkPathMonitor.hpp"
#include "platform/LinuxNetworkChangeSource.hpp"
#include "testsupport/BlockingWait.hpp"
#include "tools/scene/TestScene.hpp"
#include "tools/session/SessionProgram.hpp"
#include "tools/session/ViewerTransfers.hpp"

namespace kx {
namespace {

using program::Options;
using testing::blockingWait;

const char* phaseName(ViewerSessionPhase::Case phase) {
    static constexpr std::array<const char*, 9> names{
        "ended",      "idle",       "requesting", "awaitingApproval", "negotiating",
        "connecting", "firstFrame", "inputReady", "reconnecting"};
    return names[static_cast<std::size_t>(phase)];
}

// The event's name and its printable values.
std::pair<std::string, std::string> describe(const ViewerSessionEvent& event) {
    using namespace viewerevent;
    return std::visit(
        [](const auto& e) -> std::pair<std::string, std::string> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Phase>) {
                std::string text = phaseName(e.phase.value);
                if (e.phase.value == ViewerSessionPhase::Case::ended)
                    text += " " + std::string(wireString(e.phase.reason));
                return {"phase", text};
            } else if constexpr (std::is_same_v<T, PathSelected>)
                return {"pathSelected", std::string(wireString(e.kind)) + " " +
                                            std::string(wireString(e.family)) +
                                            " rtt=" + std::to_string(e.rttMs) + "ms"};
            else if constexpr (std::is_same_v<T, RelayDecisionNeeded>)
                return {"relayDecisionNeeded",
                        std::to_string(e.estimatedMBPerMin) + " MB/min estimated"};
            else if constexpr (std::is_same_v<T, CooldownActive>)
                return {"cooldownActive", "until " + std::to_string(e.untilMs)};
            else if constexpr (std::is_same_v<T, FirstFrame>)
                return {"firstFrame", std::to_string(e.elapsedMs) + " ms after the request"};
            else if constexpr (std::is_same_v<T, InputReady>)
                return {"inputReady", std::to_string(e.elapsedMs) + " ms after the request"};
            else if constexpr (std::is_same_v<T, Recovered>)
                return {"recovered", std::string(wireString(e.kind))};
            else if constexpr (std::is_same_v<T, HostState>)
                return {"hostState", std::to_string(e.state.displays.size()) +
                                         " display(s), sharing the display with id " +
                                         e.state.displayId};
            else if constexpr (std::is_same_v<T, PermissionsChanged>)
                return {"permissionsChanged", ""};
            else if constexpr (std::is_same_v<T, ScreenUnlockResult>)
                return {"screenUnlockResult", e.result.ok ? "ok" : "failed"};
            else if constexpr (std::is_same_v<T, Notice>)
                return {"notice", e.notice.code};
            else if constexpr (std::is_same_v<T, Stats>)
                return {"stats", program::text(e.payload, e.fromHost ? program::StatsSide::host
                                                                     : program::StatsSide::viewer)};
            else if constexpr (std::is_same_v<T, Clipboard>)
                return {"clipboard", ""};
            else if constexpr (std::is_same_v<T, FileControl>)
                return {"fileControl", ""};
            else if constexpr (std::is_same_v<T, FileChunk>)
                return {"fileChunk", std::to_string(e.data.size()) + " bytes"};
            else if constexpr (std::is_same_v<T, HostBusy>)
                return {"hostBusy", e.activePeerName.value_or("")};
            else if constexpr (std::is_same_v<T, TakenOver>)
                return {"takenOver", e.byPeerName.value_or("")};
            else if constexpr (std::is_same_v<T, Ended>)
                return {"ended", std::string(wireString(e.reason))};
            else if constexpr (std::is_same_v<T, Degraded>)
                return {"degraded", ""};
            else if constexpr (std::is_same_v<T, Reconnecting>)
                return {"reconnecting", ""};
            else
                return {"hostOffline", ""};
        },
        event);
}

// Why a pairing failed, in words for the user; limitMs is how long its waits could last.
std::string pairingFailure(const PairingError& error, bool hostAnswered, std::int64_t limitMs) {
    const std::string within = " within " + std::to_string(limitMs / 1000) + " s";
    if (error.is<pairing::Timeout>())
        return hostAnswered ? "the host's owner did not confirm" + within
                            : "no answer from the host" + within +
                                  ": the link or code is not the host's current one (a wrong "
                                  "key, invite or host id), or the host is gone";
    if (error.is<pairing::CodeNotFound>()) return "the server knows no invite with this code";
    if (error.is<pairing::InvalidQRCode>()) return "the text is not a pairing link";
    return error.what();
}

// Decoded pictures: when each frame number of the test scene was first seen.
class NumberReader final : public VideoFrameTarget {
  public:
    void setSize(VideoSize) override {}
    void renderFrame(const RemoteVideoFrame& frame) override {
        const std::int64_t at = scene::nowNs();
        std::lock_guard lock(mutex_);
        ++frames_;
        width_ = frame.width;
        height_ = frame.height;
        if (!frame.buffer) return;
        if (const auto number = scene::readFrameNumber(*frame.buffer))
            decoded_.emplace(*number, at);
    }
    std::map<std::uint32_t, std::int64_t> decoded() const {
        std::lock_guard lock(mutex_);
        return decoded_;
    }
    std::pair<int, int> size() const {
        std::lock_guard lock(mutex_);
        return {width_, height_};
    }
    std::string summary() const {
        std::lock_guard lock(mutex_);
        return scene::renderedLine(frames_, width_, height_, decoded_.size());
    }

  private:
    mutable std::mutex mutex_;
    std::uint64_t frames_ = 0;
    int width_ = 0, height_ = 0;
    std::map<std::uint32_t, std::int64_t> decoded_;
};

// Onsets of loud sound in the playout: a peak above 0.1 after at least 100 ms below 0.02. The
// render thread only stores into a fixed array.
class OnsetDetector {
  public:
    void listen(const float* samples, std::size_t count, std::uint32_t frames) {
        const float peak = scene::peakOf(samples, count);
        if (peak < 0.02f) {
            quietFrames_ += frames;
            return;
        }
        if (peak > 0.1f && quietFrames_ >= 4800) {
            const std::size_t slot = count_.load();
            if (slot < onsets_.size()) {
                onsets_[slot] = scene::nowNs();
                count_.store(slot + 1);
            }
        }
        if (peak > 0.1f) quietFrames_ = 0;
    }
    std::vector<std::int64_t> onsets() const {
        const std::size_t n = count_.load();
        return {onsets_.begin(), onsets_.begin() + static_cast<std::ptrdiff_t>(n)};
    }

  private:
    std::uint64_t quietFrames_ = 0;
    std::array<std::int64_t, 512> onsets_{};
    std::atomic<std::size_t> count_{0};
};

// The viewer application's network-path monitor. Every change of the network signature is
// printed; one during a running session (connecting up to reconnecting) is handed to the
// controller, any other is only recorded. With --loopback-only the session's paths do not
// use the network, so changes are only printed.
class ViewerNetworkMonitor {
  public:
    ViewerNetworkMonitor(const std::shared_ptr<KXViewerSessionController>& controller,
                         Executor& controllerExecutor, program::Printer& printer,
                         bool loopbackOnly) {
        try {
            source_ = std::make_unique<LinuxNetworkChangeSource>();
        } catch (const NetworkMonitorError& error) {
            printer.line(std::string("network monitor: unavailable (") + error.what() + ")");
            return;
        }
        std::weak_ptr<KXViewerSessionController> weak = controller;
        Executor* executor = &controllerExecutor;
        monitor_ = std::make_unique<NetworkPathMonitor>(
            *source_, interfaces_,
            [weak, executor, &printer, loopbackOnly](const NetworkPathChange& change) {
                executor->post([weak, executor, &printer, loopbackOnly, change] {
                    auto alive = weak.lock();
                    if (!alive) return;
                    using Case = ViewerSessionPhase::Case;
                    const Case phase = alive->phase().value;
                    const bool running = phase == Case::connecting || phase == Case::firstFrame ||
                                         phase == Case::inputReady || phase == Case::reconnecting;
                    const bool handOver = running && !loopbackOnly;
                    printer.line("event networkChanged " + change.previousSignature + " -> " +
                                 change.signature + (handOver ? "" : " (recorded only)"));
                    if (handOver)
                        spawnCatching(*executor, alive->handleNetworkChanged(),
                                      "viewer network change");
                });
            });
        printer.line("network monitor: started, signature " + monitor_->signature());
    }

  private:
    LinuxNetworkInterfaceSource interfaces_;
    std::unique_ptr<LinuxNetworkChangeSource> source_;
    std::unique_ptr<NetworkPathMonitor> monitor_;
};

int run(const Options& options) {
    program::Printer printer("viewer");
    program::Threads threads("viewer");
    program::Device device = program::openDevice(options.folder, threads.store);
    printer.line("device " + device.identity.deviceId() + " in " + options.folder.string());
    setWebRTCLogSink(
        [diagnostics = device.diagnostics](std::string_view line) { diagnostics->log(line); });
    if (const auto& kept = device.store->keptAsideFile())
        printer.line("store: " + LocalPairedDeviceStore::keptAsideSentence(*kept, "hosts"));

    TimerService engineTimers;
    SerialExecutor audioQueue("com.vantorix.viewer.audio");

    program::Signaling signaling =
        program::makeSignaling(options, DeviceRole::viewer, device.identity, threads.client,
                               threads.continuousTimers, printer);
    const auto config = program::controllerConfig<KXViewerSessionController::Config>(options);
    KXViewerSessionController::Dependencies dependencies{
        .identity = device.identity,
        .transport = signaling.client,
        .timers = &threads.timers,
        .engineFactory = std::make_shared<NativeWebRTCEngineFactory>(engineTimers)};
    dependencies.diagnostics = device.diagnostics.get();
    dependencies.probeEnvironment = program::probeEnvironment(options);
    auto controller =
        KXViewerSessionController::make(threads.controller, config, std::move(dependencies));
    // The pairing's waits end at the invite's lifetime, or at --timeout when that is sooner.
    const std::int64_t pairingLimitMs =
        std::min(ViewerPairingCoordinator::inviteLifetimeMs,
                 static_cast<std::int64_t>(options.timeoutSeconds * 1000));
    auto pairing = std::make_shared<ViewerPairingCoordinator>(
        threads.pairing, device.identity, signaling.client, device.store, options.serverURL,
        options.name, "Linux", systemWallClock(), &threads.timers, pairingLimitMs);

    // What arrives: pictures through the renderer proxy, sound pulled by the speaker.
    auto reader = std::make_shared<NumberReader>();
    auto proxy = RemoteVideoRendererProxy::create(*threads.main, systemSteadyClock());
    proxy->setTarget(reader);
    controller->attachVideoRenderer(proxy);
    OnsetDetector onsets;
    auto audio = ViewerAudioEngine::create(std::make_shared<PulseViewerAudioBackend>(), audioQueue);
    audio->setPlayoutPullHandlers(
        nullptr, [&](float* d, std::uint32_t n, std::uint32_t ch, float gain) {
            const bool filled = controller->pullPlayoutInterleavedFloat32(
                d, static_cast<std::int32_t>(n), static_cast<std::int32_t>(ch), gain);
            if (filled) onsets.listen(d, std::size_t{n} * ch, n);
            return filled;
        });
    audio->setMicHandlers([&](const float* s, std::int32_t n,
                              std::int32_t ch) { controller->enqueueLocalMicDirect(s, n, ch); },
                          nullptr);

    // A file and a clipboard text for the host, when asked for.
    auto transfers = std::make_shared<program::ViewerTransfers>(
        controller, threads.timers, printer,
        program::ViewerTransfers::Options{options.sendFile, options.clipboardText,
                                          options.pullClipboard});

    program::SessionRecord record;
    std::atomic<bool> audioStarted{false};
    std::vector<std::pair<std::string, std::int64_t>> pathChanges;  // on the controller only
    std::string shownHostState;                                     // on the controller only
    controller->setEventHandler([&](const ViewerSessionEvent& event) {
        const auto [name, values] = describe(event);
        const std::int64_t at = printer.elapsedMs();
        record.countEvent(name);
        if (const auto* phase = std::get_if<viewerevent::Phase>(&event))
            record.mark(std::string("phase ") + phaseName(phase->phase.value), at);
        record.mark(name, at);
        // The path figures use the viewer's own statistics.
        const auto* stats = std::get_if<viewerevent::Stats>(&event);
        const bool hostStats = stats && stats->fromHost;
        if (stats && !hostStats) record.stats(stats->payload, at);
        // The host repeats its state every few seconds: a line when it changes.
        const bool unchangedState =
            std::holds_alternative<viewerevent::HostState>(event) && values == shownHostState;
        if (std::holds_alternative<viewerevent::HostState>(event)) shownHostState = values;
        if (!unchangedState)
            printer.line("event " + name +
                         (stats            ? (hostStats ? " (host's) " : " (viewer's) ")
                          : values.empty() ? ""
                                           : " ") +
                         values);
        const auto* selected = std::get_if<viewerevent::PathSelected>(&event);
        const auto* recovered = std::get_if<viewerevent::Recovered>(&event);
        if (selected || recovered) {
            pathChanges.emplace_back(wireString(selected ? selected->kind : recovered->kind),
                                     scene::nowNs());
            // The port a fault in the network can be aimed at: that of the socket the
            // selected path runs on (a punch of the viewer's hard side has a socket of its own).
            if (const auto* session = controller->activeSessionForTesting();
                session && session->pathManager)
                if (const auto id = session->pathManager->activePathId())
                    if (const auto port = session->pathManager->localPort(*id))
                        printer.line("path socket: local port " + std::to_string(*port) +
                                     " (path " + *id + ")");
        }
        if (std::holds_alternative<viewerevent::RelayDecisionNeeded>(event)) {
            printer.line("relay: allowed (no one to ask here)");
            threads.controller->post([controller] { controller->respondToRelayDecision(true); });
        }
        // The sound starts with the picture: playout queued before would stay as delay.
        if (std::holds_alternative<viewerevent::FirstFrame>(event) && !audioStarted.exchange(true))
            audio->start(false);
        transfers->handleEvent(event);
    });

    auto networkMonitor = std::make_unique<ViewerNetworkMonitor>(controller, *threads.controller,
                                                                 printer, options.loopbackOnly);

    auto router = program::routeEnvelopes(threads.router, pairing, controller);
    blockingWait(signaling.client->setMessageHandler(
        [router](const WSEnvelope& envelope) { router->routeSignalingMessage(envelope); }));
    program::login(signaling, printer);

    int status = 0;
    auto fail = [&](const std::string& why) {
        printer.line("failed: " + why);
        status = 1;
    };

    // Pairing, by the host's link or its code.
    if (options.pairFile || options.pairCode) {
        std::optional<PendingViewerPairingConfirmation> pending;
        try {
            if (options.pairFile) {
                const auto link =
                    program::waitForPairingLink(*options.pairFile, options.timeoutSeconds);
                if (!link)
                    throw std::runtime_error("no pairing link in " + options.pairFile->string());
                printer.line("pairing link read from " + options.pairFile->string());
                pending = blockingWait(pairing->startQRPairing(*link));
            } else {
                pending = blockingWait(pairing->startCodePairing(*options.pairCode));
            }
            printer.line("pairing safety number " + pending->sasCode + " (host " +
                         pending->hostName + ")");
            const PairedHostRecord paired = blockingWait(pairing->awaitHostConfirmAndFinish());
            printer.line("paired with host " + paired.deviceId + " (" + paired.name + ")");
        } catch (const PairingError& error) {
            printer.line("pairing failed: " +
                         pairingFailure(error, pending.has_value(), pairingLimitMs));
            throw;
        }
    }

    std::optional<PairedHostRecord> host;
    for (const auto& candidate : blockingWait(device.store->allHosts()))
        if (!options.hostId || candidate.deviceId == *options.hostId) {
            host = candidate;
            break;
        }
    if (!host) throw std::runtime_error("no paired host to connect to");

    // The session: connect, then the duration with input, then the end.
    const auto policy = fromWireString<RelayUserPolicy>(options.relayPolicy);
    ProcessMetrics sessionCpu;
    sessionCpu.cpuUsagePercent();
    const std::int64_t requestedAt = printer.elapsedMs();
    printer.line("connecting to " + host->name + " (" + host->deviceId + "), relay policy " +
                 options.relayPolicy);
    spawnCatching(*threads.controller,
                  controller->connect(*host, ConnectPurpose::session,
                                      policy.value_or(RelayUserPolicy::automatic),
                                      options.relayFirst, false, 35),
                  "viewer connect");
    const bool framed = record.waitFor(
        [](const auto& r) { return r.count("firstFrame") > 0 || r.count("ended") > 0; },
        options.timeoutSeconds);
    if (!framed || record.count("firstFrame") == 0) {
        fail(framed ? "the session ended before its first frame" : "no frame arrived in time");
    } else {
        // Pointer moves at 20 Hz and a key now and then, while the session runs.
        const auto until =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<std::int64_t>(options.durationSeconds * 1000));
        std::uint64_t seq = 0;
        int keys = 0;
        while (std::chrono::steady_clock::now() < until && record.count("ended") == 0) {
            if (record.count("inputReady") > 0) {
                const double x = 0.5 + 0.4 * std::sin(static_cast<double>(seq) / 10);
                const std::uint64_t s = ++seq;
                threads.controller->post(
                    [controller, x, s] { controller->sendPointerMove(x, 0.5, s); });
                if (s % 40 == 0) {
                    ++keys;
                    threads.controller->post([controller] {
                        controller->sendKey(0x04, true);  // "a"
                        controller->sendKey(0x04, false);
                    });
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        record.mark("pointer moves sent", static_cast<std::int64_t>(seq));
        record.mark("keys sent", keys);
        const double transferWait = std::min(30.0, options.timeoutSeconds);
        if (!transfers->waitUntilDone(transferWait))
            printer.line("transfers: not done " + std::to_string(std::lround(transferWait)) +
                         " s after the duration");
        if (record.count("ended") == 0) {
            printer.line("the duration is over: ending the session");
            blockingWait(
                controller->disconnect(SessionEndReason::viewerClosed, true, true, std::nullopt));
        }
    }
    record.waitFor([](const auto& r) { return r.count("ended") > 0; },
                   std::min(10.0, options.timeoutSeconds));
    record.waitFor([](const auto&) { return false; }, 0.5);  // a second end would show here
    audio->stop();
    const std::string sessionCpuText = program::cpuText(sessionCpu);

    // The measurements for the figures.
    if (options.mediaLog) {
        std::ofstream out(*options.mediaLog, std::ios::trunc);
        for (const auto& [number, at] : reader->decoded())
            out << "decoded " << number << " " << at << "\n";
        for (const std::int64_t at : onsets.onsets()) out << "heard " << at << "\n";
        out << "size " << reader->size().first << " " << reader->size().second << "\n";
        program::runOn(*threads.controller, [&] {
            for (const auto& [kind, at] : pathChanges) out << "path " << kind << " " << at << "\n";
        });
        if (!out.flush()) fail("cannot write " + options.mediaLog->string());
    }

    // Summary.
    auto at = [&](const std::string& what) -> std::string {
        const auto ms = record.markAt(what);
        return ms ? std::to_string(*ms - requestedAt) + " ms" : std::string("-");
    };
    const int ended = record.count("ended");
    printer.line("summary session: " + std::to_string(ended) + " ended event(s), phase " +
                 phaseName(controller->phase().value) +
                 (controller->phase().value == ViewerSessionPhase::Case::ended
                      ? std::string(" ") + std::string(wireString(controller->phase().reason))
                      : ""));
    printer.line("summary times from the connect request: accept " + at("phase negotiating") +
                 ", path selected " + at("pathSelected") + ", first decoded frame " +
                 at("firstFrame") + ", input ready " + at("inputReady"));
    printer.line("summary video: " + reader->summary());
    printer.line("summary sound: " + std::to_string(onsets.onsets().size()) +
                 " tone onset(s) heard");
    printer.line(
        "summary input sent: " + std::to_string(record.markAt("pointer moves sent").value_or(0)) +
        " pointer moves, " + std::to_string(record.markAt("keys sent").value_or(0)) +
        " keys (down and up)");
    if (const auto rate = record.bytesPerSecond()) {
        char bytes[160];
        std::snprintf(bytes, sizeof bytes,
                      "summary path: %.0f bytes/s of video and sound received, %.0f sent",
                      rate->second, rate->first);
        printer.line(bytes);
    }
    printer.line("summary cpu: " + sessionCpuText + " during the session");
    for (const std::string& line : transfers->summary()) printer.line("summary " + line);
    printer.line("summary store: " + std::to_string(blockingWait(device.store->allHosts()).size()) +
                 " paired host(s)");
    if (status == 0 && ended != 1) fail("the session did not end exactly once");
    if (status == 0 && (controller->phase().value != ViewerSessionPhase::Case::ended ||
                        controller->phase().reason != SessionEndReason::viewerClosed))
        fail(std::string("the session did not end by the viewer's close (") +
             (controller->phase().value == ViewerSessionPhase::Case::ended
                  ? "it ended " + std::string(wireString(controller->phase().reason))
                  : std::string("it has not ended")) +
             ")");

    // Teardown.
    networkMonitor.reset();
    controller->detachVideoRenderer(proxy);
    router->clear();
    blockingWait(signaling.client->setMessageHandler({}));
    blockingWait(signaling.client->disconnect(false));
    blockingWait(
        controller->disconnect(SessionEndReason::viewerClosed, false, false, std::nullopt));
    program::runOn(*threads.controller, [&] { controller->setEventHandler({}); });
    program::runOn(*threads.main, [] {});
    return status;
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) {
    return kx::program::runMain(argc, argv, false, kx::run);
}

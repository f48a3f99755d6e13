// kx-viewer: the viewer application's core in a real session, without windows. The core runs
// with its Linux ports (signaling connection, network monitor, sound) and a headless front: one
// device in its own folder (a file-only identity, the paired-device store, the diagnostics log)
// logs in to the signaling server, pairs with a host when asked (the host's link read from a
// file, or its 6-digit code), connects to the paired host, counts and times what it receives
// (frame numbers of the test scene from the core's video proxy, onsets of its tone in the
// sound the core plays), sends pointer moves and a few keys through the core's input chain,
// ends the session after the duration and prints one line per session event and a closing
// summary. Exits non-zero when the session failed or did not end cleanly.

#include <array>
#include <atomic>
#include <cmath>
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
#include "Vantorix_Host/SettingsStore.hpp"
#include "Vantorix_Viewer/core/ViewerCore.hpp"
#include "Vantorix_Viewer/core/ViewerStartup.hpp"
#include "Vantorix_Viewer/linux/ViewerNetworkSources.hpp"
#include "Vantorix_Viewer/linux/ViewerSignalingSession.hpp"
#include "crypto/FileDeviceKeyStorage.hpp"
#include "platform/PrivateFile.hpp"
#include "testsupport/BlockingWait.hpp"
#include "tools/scene/TestScene.hpp"
#include "tools/session/SessionProgram.hpp"
#include "tools/session/ViewerTransferReport.hpp"

namespace kx {
namespace {

using program::Options;
using program::runOn;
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

// The sound backend with an ear on the playout: every buffer the core filled is listened to.
class ListeningBackend final : public ViewerAudioBackend {
  public:
    ListeningBackend(std::shared_ptr<ViewerAudioBackend> inner, OnsetDetector& onsets)
        : inner_(std::move(inner)), onsets_(onsets) {}
    std::unique_ptr<ViewerAudioGraph> build(bool withMicrophone,
                                            ViewerAudioCallbacks callbacks) override {
        callbacks.renderInterleaved = [render = std::move(callbacks.renderInterleaved),
                                       onsets = &onsets_](float* destination, std::uint32_t frames,
                                                          std::uint32_t channels) {
            render(destination, frames, channels);
            onsets->listen(destination, std::size_t{frames} * channels, frames);
        };
        return inner_->build(withMicrophone, std::move(callbacks));
    }

  private:
    std::shared_ptr<ViewerAudioBackend> inner_;
    OnsetDetector& onsets_;
};

// The connection the core made last, for what only the controller itself tells (the selected
// path's socket, the final phase).
class LatestConnection {
  public:
    void set(const std::shared_ptr<ViewerSignalingSession>& session) {
        std::lock_guard lock(mutex_);
        session_ = session;
    }
    std::shared_ptr<KXViewerSessionController> controller() const {
        std::lock_guard lock(mutex_);
        auto session = session_.lock();
        return session ? session->sessionController() : nullptr;
    }

  private:
    mutable std::mutex mutex_;
    std::weak_ptr<ViewerSignalingSession> session_;
};

// Reads the core's state on its main thread.
template <class F>
auto onMain(Executor& main, F read) {
    std::optional<decltype(read())> value;
    runOn(main, [&] { value.emplace(read()); });
    return std::move(*value);
}

// Polls `condition` on the main thread every 50 ms; false after `seconds`.
template <class F>
bool waitOnMain(Executor& main, double seconds, F condition) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    for (;;) {
        if (onMain(main, condition)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int run(const Options& options) {
    program::Printer printer("viewer");
    program::Threads threads("viewer");
    Executor& main = *threads.main;

    // The device: a file-only identity, the store and the diagnostics log in the folder.
    PrivateFile::ensurePrivateDirectory(options.folder);
    FileDeviceKeyStorage keys(options.folder / "identity.json");
    const DeviceIdentity identity =
        DeviceIdentity::loadOrCreate(keys, "device", DeviceKeyPreference::softwareOnly);
    auto diagnostics = std::make_shared<KXSessionDiagnostics>(
        options.folder, KXSessionDiagnostics::defaultMaxFileBytes);
    printer.line("device " + identity.deviceId() + " in " + options.folder.string());
    setWebRTCLogSink([diagnostics](std::string_view line) { diagnostics->log(line); });
    const std::string caPEM = options.caFile ? readFile(*options.caFile) : std::string();

    TimerService engineTimers;
    SerialExecutor audioQueue("com.vantorix.viewer.audio");
    auto engines = std::make_shared<NativeWebRTCEngineFactory>(engineTimers);
    InMemorySettingsStore settings;
    settings.setValue(ViewerSettingsKeys::serverURL, JSONValue(options.serverURL));

    auto reader = std::make_shared<NumberReader>();
    OnsetDetector onsets;
    auto report = std::make_shared<program::ViewerTransferReport>(
        printer, program::ViewerTransferReport::Options{options.sendFile, options.clipboardText,
                                                        options.pullClipboard});
    auto latest = std::make_shared<LatestConnection>();
    std::shared_ptr<ViewerCore> core;

    // What the controller reports, printed and recorded as it comes (controller's executor).
    program::SessionRecord record;
    std::vector<std::pair<std::string, std::int64_t>> pathChanges;  // on the controller only
    std::string shownHostState;                                     // on the controller only
    // Closed after the summary: the core's tear-down ends its connection's controller once more.
    std::atomic<bool> tapOpen{true};
    auto tap = [&](const ViewerSessionEvent& event) {
        if (!tapOpen) return;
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
            if (const auto controller = latest->controller())
                if (const auto* session = controller->activeSessionForTesting();
                    session && session->pathManager)
                    if (const auto id = session->pathManager->activePathId())
                        if (const auto port = session->pathManager->localPort(*id))
                            printer.line("path socket: local port " + std::to_string(*port) +
                                         " (path " + *id + ")");
        }
        // The core allows the relay itself: nobody is there to ask.
        if (std::holds_alternative<viewerevent::RelayDecisionNeeded>(event))
            printer.line("relay: allowed (no one to ask here)");
        report->onEvent(event);
    };

    ViewerCoreParts parts;
    parts.actors = threads.store;
    parts.main = &main;
    parts.timers = &threads.continuousTimers;
    parts.settings = &settings;
    parts.identityAttempt = [identity]() -> Task<HostStartup::HostIdentity> {
        co_return HostStartup::HostIdentity{identity, HostStartup::IdentitySource::file,
                                            std::nullopt};
    };
    parts.storeFile = options.folder / "paired-devices.json";
    parts.connections = [&, latest](const SignalingServerURL& url, const DeviceIdentity& id,
                                    std::shared_ptr<LocalPairedDeviceStore> store,
                                    const std::string& serverURLString) {
        ViewerSignalingSessionParts session{
            .executor = threads.controller,
            .timers = &threads.continuousTimers,
            .identity = id,
            .store = std::move(store),
            .client = viewerClientSettings(program::appVersion, "1"),
            .viewerName = options.name,
            .viewerModel = "Linux",
            .controller = viewerControllerConfig(program::appVersion),
            .engineFactory = engines,
            .probeEnvironment = program::probeEnvironment(options),
            .diagnostics = diagnostics.get(),
            .videoRenderer = core->media().videoProxy(),
        };
        session.client.extraTrustedCertificatesPEM = caPEM;
        session.controller.loopbackOnlyForTesting = options.loopbackOnly;
        auto made = std::make_shared<ViewerSignalingSession>(session, url, serverURLString);
        latest->set(made);
        return made;
    };
    if (const auto error = useSystemNetworkSources(parts))
        printer.line("network monitor: unavailable (" + *error + ")");
    parts.media.audioBackend =
        std::make_shared<ListeningBackend>(std::make_shared<PulseViewerAudioBackend>(), onsets);
    parts.media.audioQueue = &audioQueue;
    parts.testing.relayPolicy =
        fromWireString<RelayUserPolicy>(options.relayPolicy).value_or(RelayUserPolicy::automatic);
    parts.testing.preferRelayFirst = options.relayFirst;
    // Every run counts exactly one end: a session that ends stays ended.
    parts.testing.automaticReconnection = false;
    parts.testing.eventTap = tap;

    // One core per folder: the lock is named after it.
    const std::string lockName =
        "com.vantorix.viewer.run." +
        std::to_string(std::hash<std::string>{}(std::filesystem::absolute(options.folder)));
    runOn(main, [&] {
        auto created = ViewerCore::create(std::move(parts), lockName);
        core = created.core;
        if (!core) return;
        core->media().videoProxy()->setTarget(reader);
        auto& state = core->state();
        // The core's network monitor: its first signature, then each change it handled.
        auto shownSignature = std::make_shared<std::optional<std::string>>();
        (void)state.observations().observe([&state, report, &printer,
                                            shownSignature](ViewerAppProperty property) {
            if (property == ViewerAppProperty::lastNetworkSignature) {
                const auto& signature = state.lastNetworkSignature();
                if (!signature || signature == *shownSignature) return;
                printer.line(*shownSignature
                                 ? "event networkChanged " + **shownSignature + " -> " + *signature
                                 : "network monitor: started, signature " + *signature);
                *shownSignature = signature;
            } else if (property == ViewerAppProperty::pendingPairing) {
                if (const auto& pending = state.pendingPairing())
                    printer.line("pairing safety number " + pending->sasCode + " (host " +
                                 pending->hostName + ")");
            } else if (property == ViewerAppProperty::activeFileProgress)
                report->onFileProgress(state.activeFileProgress());
            else if (property == ViewerAppProperty::sessionNoticeBanner)
                report->onNotice(state.sessionNoticeBanner());
        });
        core->start();
    });
    if (!core) throw std::runtime_error("another kx-viewer runs on " + options.folder.string());
    auto& state = core->state();
    if (const auto notice = onMain(main, [&] { return state.serverURLNotice(); }))
        printer.line("server: " + *notice);

    int status = 0;
    auto fail = [&](const std::string& why) {
        printer.line("failed: " + why);
        status = 1;
    };
    // Whatever happens below, the core ends on its main thread.
    struct Teardown {
        Executor& main;
        std::shared_ptr<ViewerCore>& core;
        ~Teardown() {
            if (!core) return;
            try {
                blockingWait(main, core->stop());
            } catch (...) {
            }
            runOn(main, [this] { core.reset(); });
            setWebRTCLogSink({});
        }
    } teardown{main, core};

    if (!waitOnMain(main, options.timeoutSeconds, [&] { return state.signalingConnected(); }))
        throw std::runtime_error("signaling: not logged in within " +
                                 std::to_string(std::lround(options.timeoutSeconds)) + " s");
    if (const auto error = onMain(main, [&] { return state.storeError(); }))
        printer.line("store: " + *error);
    printer.line("signaling logged in as " + identity.deviceId());

    // Pairing, by the host's link or its code.
    if (options.pairFile || options.pairCode) {
        if (options.pairFile) {
            const auto link =
                program::waitForPairingLink(*options.pairFile, options.timeoutSeconds);
            if (!link) throw std::runtime_error("no pairing link in " + options.pairFile->string());
            printer.line("pairing link read from " + options.pairFile->string());
            runOn(main, [&] {
                spawnCatching(main, core->pairing().pairWithLink(*link), "viewer pairing");
            });
        } else {
            runOn(main, [&] {
                spawnCatching(main, core->pairing().pairWithCode(*options.pairCode),
                              "viewer pairing");
            });
        }
        waitOnMain(main, ViewerPairing::waitLimitMs / 1000.0 + 10,
                   [&] { return !state.isPairingBusy(); });
        const auto [error, paired] = onMain(
            main, [&] { return std::make_pair(state.pairingError(), state.recentlyPairedHost()); });
        if (error || !paired) {
            printer.line("pairing failed: " + error.value_or("no answer"));
            throw std::runtime_error("pairing failed");
        }
        printer.line("paired with host " + paired->deviceId + " (" + paired->name + ")");
    }

    std::optional<PairedHostRecord> host;
    for (const auto& candidate : onMain(main, [&] { return state.pairedHosts(); }))
        if (!options.hostId || candidate.deviceId == *options.hostId) {
            host = candidate;
            break;
        }
    if (!host) throw std::runtime_error("no paired host to connect to");

    // The session: connect, then the duration with input, then the end.
    ProcessMetrics sessionCpu;
    sessionCpu.cpuUsagePercent();
    const std::int64_t requestedAt = printer.elapsedMs();
    printer.line("connecting to " + host->name + " (" + host->deviceId + "), relay policy " +
                 options.relayPolicy);
    runOn(main, [&] { core->sessions().connect(*host, false); });
    const bool framed = record.waitFor(
        [](const auto& r) { return r.count("firstFrame") > 0 || r.count("ended") > 0; },
        options.timeoutSeconds);
    std::jthread transfers;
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
                // The host's first state came over the control channel: the channels are up.
                if (!transfers.joinable())
                    transfers = std::jthread([&] {
                        report->drive(program::ViewerTransferReport::Steps{
                            .grants =
                                [&] { return onMain(main, [&] { return state.activeGrants(); }); },
                            .sendFile =
                                [&](std::filesystem::path file) {
                                    runOn(main, [&] { core->transfers().sendFile(file); });
                                },
                            .sendClipboardText =
                                [&](std::string text) {
                                    runOn(main, [&] {
                                        spawnCatching(main,
                                                      core->transfers().sendClipboardText(text),
                                                      "viewer clipboard text");
                                    });
                                },
                            .pullHostClipboard =
                                [&] {
                                    runOn(main, [&] {
                                        spawnCatching(main, core->transfers().pullHostClipboard(),
                                                      "viewer clipboard pull");
                                    });
                                },
                        });
                    });
                const double x = 0.5 + 0.4 * std::sin(static_cast<double>(seq) / 10);
                const std::uint64_t s = ++seq;
                main.post([&core, x, s] {
                    core->input().sendPointerMove(s, x, 0.5);
                    if (s % 40 == 0) {
                        core->input().sendKey(0x04, true);  // "a"
                        core->input().sendKey(0x04, false);
                    }
                });
                if (s % 40 == 0) ++keys;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        record.mark("pointer moves sent", static_cast<std::int64_t>(seq));
        record.mark("keys sent", keys);
        const double transferWait = std::min(30.0, options.timeoutSeconds);
        if (!report->waitUntilDone(transferWait))
            printer.line("transfers: not done " + std::to_string(std::lround(transferWait)) +
                         " s after the duration");
        if (record.count("ended") == 0) {
            printer.line("the duration is over: ending the session");
            blockingWait(main, core->sessions().disconnect(true));
        }
    }
    record.waitFor([](const auto& r) { return r.count("ended") > 0; },
                   std::min(10.0, options.timeoutSeconds));
    record.waitFor([](const auto&) { return false; }, 0.5);  // a second end would show here
    if (transfers.joinable()) transfers.join();
    const std::string sessionCpuText = program::cpuText(sessionCpu);

    // The controller's own phase: the core's screen went back home at the end.
    const auto controller = latest->controller();
    const ViewerSessionPhase phase =
        controller ? onMain(*threads.controller, [&] { return controller->phase(); })
                   : ViewerSessionPhase::of(ViewerSessionPhase::Case::idle);

    // The measurements for the figures.
    if (options.mediaLog) {
        std::ofstream out(*options.mediaLog, std::ios::trunc);
        for (const auto& [number, at] : reader->decoded())
            out << "decoded " << number << " " << at << "\n";
        for (const std::int64_t at : onsets.onsets()) out << "heard " << at << "\n";
        out << "size " << reader->size().first << " " << reader->size().second << "\n";
        runOn(*threads.controller, [&] {
            for (const auto& [kind, at] : pathChanges) out << "path " << kind << " " << at << "\n";
        });
        if (!out.flush()) fail("cannot write " + options.mediaLog->string());
    }

    // Summary.
    auto at = [&](const std::string& what) -> std::string {
        const auto ms = record.markAt(what);
        return ms ? std::to_string(*ms - requestedAt) + " ms" : std::string("-");
    };
    const bool endedPhase = phase.value == ViewerSessionPhase::Case::ended;
    const int ended = record.count("ended");
    printer.line("summary session: " + std::to_string(ended) + " ended event(s), phase " +
                 phaseName(phase.value) +
                 (endedPhase ? std::string(" ") + std::string(wireString(phase.reason)) : ""));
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
    for (const std::string& line : report->summary()) printer.line("summary " + line);
    printer.line("summary store: " +
                 std::to_string(onMain(main, [&] { return state.pairedHosts().size(); })) +
                 " paired host(s)");
    tapOpen = false;
    if (status == 0 && ended != 1) fail("the session did not end exactly once");
    if (status == 0 && (!endedPhase || phase.reason != SessionEndReason::viewerClosed))
        fail(std::string("the session did not end by the viewer's close (") +
             (endedPhase ? "it ended " + std::string(wireString(phase.reason))
                         : std::string("it has not ended")) +
             ")");
    return status;
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) {
    return kx::program::runMain(argc, argv, false, kx::run);
}

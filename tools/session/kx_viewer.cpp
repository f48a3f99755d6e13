// kx-viewer: the viewer application's core in a real session, without windows. The core runs
// with its Linux ports (signaling connection, network monitor, sound) and a headless front: one
// device in its own folder (a file-only identity, the paired-device store, the diagnostics log)
// logs in to the signaling server, pairs with a host when asked (the host's link read from a
// file, or its 6-digit code), connects to the paired host, counts and times what it receives
// (frame numbers of the test scene from the core's video proxy, onsets of its tone in the
// sound the core plays), sends pointer moves and a few keys through the core's input chain,
// ends the session after the duration and prints one line per session event and a closing
// summary. Exits non-zero when the session failed or did not end cleanly.

#include <atomic>
#include <cmath>
#include <exception>
#include <fstream>
#include <iostream>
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
#include "tools/session/ViewerMeasurements.hpp"
#include "tools/session/ViewerTransferReport.hpp"

namespace kx {
namespace {

using program::Options;
using program::runOn;
using testing::blockingWait;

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

// Lets the controller's events through to the run's objects until it is closed; closing waits
// for an event being handled, so none reaches them once they are gone.
class EventGate {
  public:
    template <class F>
    void pass(F&& handle) {
        std::lock_guard lock(mutex_);
        if (open_) handle();
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

  private:
    std::mutex mutex_;
    bool open_ = true;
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

    auto reader = std::make_shared<program::NumberReader>();
    auto onsets = std::make_shared<program::OnsetDetector>();
    auto report = std::make_shared<program::ViewerTransferReport>(
        [&printer](const std::string& line) { printer.line(line); },
        program::ViewerTransferReport::Options{.sendFile = options.sendFile,
                                               .clipboardText = options.clipboardText,
                                               .pullClipboard = options.pullClipboard});
    auto latest = std::make_shared<LatestConnection>();
    std::shared_ptr<ViewerCore> core;

    // What the controller reports, printed and recorded as it comes (controller's executor).
    program::SessionEventLines lines([&printer](const std::string& line) { printer.line(line); },
                                     [&printer] { return printer.elapsedMs(); });
    program::SessionRecord& record = lines.record();
    auto onEvent = [&](const ViewerSessionEvent& event) {
        lines.onEvent(event);
        if (std::holds_alternative<viewerevent::PathSelected>(event) ||
            std::holds_alternative<viewerevent::Recovered>(event)) {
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
    // Closed after the summary: the core's tear-down ends its connection's controller once more,
    // and a controller kept a moment past the core may still report after this function.
    auto gate = std::make_shared<EventGate>();
    auto tap = [gate, &onEvent](const ViewerSessionEvent& event) {
        gate->pass([&] { onEvent(event); });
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
    parts.media.audioBackend = std::make_shared<program::ListeningBackend>(
        std::make_shared<PulseViewerAudioBackend>(), onsets);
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
        EventGate& gate;
        ~Teardown() {
            if (core) {
                try {
                    blockingWait(main, core->stop());
                } catch (...) {
                }
                runOn(main, [this] { core.reset(); });
            }
            gate.close();
            setWebRTCLogSink({});
        }
    } teardown{main, core, *gate};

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
    if (options.mediaLog &&
        !program::writeMediaLog(*options.mediaLog, *reader, onsets->onsets(), lines.pathChanges()))
        fail("cannot write " + options.mediaLog->string());

    // Summary.
    const bool endedPhase = phase.value == ViewerSessionPhase::Case::ended;
    const int ended = record.count("ended");
    printer.line("summary " + program::sessionText(ended, phase));
    printer.line("summary " + program::timesText(record, requestedAt));
    printer.line("summary video: " + reader->summary());
    printer.line("summary " + program::soundText(onsets->onsets().size()));
    printer.line(
        "summary input sent: " + std::to_string(record.markAt("pointer moves sent").value_or(0)) +
        " pointer moves, " + std::to_string(record.markAt("keys sent").value_or(0)) +
        " keys (down and up)");
    if (const auto path = program::pathText(record)) printer.line("summary " + *path);
    printer.line("summary cpu: " + sessionCpuText + " during the session");
    for (const std::string& line : report->summary()) printer.line("summary " + line);
    printer.line("summary store: " +
                 std::to_string(onMain(main, [&] { return state.pairedHosts().size(); })) +
                 " paired host(s)");
    gate->close();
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

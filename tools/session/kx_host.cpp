// kx-host: the host side of a real session, without windows. One device in its own folder
// (identity, paired-device store, diagnostics log) logs in to the signaling server, pairs with
// a viewer when asked (the invite's link written to a file for the viewer to read, the safety
// number printed), then answers one session: approval (asked on the terminal, or given at once
// with --auto-approve), the X11 screen and system sound streamed through the real engine, the
// viewer's input acknowledged. Prints one line per session event and a closing summary; exits
// non-zero when the session failed or did not end cleanly.

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "KXMedia/WebRTC/WebRTCLog.hpp"
#include "KXSession/HostPairingCoordinator.hpp"
#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "Vantorix_Host/media/HostMediaStack.hpp"
#include "platform/PrivateFile.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "testsupport/BlockingWait.hpp"
#include "tools/session/SessionProgram.hpp"

namespace kx {
namespace {

using program::Options;
using testing::blockingWait;

// Anything but exactly "y", "Y" or "yes" is a no, and so is the end of the input, so a run without
// a terminal refuses instead of hanging.
bool askOwner(const std::string& question) {
    std::cout << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

// Cuts a description before its first parenthesis: "name(details)" gives "name", and a text
// without one stays whole. The result is the key under which the record counts events, so the
// names looked up in run must match what describe writes.
std::string eventName(const std::string& description) {
    return description.substr(0, description.find('('));
}

// Sets up device, controller and pairing with their handlers before the login, then runs the
// optional pairing and one session, prints the summary and tears down. A failed step sets the
// status and skips the steps that depend on it, but summary and teardown still run.
int run(const Options& options) {
    program::Printer printer("host");
    ProcessMetrics cpu;
    program::Threads threads("host");
    program::Device device = program::openDevice(options.folder, threads.store);
    printer.line("device " + device.identity.deviceId() + " in " + options.folder.string());
    // The sink holds its own reference to the diagnostics log, so the log stays valid for it after
    // `device` is gone.
    setWebRTCLogSink(
        [diagnostics = device.diagnostics](std::string_view line) { diagnostics->log(line); });
    if (const auto& kept = device.store->keptAsideFile())
        printer.line("store: " + LocalPairedDeviceStore::keptAsideSentence(*kept, "viewers"));

    HostMediaStack media;
    program::Signaling signaling =
        program::makeSignaling(options, DeviceRole::host, device.identity, threads.client,
                               threads.continuousTimers, printer);

    const auto config = program::controllerConfig<KXHostSessionController::Config>(options);
    KXHostSessionController::Dependencies dependencies{.identity = device.identity,
                                                       .transport = signaling.client,
                                                       .store = device.store,
                                                       .timers = &threads.timers,
                                                       .engineFactory = media.engineFactory()};
    // A plain pointer, like the one to the timers: `device` and `threads` are declared before the
    // controller, so they are destroyed after it.
    dependencies.diagnostics = device.diagnostics.get();
    dependencies.probeEnvironment = program::probeEnvironment(options);
    auto controller =
        KXHostSessionController::make(threads.controller, config, std::move(dependencies));
    // Controller and media need each other: the engine factory had to exist to build the
    // controller, and the controller is handed to the media here.
    media.attach(controller);
    auto pairing = std::make_shared<HostPairingCoordinator>(
        threads.pairing, device.identity, signaling.client, device.store,
        program::serverHost(options.serverURL), options.name, "Linux");

    program::SessionRecord record;
    std::optional<std::string> sessionId;  // written on the controller, read after its events
    std::optional<PendingHostPairingConfirmation> pendingPairing;
    pairing->setCallbacks(
        [&](const PendingHostPairingConfirmation& pending) {
            // Stored before the event is counted, because the main flow waits for the count and
            // then reads this value.
            pendingPairing = pending;
            record.countEvent("pairingConfirmation");
        },
        {});

    // Runs on the controller's executor, so asking the owner and starting or stopping capture are
    // posted to threads.main. It refers to locals of run and must therefore be removed before run
    // returns.
    controller->setEventHandler([&](const HostSessionEvent& event) {
        const std::string description = describe(event);
        const std::string name = eventName(description);
        // Read by the main thread once the record shows the start.
        if (const auto* started = std::get_if<hostevent::SessionStarted>(&event))
            sessionId = started->sessionId;
        record.countEvent(name);
        const std::int64_t at = printer.elapsedMs();
        record.mark(name, at);
        // Statistics get their own line format and return early, so the general event line is not
        // printed as well.
        if (const auto* stats = std::get_if<hostevent::Stats>(&event)) {
            record.stats(stats->stats, at);
            printer.line("event stats " + program::text(stats->stats, program::StatsSide::host));
            return;
        }
        // Pointer moves come many times a second: the first one is shown, the summary counts.
        if (name != "pointerEvent" || record.count(name) == 1) printer.line("event " + description);
        if (const auto* approval = std::get_if<hostevent::ApprovalRequested>(&event)) {
            // Copied out, since the event may be gone by the time the posted job runs.
            const std::string id = approval->sessionId;
            const std::string viewer = approval->viewerName;
            const bool autoApprove = options.autoApprove;
            // The question blocks until the owner answers, which would hold up the controller's
            // executor. The answer is posted back there, where the controller is used.
            threads.main->post(
                [controller, sessionExecutor = threads.controller, id, viewer, autoApprove] {
                    const bool accept =
                        autoApprove || askOwner("host: allow " + viewer + " to connect?");
                    sessionExecutor->post(
                        [controller, id, accept] { controller->respondToApproval(id, accept); });
                });
        } else if (std::holds_alternative<hostevent::SessionStarted>(event)) {
            threads.main->post([&media, &printer] {
                try {
                    // A capture that cannot start is reported but neither ends the session nor
                    // changes the exit status.
                    media.startCapture(
                        CapturePreferences::make(std::nullopt, 60, std::nullopt, true, true));
                    printer.line("capture started");
                } catch (const std::exception& e) {
                    printer.line(std::string("capture failed: ") + e.what());
                }
            });
        } else if (const auto* mic = std::get_if<hostevent::MicStateChanged>(&event)) {
            media.setMicActive(mic->enabled);
        } else if (std::holds_alternative<hostevent::Ended>(event)) {
            // Posted to the same executor as the start, so that stopping comes after a start
            // posted earlier.
            threads.main->post([&media, &printer] {
                media.stopCapture();
                printer.line("capture stopped");
            });
        }
    });

    // Router and message handler are in place before the login, so envelopes that arrive right
    // after it are not lost.
    auto router = program::routeEnvelopes(threads.router, pairing, controller);
    blockingWait(signaling.client->setMessageHandler(
        [router](const WSEnvelope& envelope) { router->routeSignalingMessage(envelope); }));
    program::login(signaling, printer);

    // The host's situation, as the application pushes it after each login.
    std::vector<DisplayInfo> displays = media.displays();
    // With no display the id is empty and the list pushed to the controller is empty too; the run
    // goes on.
    const std::string activeDisplay = displays.empty() ? "" : displays.front().id;
    blockingWait(controller->updateDisplays(displays, activeDisplay));
    blockingWait(controller->updatePermissions(true, true));
    const AudioDriverStatus micDriver = media.lookUpMicDriverStatus();
    blockingWait(controller->updateMicDriverStatus(micDriver));
    blockingWait(controller->reloadPairedDevices());
    blockingWait(controller->handleSignalingReconnected());
    printer.line("ready: " + std::to_string(displays.size()) + " display(s), microphone driver " +
                 std::string(wireString(micDriver)));

    cpu.cpuUsagePercent();  // from here on
    int status = 0;
    // Records the failure without leaving run. The steps below test the status, so a failed
    // pairing skips the wait for a session.
    auto fail = [&](const std::string& why) {
        printer.line("failed: " + why);
        status = 1;
    };

    // Pairing: the invite's link goes to the file the viewer reads, or its code is shown for
    // the viewer's user to type.
    if (options.pair) {
        const ActivePairingInvite invite =
            blockingWait(pairing->openInvite(HostPairingCoordinator::defaultInviteTTLSeconds));
        const std::string valid =
            std::to_string(HostPairingCoordinator::defaultInviteTTLSeconds) + " s";
        // With a pair file the code is not printed; the viewer gets the link from the file alone.
        if (options.pairFile) {
            program::writePairingLink(*options.pairFile, invite.qrURI);
            printer.line("pairing invite open for " + valid + "; its link is in " +
                         options.pairFile->string());
        } else {
            printer.line("pairing code " + invite.code + " (valid for " + valid + ")");
        }
        // The pairing callback counts this event after storing the pending confirmation, so
        // pendingPairing is set once the wait succeeds.
        if (!record.waitFor([](const auto& r) { return r.count("pairingConfirmation") > 0; },
                            options.timeoutSeconds)) {
            fail("no viewer answered the pairing invite");
        } else {
            printer.line("pairing safety number " + pendingPairing->sasCode + " (viewer " +
                         pendingPairing->viewerName + ")");
            // With autoApprove the safety number is still printed, but nobody is asked to compare
            // it.
            if (options.autoApprove || askOwner("host: does the viewer show the same number?")) {
                const PairedViewerRecord paired =
                    blockingWait(pairing->approvePending(AccessLevel::control, true));
                printer.line("paired with viewer " + paired.deviceId + " (" + paired.name + ")");
                // The controller read the paired devices before this pairing, so it has to read
                // them again to know the new viewer.
                blockingWait(controller->reloadPairedDevices());
            } else {
                blockingWait(pairing->cancelInvite());
                fail("the pairing was refused");
            }
        }
        // Reached after a pairing, a refusal and a time-out alike, so the link does not stay
        // behind in any of these cases.
        if (options.pairFile) PrivateFile::remove(*options.pairFile);
    }

    // One session: its start, then its end (or the host ends it after the duration).
    if (status == 0 &&
        !record.waitFor(
            [&](const auto& r) { return r.count("sessionStarted") > 0 || r.count("ended") > 0; },
            options.timeoutSeconds))
        fail("no session started");
    // The wait above also ends on an end without a start, to avoid sitting out the time-out. In
    // that case this step is skipped and the final checks report that the session did not start.
    if (status == 0 && record.count("sessionStarted") > 0 &&
        !record.waitFor([](const auto& r) { return r.count("ended") > 0; },
                        options.durationSeconds)) {
        printer.line("the duration is over: ending the session");
        blockingWait(controller->stopSession(SessionEndReason::hostQuit, true, std::nullopt));
        // Waits up to 10 seconds for the end event. The result is not looked at here: if the event
        // is missing, the count of ends fails the final check.
        record.waitFor([](const auto& r) { return r.count("ended") > 0; }, 10);
    }
    // The end's log entry is written as the session ends; wait for it (bounded).
    std::vector<ConnectionLogEntry> log;
    // Serves as a bounded wait of 5 seconds: the condition ignores the record and reads the store
    // again each time it is tested. Without a session it holds at once. `log` keeps the last
    // entries read, for the summary and the final checks.
    record.waitFor(
        [&](const auto&) {
            log = blockingWait(device.store->recentLogs());
            return !sessionId ||
                   (!log.empty() && log.front().eventKind == ConnectionLogEventKind::sessionEnded);
        },
        5);
    // Kept from before the extra half second so that the final check can compare both counts: 1
    // here and 2 afterwards means a second end came late, and the run fails.
    const int ended = record.count("ended");
    // Late events (a second end) would show here.
    record.waitFor([](const auto&) { return false; }, 0.5);

    // Summary.
    const auto lastStats = record.lastStats();
    printer.line("summary session " + sessionId.value_or("none") + ": " +
                 std::to_string(record.count("ended")) + " ended event(s)");
    // An event that was never marked shows as "-" instead of a time.
    auto at = [&](const char* what) {
        const auto ms = record.markAt(what);
        return ms ? std::to_string(*ms) + " ms" : std::string("-");
    };
    printer.line("summary times: approval asked " + at("approvalRequested") + ", started " +
                 at("sessionStarted") + ", path selected " + at("pathSelected") + ", ended " +
                 at("ended"));
    // Taken from the record's counts, which include the pointer moves that were not printed.
    printer.line("summary input acknowledged: " + std::to_string(record.count("pointerEvent")) +
                 " pointer moves, " + std::to_string(record.count("inputEvent")) + " input events");
    char capture[160];
    std::snprintf(capture, sizeof capture, "summary capture: %llu frames, %llu sound buffers",
                  static_cast<unsigned long long>(media.framesCaptured()),
                  static_cast<unsigned long long>(media.soundBuffersCaptured()));
    printer.line(capture);
    if (const auto rate = record.bytesPerSecond()) {
        char bytes[160];
        // The temporary string for the path kind lives until the whole call has finished, so its
        // pointer is valid while the text is formatted.
        std::snprintf(bytes, sizeof bytes,
                      "summary path: %.0f bytes/s of video and sound sent, %.0f received (%s)",
                      rate->first, rate->second,
                      lastStats ? std::string(wireString(lastStats->pathKind)).c_str() : "-");
        printer.line(bytes);
    }
    printer.line("summary cpu: " + program::cpuText(cpu) + " since the login");
    // The store returns the newest entry first, so the list is walked backwards to print the
    // events in the order they happened.
    std::string entries;
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        entries += (entries.empty() ? "" : ", ") +
                   std::string(it->eventKind ? wireString(*it->eventKind) : "-") +
                   (it->endReason ? "(" + std::string(wireString(*it->endReason)) + ")" : "");
    printer.line(
        "summary store: " + std::to_string(blockingWait(device.store->allViewers()).size()) +
        " paired viewer(s); log: " + entries);

    // Runs only if nothing failed earlier, and the chain stops at its first match, so one root
    // cause is reported rather than its consequences.
    if (status == 0) {
        if (record.count("sessionStarted") != 1)
            fail("the session did not start");
        else if (record.count("pathSelected") == 0)
            fail("the session found no path");
        else if (ended != 1 || record.count("ended") != 1)
            fail("the session did not end exactly once");
        else if (log.empty() || log.front().eventKind != ConnectionLogEventKind::sessionEnded)
            fail("the session's end is not in the store");
    }

    // Teardown: no more envelopes, the signaling connection closed, capture ended.
    router->clear();
    blockingWait(signaling.client->setMessageHandler({}));
    blockingWait(signaling.client->disconnect(false));
    // Also covers the paths on which a session may still be open, such as a failed wait.
    blockingWait(controller->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    // Cleared on the controller's own executor, so that no event is being handled at that moment.
    // After this no new capture job can be posted, which is why the queue of threads.main is
    // drained next and the media stopped last: those jobs use `media` and `printer` by reference.
    program::runOn(*threads.controller, [&] { controller->setEventHandler({}); });
    program::runOn(*threads.main, [] {});  // capture jobs already posted have run
    media.stop();
    return status;
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) {
    return kx::program::runMain(argc, argv, true, kx::run);
}

// VantorixHostHeadless: the host program without windows, on this desktop. It keeps the
// host's identity and paired devices, stays registered with the signaling server, pairs new
// viewers and answers their connect requests through the host session controller. What a
// window would show is printed as lines on standard output.
//
//   VantorixHostHeadless [--server URL] [--ca PEM] [--loopback-only] [--login-launch]
//                        [--media-log FILE] [--invite-file FILE] [--approve-pairing]
//                        [--exit-after-pairing] [--auto-approve] [--exit-after-session]
//   VantorixHostHeadless --install-audio-driver
//   VantorixHostHeadless --help
//
// --install-audio-driver installs the audio driver (the remote microphone's service, or on
// PulseAudio our two devices), prints the outcome and exits 0 when the driver is there. Every
// other start first starts the installed microphone service when it does not answer.
// --invite-file opens a pairing invite once the host is online and writes its link to FILE
// (mode 0600) for the viewer; the link itself is never printed. --approve-pairing confirms a
// pairing once the safety number is shown (for test runs: the owner's check is skipped).
// --loopback-only keeps the network probes on loopback (test runs: no STUN server, no resolver).
// Sessions run on the host's media stack: the WebRTC engine, the X11 screen and system sound
// captured into the controller, the viewer's microphone played into the virtual microphone.
// The viewer's clipboard texts go into the X display's clipboard (and its gets are answered
// from there); the files it sends land in ~/VantorixTestTransfer, each step printed as a
// "transfer ..." line.
// Each controller event is printed as "event ...". --auto-approve answers every connect
// request yes (for test runs: the owner's approval is skipped). --exit-after-session ends the
// program once the first session has ended, with "summary ..." lines (path traffic, CPU, the
// store) and exit status 1 when the session did not start, found no path, did not end exactly
// once or left no end in the store.
// --media-log FILE writes a line "frame GRAB HANDED PUSHED" per captured frame to FILE: when its
// grab began, when the capture handed it on and when it was in the engine, in monotonic
// nanoseconds (test runs: the stages of a picture's way).
// One copy per user: a second launch hands "activate" to the first and exits 0
// ("--debug-menubar-status", "--capture-ui-snapshots" and "--capture-16-4-snapshots" only skip
// that check).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "KXMedia/ProcessMetrics.hpp"
#include "KXSession/HostPairingCoordinator.hpp"
#include "KXSession/KXSessionDiagnostics.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostOperations.hpp"
#include "Vantorix_Host/HostPairingHandlers.hpp"
#include "Vantorix_Host/HostSignalingSession.hpp"
#include "Vantorix_Host/HostStartup.hpp"
#include "Vantorix_Host/program/HostCommandLine.hpp"
#include "Vantorix_Host/program/HostProgram.hpp"
#include "platform/PrivateFile.hpp"
#include "runtime/MainLoopExecutor.hpp"
#include "runtime/SleepFor.hpp"

namespace {

using namespace kx;
namespace fs = std::filesystem;

struct Options {
    HostProgramOptions program;
    std::optional<fs::path> inviteFile;
    bool approvePairing = false;
    bool exitAfterPairing = false;
    bool autoApprove = false;
    bool exitAfterSession = false;
};

// This program's own flags, one row each.
HostCommandLine commandLine(Options& o) {
    auto on = [](bool& flag) { return [&flag](const std::string&) { flag = true; }; };
    auto path = [](std::optional<fs::path>& file) {
        return [&file](const std::string& value) { file = fs::path(value); };
    };
    return {
        "VantorixHostHeadless",
        {
            {"--invite-file", "FILE", "open a pairing invite and write its link to FILE",
             path(o.inviteFile)},
            {"--approve-pairing", "", "confirm a pairing without the owner's check (test runs)",
             on(o.approvePairing)},
            {"--exit-after-pairing", "", "end once a pairing is done", on(o.exitAfterPairing)},
            {"--auto-approve", "", "accept every connect request (test runs)", on(o.autoApprove)},
            {"--exit-after-session", "", "end after the first session, with a summary",
             on(o.exitAfterSession)},
        }};
}

// Every line whole, stamped "[seconds.ms] " since the program started, as the session
// programs stamp theirs (lines come from several threads).
const auto programStart = std::chrono::steady_clock::now();
std::mutex sayMutex;

void say(const std::string& line) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - programStart).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%7.3f] ", seconds);
    // A viewer's name, file name or reason in a line never prints raw: control characters are
    // escaped, and each line stays one line.
    const std::string printable = KXSessionDiagnostics::escapeControlCharacters(line);
    std::lock_guard lock(sayMutex);
    std::cout << stamp << printable << std::endl;
}

// What the closing summary of a run needs, from the controller's events; main thread.
struct SessionTally {
    using Clock = std::chrono::steady_clock;
    std::map<std::string, int> counts;
    std::optional<Clock::time_point> pathSelectedAt;
    std::optional<std::pair<SessionStatsPayload, Clock::time_point>> lastStats;
    std::optional<std::string> sessionId;
    bool closing = false;

    int count(const std::string& name) const {
        const auto it = counts.find(name);
        return it == counts.end() ? 0 : it->second;
    }
    // Bytes per second sent and received since the path was selected: video and sound only,
    // the statistics count no data-channel bytes.
    std::optional<std::pair<double, double>> bytesPerSecond() const {
        if (!lastStats || !pathSelectedAt || lastStats->second <= *pathSelectedAt)
            return std::nullopt;
        const double seconds =
            std::chrono::duration<double>(lastStats->second - *pathSelectedAt).count();
        auto total = [](const TrafficCategoryBytes& b) {
            return static_cast<double>(b.video + b.audio + b.data + b.file);
        };
        return std::pair{total(lastStats->first.bytesSent) / seconds,
                         total(lastStats->first.bytesRecv) / seconds};
    }
};

// The controller's events as lines (pointer moves and file chunks only the first time;
// statistics only counted), on the main thread. The event itself is never copied: an unlock
// request's password stays with the session-event handling.
std::function<void(const HostSessionEvent&)> printEvents(std::shared_ptr<MainLoopExecutor> main,
                                                         std::shared_ptr<SessionTally> tally,
                                                         std::function<void()> onEnded) {
    return [main, tally, onEnded](const HostSessionEvent& event) {
        const std::string description = describe(event);
        const std::string name = description.substr(0, description.find('('));
        std::optional<SessionStatsPayload> stats;
        if (const auto* s = std::get_if<hostevent::Stats>(&event)) stats = s->stats;
        std::optional<std::string> sessionId;
        if (const auto* started = std::get_if<hostevent::SessionStarted>(&event))
            sessionId = started->sessionId;
        const auto at = SessionTally::Clock::now();
        main->post([tally, onEnded, description, name, stats, sessionId, at] {
            const int count = ++tally->counts[name];
            if (sessionId) tally->sessionId = sessionId;
            if (name == "pathSelected" && !tally->pathSelectedAt) tally->pathSelectedAt = at;
            if (stats) {
                tally->lastStats = std::pair{*stats, at};
                return;
            }
            if ((name != "pointerEvent" && name != "fileChunk") || count == 1)
                say("event " + description);
            if (name == "ended" && onEnded) onEnded();
        });
    };
}

// After the first session's end: waits (bounded) for its end in the store and for late events,
// prints the summary and hands the exit status on.
Task<> closeRun(std::shared_ptr<SessionTally> tally, std::shared_ptr<LocalPairedDeviceStore> store,
                fs::path storeFile, Timers* timers, std::shared_ptr<ProcessMetrics> cpu,
                std::function<void(int)> done) {
    std::vector<ConnectionLogEntry> log;
    for (int attempt = 0; attempt < 50; ++attempt) {
        log = co_await store->recentLogs();
        if (!tally->sessionId ||
            (!log.empty() && log.front().eventKind == ConnectionLogEventKind::sessionEnded))
            break;
        co_await sleepFor(*timers, 100, CancelToken());
    }
    co_await sleepFor(*timers, 500, CancelToken());  // a second end would show by now

    say("summary session " + tally->sessionId.value_or("none") + ": " +
        std::to_string(tally->count("ended")) + " ended event(s)");
    if (const auto rate = tally->bytesPerSecond()) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "summary path: %.0f bytes/s of video and sound sent, %.0f received (%s)",
                      rate->first, rate->second,
                      std::string(wireString(tally->lastStats->first.pathKind)).c_str());
        say(line);
    }
    char line[96];
    std::snprintf(line, sizeof line, "summary cpu: %.1f %% of one core since the start",
                  cpu->cpuUsagePercent());
    say(line);
    auto listed = [](const std::vector<ConnectionLogEntry>& newestFirst) {
        std::string entries;
        for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it)
            entries += (entries.empty() ? "" : ", ") +
                       std::string(it->eventKind ? wireString(*it->eventKind) : "-") +
                       (it->endReason ? "(" + std::string(wireString(*it->endReason)) + ")" : "");
        return entries;
    };
    const auto viewers = co_await store->allViewers();
    // What the store holds only in memory: a save into the data folder failed, or the store
    // runs from memory altogether.
    const auto unsaved = store->fileURL() ? HostStartup::unsavedLogEntries(log, storeFile) : log;
    say("summary store: " + std::to_string(viewers.size()) + " paired viewer(s); log: " +
        listed(log) + (unsaved.empty() ? "" : "; not saved: " + listed(unsaved)));

    std::string failure;
    if (tally->count("sessionStarted") != 1)
        failure = "the session did not start";
    else if (tally->count("pathSelected") == 0)
        failure = "the session found no path";
    else if (tally->count("ended") != 1)
        failure = "the session did not end exactly once";
    else if (log.empty() || log.front().eventKind != ConnectionLogEventKind::sessionEnded)
        failure = "the session's end is not in the store";
    else if (!unsaved.empty())
        failure = "the connection log was not saved";
    if (!failure.empty()) say("failed: " + failure);
    done(failure.empty() ? 0 : 1);
}

// This program has no windows: a window's opening says nothing here (the state lines say what
// it would show); a second launch handing over is said.
class PrintingPresenter final : public HostPresenter {
  public:
    void openMainWindow(HostWindowPage, bool) override {}
    void openControllerWindow() override {}
    void showApprovalPanel() override {}
    void closeApprovalPanel() override {}
    void bringToFront() override { say("instance: another launch of the host came to this copy"); }
};

// The pairing-link file for the viewer: written once the invite is open, removed once the
// pairing is done, the invite has expired or the program ends, so no stale link lies around.
// Main thread.
class InviteLinkFile {
  public:
    explicit InviteLinkFile(fs::path file) : file_(std::move(file)) {}
    ~InviteLinkFile() { remove("the host ends with the invite open"); }
    InviteLinkFile(const InviteLinkFile&) = delete;
    InviteLinkFile& operator=(const InviteLinkFile&) = delete;

    void write(const std::string& link) {
        PrivateFile::write(
            file_, std::span(reinterpret_cast<const std::uint8_t*>(link.data()), link.size()));
        written_ = true;
    }
    void remove(const std::string& why) {
        expiry_.cancel();
        if (!written_) return;
        written_ = false;
        PrivateFile::remove(file_);
        say("pairing: " + why + "; the link file " + file_.string() + " is removed");
    }
    const fs::path& path() const { return file_; }
    const CancelToken& expiry() const { return expiry_; }

  private:
    fs::path file_;
    bool written_ = false;
    CancelToken expiry_;  // cancelled once the file is gone
};

Task<> openInvite(std::shared_ptr<HostPairingCoordinator> coordinator,
                  std::shared_ptr<MainLoopExecutor> main, Timers* timers, InviteLinkFile* link) {
    const auto ttl = HostPairingCoordinator::defaultInviteTTLSeconds;
    const ActivePairingInvite invite = co_await coordinator->openInvite(ttl);
    main->post([link, uri = invite.qrURI] {
        link->write(uri);
        say("pairing: invite open for " + std::to_string(ttl) + " s, link written to " +
            link->path().string());
    });
    if (co_await sleepFor(*timers, std::int64_t{ttl} * 1000, link->expiry()))
        main->post([link] { link->remove("the invite has expired"); });
}

int run(const Options& options) {
    auto main = std::make_shared<MainLoopExecutor>();
    auto runCpu = std::make_shared<ProcessMetrics>();
    runCpu->cpuUsagePercent();  // the summary's load counts from here
    auto tally = std::make_shared<SessionTally>();
    int exitStatus = 0;
    HostProgram* running = nullptr;

    PrintingPresenter presenter;
    HostProgramOptions programOptions = options.program;
    programOptions.say = say;
    programOptions.eventTap = printEvents(main, tally, [&] {
        if (!options.exitAfterSession || tally->closing || !running) return;
        tally->closing = true;
        spawnCatching(
            *main,
            closeRun(tally, running->store(), running->storeFile(), &running->timers(), runCpu,
                     [&](int status) {
                         exitStatus = status;
                         running->quit();
                     }),
            "session summary");
    });
    auto program = HostProgram::launch(std::move(programOptions), main, presenter);
    if (!program) return 0;
    running = program.get();
    HostAppState& state = program->state();
    auto& operations = program->operations();
    auto& pairing = program->pairing();
    // A pairing made with an identity that is not saved would be lost at the next start.
    if (options.inviteFile && state.identityError()) {
        say("pairing: no invite is opened, because this host's identity could not be saved and "
            "a viewer paired now would not know the host after a restart; make the keyring or "
            "the data folder writable and start again (" +
            *state.identityError() + ")");
        return 1;
    }

    bool inviteOpened = false;
    std::optional<InviteLinkFile> linkFile;
    if (options.inviteFile) linkFile.emplace(*options.inviteFile);
    std::string shownSessionId;  // the session whose start was said last, none: ""
    state.observations().observe([&](HostAppProperty property) {
        switch (property) {
            case HostAppProperty::signalingConnected:
                say(std::string("signaling: ") +
                    (state.signalingConnected() ? "connected" : "disconnected") +
                    "; status: " + title(state.statusKind()) +
                    (state.storeError() ? "; store: " + *state.storeError() : ""));
                if (state.signalingConnected() && options.inviteFile && !inviteOpened) {
                    if (auto* s = program->session()) {
                        inviteOpened = true;
                        spawnCatching(
                            *main,
                            openInvite(s->coordinator(), main, &program->timers(), &*linkFile),
                            "pairing invite");
                    }
                }
                break;
            case HostAppProperty::lastSignalingError:
                if (state.lastSignalingError())
                    say("signaling error: " + *state.lastSignalingError());
                break;
            case HostAppProperty::pendingPairing:
                if (const auto& pending = state.pendingPairing()) {
                    say("pairing: " + pending->viewerName + " asks to pair; safety number " +
                        pending->sasCode);
                    if (options.approvePairing)
                        spawnCatching(*main, pairing.approvePendingPairing(), "pairing approval");
                }
                break;
            case HostAppProperty::pairingErrorMessage:
                if (state.pairingErrorMessage()) say("pairing: " + *state.pairingErrorMessage());
                break;
            case HostAppProperty::pairingSuccessBanner:
                if (state.pairingSuccessBanner()) {
                    say("pairing: " + *state.pairingSuccessBanner());
                    if (linkFile) linkFile->remove("the pairing is done");
                    if (options.exitAfterPairing) program->quit();
                }
                break;
            case HostAppProperty::pendingApproval:
                if (const auto& pending = state.pendingApproval()) {
                    say("approval: " + pending->viewerName + " asks to connect");
                    if (options.autoApprove)
                        main->post([&operations] { operations.resolvePendingApproval(true); });
                }
                break;
            case HostAppProperty::activeSession: {
                // The snapshot changes with the path and its figures too: a line for the start
                // and for the end only.
                const auto& active = state.activeSession();
                const std::string id = active ? active->sessionId : "";
                if (id == shownSessionId) break;
                if (!shownSessionId.empty()) say("session: ended");
                if (active)
                    say("session: started with " + active->viewerName + " (session " + id + ")");
                shownSessionId = id;
                break;
            }
            default:
                break;
        }
    });

    program->start();
    main->run();
    return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    return kx::hostProgramMain(commandLine(options), argc, argv, options.program,
                               [&] { return run(options); });
}

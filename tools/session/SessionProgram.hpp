#pragma once
// What kx-host and kx-viewer share: their command-line options, the folder that holds one
// device (identity, paired-device store, diagnostics log), the signaling connection, the
// pairing link handed over through a file, and the printed lines: one per session event with
// the milliseconds since the program started, then a closing summary.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KXMedia/ProcessMetrics.hpp"
#include "KXSession/KXSessionDiagnostics.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/SessionControllers/LocalProbeContext.hpp"
#include "KXSession/WebSocketSignalingClient.hpp"
#include "KXSession/SignalingEnvelopeRouter.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "protocol/SessionStatsPayload.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"

namespace kx::program {

// Thrown for a bad command line; main prints the usage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string serverURL;
    std::filesystem::path folder;
    std::optional<std::filesystem::path> caFile;    // extra trusted certificate (wss://)
    bool pair = false;                              // host: open a pairing invite
    std::optional<std::filesystem::path> pairFile;  // the pairing link, written or read
    std::optional<std::string> pairCode;            // viewer: a typed 6-digit code
    std::optional<std::string> hostId;              // viewer: which paired host
    std::string name;
    bool autoApprove = false;
    double durationSeconds = 10;
    double timeoutSeconds = 120;
    bool loopbackOnly = false;
    std::vector<std::string> dnsResolvers;  // for STUN names; none: the built-in public ones
    std::string relayPolicy = "auto";
    bool relayFirst = false;
    std::optional<std::filesystem::path> mediaLog;  // viewer: decoded frames and heard sound
    std::optional<std::filesystem::path> sendFile;  // viewer: a file for the host
    std::optional<std::string> clipboardText;       // viewer: a text for the host's clipboard
    bool pullClipboard = false;                     // viewer: print the host's clipboard text
};

inline constexpr const char* appVersion = "1.0.0";

// A session controller's configuration for these options.
template <class Config>
Config controllerConfig(const Options& options) {
    Config config;
    config.loopbackOnlyForTesting = options.loopbackOnly;
    config.appVersion = appVersion;
    return config;
}

// The local network probe's environment: the system's, with the resolvers given.
LocalProbeEnvironment probeEnvironment(const Options& options);

// "--server URL --folder DIR ..."; throws UsageError.
Options parseOptions(int argc, char** argv, bool host);
std::string usage(bool host);

// Lines on stdout, each whole and prefixed with "[<ms since start>] <role> ", their control
// characters escaped (\n, \x1B, ...): the peer's names and texts never print raw.
class Printer {
  public:
    explicit Printer(std::string role);
    void line(const std::string& text);
    std::int64_t elapsedMs() const;

  private:
    std::string role_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
};

// A program's timers and one serial executor per actor, named "com.vantorix.<role>.<part>";
// main runs the program's own jobs (capture start and stop, rendering).
struct Threads {
    explicit Threads(const std::string& role);
    TimerService timers;
    TimerService continuousTimers{TimerClock::continuous};  // the signaling client's heartbeat
    std::shared_ptr<SerialExecutor> store, client, controller, pairing, router, main;
};

// One device in its folder: identity.json, paired-devices.json, session-diag.log.
struct Device {
    DeviceIdentity identity;
    std::shared_ptr<KXSessionDiagnostics> diagnostics;
    std::shared_ptr<LocalPairedDeviceStore> store;
};
Device openDevice(const std::filesystem::path& folder,
                  const std::shared_ptr<Executor>& storeExecutor);

// A signaling client for the server; every state change is printed, and a connection that
// fails or drops sets `lost`. login() connects and logs in (throws its errors); install the
// message handler before it.
struct Signaling {
    std::shared_ptr<WebSocketSignalingClient> client;
    std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
};
Signaling makeSignaling(const Options& options, DeviceRole role, const DeviceIdentity& identity,
                        const std::shared_ptr<Executor>& executor, Timers& timers,
                        Printer& printer);
void login(const Signaling& signaling, Printer& printer);

// The host part of the server URL ("wss://host:port/path" gives "host").
std::string serverHost(const std::string& url);

// The pairing link handed from host to viewer: written privately and atomically, read once it
// is there (none after the time-out), white space around it removed.
void writePairingLink(const std::filesystem::path& file, const std::string& link);
std::optional<std::string> waitForPairingLink(const std::filesystem::path& file, double seconds);

// The link in a link file's text: the white space around it (a trailing newline, spaces or a
// carriage return left by an editor) removed, the link's own characters unchanged.
std::string linkFromFileText(std::string_view text);

// Collects what the summary needs: event counts, times, the first and last statistics.
class SessionRecord {
  public:
    void countEvent(const std::string& name);
    int count(const std::string& name) const;
    void mark(const std::string& what, std::int64_t ms);
    std::optional<std::int64_t> markAt(const std::string& what) const;
    void stats(const SessionStatsPayload& stats, std::int64_t ms);
    // Bytes per second sent and received from the statistics' counters (cumulative since the
    // engine connected) over the time since the path was selected (the mark "pathSelected");
    // none without both.
    std::optional<std::pair<double, double>> bytesPerSecond() const;
    std::optional<SessionStatsPayload> lastStats() const;

    // Waits until the condition holds under the record's lock; false after the time-out.
    bool waitFor(const std::function<bool(const SessionRecord&)>& condition, double seconds);
    void notify();

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::int64_t> marks_;
    std::optional<std::pair<SessionStatsPayload, std::int64_t>> lastStats_;
};

// The program's main: parses the options (printing the usage for a bad command line, exit 2, or
// for --help, exit 0) and runs; an escaping error is printed and exits 1.
int runMain(int argc, char** argv, bool host, const std::function<int(const Options&)>& run);

// Every envelope of the connection, in arrival order, to the pairing coordinator and then to
// the session controller, as the applications route them.
template <class Pairing, class Controller>
std::shared_ptr<SignalingEnvelopeRouter> routeEnvelopes(std::shared_ptr<Executor> executor,
                                                        std::shared_ptr<Pairing> pairing,
                                                        std::shared_ptr<Controller> controller) {
    struct Hand {
        static Task<> toPairing(std::shared_ptr<Pairing> p, WSEnvelope envelope) {
            co_await p->handleEnvelope(std::move(envelope));
        }
        static Task<> toController(std::shared_ptr<Controller> c, WSEnvelope envelope) {
            c->receiveEnvelope(std::move(envelope));
            co_return;
        }
    };
    return std::make_shared<SignalingEnvelopeRouter>(
        std::move(executor),
        [pairing](WSEnvelope envelope) { return Hand::toPairing(pairing, std::move(envelope)); },
        [controller](WSEnvelope envelope) {
            return Hand::toController(controller, std::move(envelope));
        });
}

// Runs the job on the executor and waits until it has run.
void runOn(Executor& executor, std::function<void()> job);

// "12.3 % of one core" over the process's life so far.
std::string cpuText(ProcessMetrics& metrics);

// A statistics line with the counters the side measures: the host's capture and encode rates,
// the viewer's decode and render rates (each side's report carries the other's as 0).
enum class StatsSide { host, viewer };
std::string text(const SessionStatsPayload& stats, StatsSide side);

}  // namespace kx::program

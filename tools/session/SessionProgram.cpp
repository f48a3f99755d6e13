/*
 * Carries a command-line session program from its arguments to its closing figures, for host and
 * viewer alike. runMain parses the arguments, hands the options to the caller's run function and
 * turns whatever escapes into an exit code. For run there are helpers that open the device folder,
 * build the signaling client and pass the pairing link through a file; makeSignaling comes before
 * login, so that the state changes of connecting are printed. SessionRecord is the shared state:
 * callbacks on other threads write counts, marks and statistics under its mutex, while waitFor
 * blocks a caller until a condition over them holds.
 */
#include "tools/session/SessionProgram.hpp"

#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "crypto/FileDeviceKeyStorage.hpp"
#include "net/NATClassifier.hpp"
#include "platform/PrivateFile.hpp"
#include "testsupport/BlockingWait.hpp"

namespace kx::program {

namespace fs = std::filesystem;

// The defaults and the list of flags are plain text here, so a change to Options or parseOptions
// has to be repeated by hand. The shared options sit between the usage line and those of the one
// side.
std::string usage(bool host) {
    std::string common =
        "  --server URL        the signaling server (wss://, or ws:// to a loopback address)\n"
        "  --folder DIR        this device's identity, paired devices and diagnostics log\n"
        "  --ca FILE           a certificate to trust besides the system's (a local wss server)\n"
        "  --name NAME         the device name shown to the other side\n"
        "  --duration S        how long the session runs (default 10)\n"
        "  --timeout S         give up when nothing is done by then (default 120)\n"
        "  --loopback-only     find paths on 127.0.0.1 only (runs on one machine)\n"
        "  --dns ADDR          the DNS resolver for STUN names (repeatable; default: public "
        "ones)\n";
    if (host)
        return "usage: kx-host --server URL --folder DIR [options]\n" + common +
               "  --pair              open a pairing invite and show its 6-digit code\n"
               "  --pair-file FILE    open a pairing invite and write its link to FILE\n"
               "  --auto-approve      accept the pairing and the viewer's connection unasked\n";
    return "usage: kx-viewer --server URL --folder DIR [options]\n" + common +
           "  --pair-file FILE    pair with the link the host writes to FILE\n"
           "  --pair-code CODE    pair by the host's 6-digit code\n"
           "  --host ID           the paired host to connect to (default: the latest paired)\n"
           "  --relay-policy P    auto, ask (answered yes) or directOnly (default auto)\n"
           "  --relay-first       try the relay before direct paths\n"
           "  --media-log FILE    write decoded frame numbers and heard sound onsets to FILE\n"
           "  --send-file PATH    send this file to the host once the channels are open\n"
           "  --clipboard-text T  offer this text to the host's clipboard then\n"
           "  --pull-clipboard    then ask the host for its clipboard text and print it\n";
}

// Switches are tested first, each ending in continue; whatever is left is taken as a flag with a
// value. A flag that belongs to the other side fails its host test and ends in a UsageError. When
// a flag is repeated the last value wins, except for --dns, which collects them.
Options parseOptions(int argc, char** argv, bool host) {
    Options options;
    options.name = host ? "Headless Host" : "Headless Viewer";
    auto number = [](const std::string& flag, const std::string& value) {
        try {
            std::size_t used = 0;
            const double parsed = std::stod(value, &used);
            // stod stops at the first character it can't use, so "10s" gives used = 2 against a
            // size of 3 and is refused. Writing !(parsed > 0) instead of parsed <= 0 also refuses
            // NaN, and the upper limit of 86400 (one day) refuses infinity. The throw lands in the
            // catch below, together with stod's own errors.
            if (used != value.size() || !(parsed > 0) || parsed > 86400) throw std::exception();
            return parsed;
        } catch (const std::exception&) {
            throw UsageError(flag + " needs a number of seconds above 0");
        }
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The empty message is the signal for help: runMain prints the usage without an error line
        // and exits 0.
        if (arg == "--help") throw UsageError("");
        if (arg == "--auto-approve" && host) {
            options.autoApprove = true;
            continue;
        }
        if (arg == "--pair" && host) {
            options.pair = true;
            continue;
        }
        if (arg == "--loopback-only") {
            options.loopbackOnly = true;
            continue;
        }
        if (arg == "--relay-first" && !host) {
            options.relayFirst = true;
            continue;
        }
        if (arg == "--pull-clipboard" && !host) {
            options.pullClipboard = true;
            continue;
        }
        // From here on the argument needs a value. The next argument is taken as it is, even when
        // it starts with "--", so "--name --help" sets the name and prints no help.
        if (i + 1 >= argc) throw UsageError("unknown option or missing value: " + arg);
        const std::string value = argv[++i];
        if (arg == "--server")
            options.serverURL = value;
        else if (arg == "--folder")
            options.folder = value;
        else if (arg == "--ca")
            options.caFile = value;
        else if (arg == "--pair-file") {
            options.pairFile = value;
            // On the host a link file implies an open invite, so --pair isn't needed beside it. On
            // the viewer this stays false, as the file is only read there.
            options.pair = host;
        } else if (arg == "--dns")
            options.dnsResolvers.push_back(value);
        else if (arg == "--name")
            options.name = value;
        else if (arg == "--duration")
            options.durationSeconds = number(arg, value);
        else if (arg == "--timeout")
            options.timeoutSeconds = number(arg, value);
        else if (arg == "--pair-code" && !host)
            options.pairCode = value;
        else if (arg == "--host" && !host)
            options.hostId = value;
        else if (arg == "--relay-policy" && !host) {
            if (value != "auto" && value != "ask" && value != "directOnly")
                throw UsageError("--relay-policy is auto, ask or directOnly");
            options.relayPolicy = value;
        } else if (arg == "--media-log" && !host)
            options.mediaLog = value;
        else if (arg == "--send-file" && !host)
            options.sendFile = value;
        else if (arg == "--clipboard-text" && !host)
            options.clipboardText = value;
        else
            throw UsageError("unknown option: " + arg);
    }
    if (options.serverURL.empty() || options.folder.empty())
        throw UsageError("--server and --folder are needed");
    // Only the viewer can get here with both set, since --pair-code is refused on the host.
    if (options.pairFile && options.pairCode)
        throw UsageError("--pair-file and --pair-code exclude each other");
    return options;
}

LocalProbeEnvironment probeEnvironment(const Options& options) {
    LocalProbeEnvironment environment = LocalProbeEnvironment::system();
    // Resolvers given on the command line replace only the name lookup; the rest of the
    // environment stays the system's.
    if (!options.dnsResolvers.empty())
        environment.lookup = NATClassifier::resolverLookup(options.dnsResolvers);
    return environment;
}

Printer::Printer(std::string role) : role_(std::move(role)) {}

std::int64_t Printer::elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

// Callable from several threads: the mutex keeps one line's parts together. The stamp is taken
// before the lock, so two threads printing at once may appear slightly out of stamp order. 12345
// ms prints as "[ 12.345] ", in seconds and padded to seven characters.
void Printer::line(const std::string& text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%7.3f] ", static_cast<double>(elapsedMs()) / 1000);
    // Names, texts and reasons in a line may come from the peer: no control character of
    // theirs reaches the terminal, and each line stays one line.
    const std::string printable = KXSessionDiagnostics::escapeControlCharacters(text);
    std::lock_guard lock(mutex_);
    std::cout << stamp << role_ << " " << printable << std::endl;
}

// The names differ from the members in places: client runs as "signaling" and controller as
// "session", and main's name carries no role.
Threads::Threads(const std::string& role)
    : store(std::make_shared<SerialExecutor>("com.vantorix." + role + ".store")),
      client(std::make_shared<SerialExecutor>("com.vantorix." + role + ".signaling")),
      controller(std::make_shared<SerialExecutor>("com.vantorix." + role + ".session")),
      pairing(std::make_shared<SerialExecutor>("com.vantorix." + role + ".pairing")),
      router(std::make_shared<SerialExecutor>("com.vantorix." + role + ".router")),
      main(std::make_shared<SerialExecutor>("com.vantorix.main")) {}

// The folder is made private before anything is put in it, because the identity is created there
// on the first run and loaded on later ones.
Device openDevice(const fs::path& folder, const std::shared_ptr<Executor>& storeExecutor) {
    PrivateFile::ensurePrivateDirectory(folder);
    FileDeviceKeyStorage keys(folder / "identity.json");
    DeviceIdentity identity =
        DeviceIdentity::loadOrCreate(keys, "device", DeviceKeyPreference::softwareOnly);
    auto diagnostics =
        std::make_shared<KXSessionDiagnostics>(folder, KXSessionDiagnostics::defaultMaxFileBytes);
    LocalPairedDeviceStore::Hooks hooks;
    // The hook holds its own reference to the diagnostics, so the log lives as long as the store
    // may write to it, even after the Device is gone.
    hooks.log = [diagnostics](const std::string& line) { diagnostics->log(line); };
    auto store = std::make_shared<LocalPairedDeviceStore>(
        storeExecutor, folder / "paired-devices.json", 100, std::move(hooks));
    return {std::move(identity), std::move(diagnostics), std::move(store)};
}

namespace {
std::string readText(const fs::path& path) {
    const auto bytes = PrivateFile::read(path);
    if (!bytes) throw std::runtime_error("cannot read " + path.string());
    return std::string(bytes->begin(), bytes->end());
}
}  // namespace

// Returns a client that isn't connected yet, with its state handler already in place. The handler
// keeps a reference to the printer, which must therefore outlive the client. Throws when the
// certificate file can't be opened.
Signaling makeSignaling(const Options& options, DeviceRole role, const DeviceIdentity& identity,
                        const std::shared_ptr<Executor>& executor, Timers& timers,
                        Printer& printer) {
    WebSocketSignalingClient::Settings settings{options.serverURL, role, DevicePlatform::macos,
                                                appVersion,        "1",  {}};
    if (options.caFile) {
        std::ifstream in(*options.caFile, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + options.caFile->string());
        settings.extraTrustedCertificatesPEM.assign(std::istreambuf_iterator<char>(in), {});
    }
    Signaling signaling;
    signaling.client = std::make_shared<WebSocketSignalingClient>(
        executor, timers, settings, identity, systemWallClock(), systemSteadyClock());
    // The handler shares the flag rather than pointing into the local Signaling, which is returned
    // to the caller. The flag is only ever set here: a later reconnect doesn't clear it.
    auto lost = signaling.lost;
    testing::blockingWait(
        signaling.client->setStateHandler([&printer, lost](const SignalingConnectionState& state) {
            std::ostringstream out;
            out << state;
            printer.line("signaling " + out.str());
            if (std::holds_alternative<SignalingConnectionState::Failed>(state.value) ||
                std::holds_alternative<SignalingConnectionState::Disconnected>(state.value))
                *lost = true;
        }));
    return signaling;
}

// Blocks the calling thread until the connection is made. If connect fails, its error leaves from
// here and the line with the device id isn't printed.
void login(const Signaling& signaling, Printer& printer) {
    testing::blockingWait(signaling.client->connect());
    printer.line("signaling logged in as " + signaling.client->deviceId());
}

std::string serverHost(const std::string& url) {
    std::string rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

// The link's bytes are passed as they are, without a copy and without a trailing newline.
void writePairingLink(const fs::path& file, const std::string& link) {
    PrivateFile::write(file,
                       std::span(reinterpret_cast<const std::uint8_t*>(link.data()), link.size()));
}

// Polls every 50 ms until the file exists. An existing file ends the wait whatever it holds: blank
// text gives an empty link, not none, and a file that can't be read throws. With zero seconds the
// file isn't looked at.
std::optional<std::string> waitForPairingLink(const fs::path& file, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(file)) return linkFromFileText(readText(file));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::string linkFromFileText(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    // For " ab\n" first is 1 and the last other character is at 2, so 2 - 1 + 1 = 2 characters are
    // kept. Text of white space alone has no first character and returns early, which keeps npos
    // out of the subtraction.
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

// The lock is released before the waiters are woken, so they don't wake only to block on it.
void SessionRecord::countEvent(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        ++counts_[name];
    }
    changed_.notify_all();
}

// Looks up with find, since operator[] would insert a zero entry; a name not seen yet counts as 0.
int SessionRecord::count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

void SessionRecord::mark(const std::string& what, std::int64_t ms) {
    {
        std::lock_guard lock(mutex_);
        // emplace leaves an existing key alone: "pathSelected" marked at 1200 and again at 5000
        // stays 1200, so rates and times refer to the first occurrence.
        marks_.emplace(what, ms);  // the first time counts
    }
    changed_.notify_all();
}

std::optional<std::int64_t> SessionRecord::markAt(const std::string& what) const {
    std::lock_guard lock(mutex_);
    const auto it = marks_.find(what);
    return it == marks_.end() ? std::nullopt : std::optional(it->second);
}

// Unlike a mark, each report replaces the one before it. No waiter is woken, so a waitFor
// condition on the statistics is met at its next 50 ms check.
void SessionRecord::stats(const SessionStatsPayload& stats, std::int64_t ms) {
    std::lock_guard lock(mutex_);
    lastStats_.emplace(stats, ms);
}

std::optional<std::pair<double, double>> SessionRecord::bytesPerSecond() const {
    std::lock_guard lock(mutex_);
    const auto origin = marks_.find("pathSelected");
    // A report taken at or before the mark would make the time zero or negative, so it gives none
    // as well.
    if (!lastStats_ || origin == marks_.end() || lastStats_->second <= origin->second)
        return std::nullopt;
    // With the path selected at 2000 ms and the last report at 12000 ms this is 10 s; 5,000,000
    // bytes sent then make 500,000 per second. The pair holds sent first, received second.
    const double seconds = static_cast<double>(lastStats_->second - origin->second) / 1000;
    auto total = [](const TrafficCategoryBytes& b) {
        return static_cast<double>(b.video + b.audio + b.data + b.file);
    };
    return std::pair{total(lastStats_->first.bytesSent) / seconds,
                     total(lastStats_->first.bytesRecv) / seconds};
}

std::optional<SessionStatsPayload> SessionRecord::lastStats() const {
    std::lock_guard lock(mutex_);
    if (!lastStats_) return std::nullopt;
    return lastStats_->first;
}

bool SessionRecord::waitFor(const std::function<bool(const SessionRecord&)>& condition,
                            double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    for (;;) {
        // The condition runs without the lock, because count, markAt and lastStats take the same
        // non-recursive mutex themselves and would deadlock under it. It is checked before the
        // deadline, so a condition that already holds succeeds even with zero seconds.
        if (condition(*this)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::unique_lock lock(mutex_);
        // A change that comes between the check and this wait finds nobody waiting, and its
        // wake-up is lost. The 50 ms limit bounds that delay and also picks up state outside the
        // record that changes without notify.
        changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
    }
}

// For conditions that read something besides the record, such as a flag set elsewhere: the waiter
// checks again at once instead of at the next 50 ms step.
void SessionRecord::notify() {
    changed_.notify_all();
}

// Only parsing is covered by the first try. Anything thrown by run, even a UsageError, is reported
// as a failure with exit code 1 and no usage text. Usage goes to stderr, the failure line to
// stdout among the session's other lines.
int runMain(int argc, char** argv, bool host, const std::function<int(const Options&)>& run) {
    const char* program = host ? "kx-host" : "kx-viewer";
    Options options;
    try {
        options = parseOptions(argc, argv, host);
    } catch (const UsageError& e) {
        if (*e.what()) std::cerr << program << ": " << e.what() << "\n";
        std::cerr << usage(host);
        return *e.what() ? 2 : 0;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::cout << (host ? "host" : "viewer") << " failed: " << e.what() << std::endl;
        return 1;
    }
}

// The job and the promise are captured by reference, which holds because this function doesn't
// return before the job has finished. Don't call it from a job on the same serial executor: the
// new job would queue behind the one waiting for it.
void runOn(Executor& executor, std::function<void()> job) {
    std::promise<void> done;
    executor.post([&] {
        job();
        done.set_value();
    });
    done.get_future().wait();
}

std::string cpuText(ProcessMetrics& metrics) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %% of one core", metrics.cpuUsagePercent());
    return text;
}

// The side selects both the labels and the fields: a host report with captureFps 60 and encodeFps
// 59.6 shows "capture=60fps encode=60fps". The path name is copied into a std::string so that %s
// gets a terminated text, and that temporary lives until snprintf returns. Output beyond 255
// characters is cut off.
std::string text(const SessionStatsPayload& s, StatsSide side) {
    const bool host = side == StatsSide::host;
    char out[256];
    std::snprintf(out, sizeof out,
                  "path=%s rtt=%.1fms loss=%.1f%% %lldx%lld %s=%.0ffps %s=%.0ffps bitrate=%.0fkbps",
                  std::string(wireString(s.pathKind)).c_str(), s.rttMs, s.lossPct,
                  static_cast<long long>(s.width), static_cast<long long>(s.height),
                  host ? "capture" : "decode", host ? s.captureFps : s.decodeFps,
                  host ? "encode" : "render", host ? s.encodeFps : s.renderFps, s.bitrateKbps);
    return out;
}

}  // namespace kx::program

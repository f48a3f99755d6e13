/*
 * Measures what a viewer session delivers: it turns controller events into printed lines, reads
 * frame numbers out of decoded pictures, hears tone onsets in the playout, and closes each session
 * with summary lines and a media log. A "requesting" phase makes WatchedSessions reset the shared
 * frame reader and onset detector and create a Session. Later events go to that session's lines
 * and then to its transfer report, until the Ended event prints the figures. Events outside a
 * session go to a separate set of lines. Frame, onset and path times all come from scene::nowNs,
 * so the entries of the media log can be compared directly.
 */
#include "tools/session/ViewerMeasurements.hpp"

#include <cstdio>
#include <fstream>

#include "tools/scene/TestScene.hpp"

namespace kx::program {

// The enum's numeric value is the index, so the order of the names must follow the values of Case,
// and a new case needs its name here too. SessionEventLines builds record marks such as "phase
// negotiating" from these names, and timesText looks that one up by its text.
const char* phaseName(ViewerSessionPhase::Case phase) {
    static constexpr std::array<const char*, 9> names{
        "ended",      "idle",       "requesting", "awaitingApproval", "negotiating",
        "connecting", "firstFrame", "inputReady", "reconnecting"};
    return names[static_cast<std::size_t>(phase)];
}

// The event's name and its printable values.
std::pair<std::string, std::string> describe(const ViewerSessionEvent& event) {
    using namespace viewerevent;
    // The branch is chosen at compile time for each event type. The last else takes whatever type
    // no branch names, so a new event needs its own branch above it or it prints as "hostOffline".
    // The names double as keys in the session record: renaming "firstFrame" here without timesText
    // would turn its figure into "-".
    return std::visit(
        [](const auto& e) -> std::pair<std::string, std::string> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Phase>) {
                std::string text = phaseName(e.phase.value);
                // The reason is added for the ended phase alone; other phases print just their
                // name.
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

// The clock is read before the lock, so waiting for a reader of the figures does not shift the
// frame's time. A frame without a buffer or a readable number still counts and still sets the
// size.
void NumberReader::renderFrame(const RemoteVideoFrame& frame) {
    const std::int64_t at = scene::nowNs();
    std::lock_guard lock(mutex_);
    ++frames_;
    width_ = frame.width;
    height_ = frame.height;
    if (!frame.buffer) return;
    // emplace leaves an existing entry alone, so a number keeps its first time: number 7 seen at
    // 100 and again at 130 stays at 100.
    if (const auto number = scene::readFrameNumber(*frame.buffer)) decoded_.emplace(*number, at);
}

void NumberReader::restart() {
    std::lock_guard lock(mutex_);
    frames_ = 0;
    width_ = height_ = 0;
    decoded_.clear();
}

// Returns a copy made under the lock, so the caller can walk it while frames keep arriving.
std::map<std::uint32_t, std::int64_t> NumberReader::decoded() const {
    std::lock_guard lock(mutex_);
    return decoded_;
}

std::pair<int, int> NumberReader::size() const {
    std::lock_guard lock(mutex_);
    return {width_, height_};
}

std::string NumberReader::summary() const {
    std::lock_guard lock(mutex_);
    return scene::renderedLine(frames_, width_, height_, decoded_.size());
}

// Runs on the render thread for each filled buffer, so it takes no lock and allocates nothing.
// Peaks from 0.02 up to 0.1 neither add to the quiet time nor reset it, which keeps a tone that
// fades in slowly from losing the silence before it.
void OnsetDetector::listen(const float* samples, std::size_t count, std::uint32_t frames) {
    const float peak = scene::peakOf(samples, count);
    if (peak < 0.02f) {
        quietFrames_ += frames;
        return;
    }
    // 4800 frames are 100 ms at 48 kHz: with buffers of 480 frames, ten quiet ones must pass
    // before a loud one counts as an onset.
    if (peak > 0.1f && quietFrames_ >= 4800) {
        const std::size_t slot = count_.load();
        // Once 512 onsets are stored since the restart, later ones are dropped rather than
        // overwriting earlier ones. With base 500, slots 500 to 1011 are taken and 1012 is
        // refused.
        if (slot - base_.load() < capacity) {
            onsets_[slot % capacity].store(scene::nowNs(), std::memory_order_relaxed);
            // The count is raised after the time is stored. onsets() loads the count first, so
            // each slot below it already holds its time, although the slot itself is stored
            // relaxed.
            count_.store(slot + 1);
        }
    }
    // Any loud buffer ends the silence, recorded or not, so one continuous tone gives a single
    // onset.
    if (peak > 0.1f) quietFrames_ = 0;
}

// Moves the base up to the count instead of clearing anything, because the count and the quiet
// time belong to the render thread. Silence from before the restart therefore still counts towards
// the next onset.
void OnsetDetector::restart() {
    base_.store(count_.load());
}

std::vector<std::int64_t> OnsetDetector::onsets() const {
    const std::size_t base = base_.load();
    const std::size_t end = count_.load();
    std::vector<std::int64_t> out;
    out.reserve(end - base);
    for (std::size_t i = base; i < end; ++i)
        out.push_back(onsets_[i % capacity].load(std::memory_order_relaxed));
    return out;
}

ListeningBackend::ListeningBackend(std::shared_ptr<ViewerAudioBackend> inner,
                                   std::shared_ptr<OnsetDetector> onsets)
    : inner_(std::move(inner)), onsets_(std::move(onsets)) {}

// Wraps the render callback so that the detector hears each buffer right after the core has filled
// it; the other callbacks pass through unchanged. The closure holds its own reference to the
// detector, so the detector lives as long as the callback does.
std::unique_ptr<ViewerAudioGraph> ListeningBackend::build(bool withMicrophone,
                                                          ViewerAudioCallbacks callbacks) {
    callbacks.renderInterleaved = [render = std::move(callbacks.renderInterleaved),
                                   onsets = onsets_](float* destination, std::uint32_t frames,
                                                     std::uint32_t channels) {
        render(destination, frames, channels);
        // The peak is taken over all samples but silence is counted in frames: 480 stereo frames
        // are 960 samples and add 480 to the quiet time.
        onsets->listen(destination, std::size_t{frames} * channels, frames);
    };
    return inner_->build(withMicrophone, std::move(callbacks));
}

SessionEventLines::SessionEventLines(Say say, std::function<std::int64_t()> nowMs)
    : say_(std::move(say)), nowMs_(std::move(nowMs)) {}

// The time is read once, so a phase event's two marks, "phase" and for example "phase connecting",
// carry the same time. Counting and marking happen even for a host state whose line is held back.
void SessionEventLines::onEvent(const ViewerSessionEvent& event) {
    const auto [name, values] = describe(event);
    const std::int64_t at = nowMs_();
    record_.countEvent(name);
    if (const auto* phase = std::get_if<viewerevent::Phase>(&event))
        record_.mark(std::string("phase ") + phaseName(phase->phase.value), at);
    record_.mark(name, at);
    // The path figures use the viewer's own statistics.
    const auto* stats = std::get_if<viewerevent::Stats>(&event);
    const bool hostStats = stats && stats->fromHost;
    // The host's statistics are printed but kept out of the record.
    if (stats && !hostStats) record_.stats(stats->payload, at);
    // The host repeats its state every few seconds: a line when it changes.
    const bool hostState = std::holds_alternative<viewerevent::HostState>(event);
    const bool unchangedState = hostState && values == shownHostState_;
    // The remembered text starts empty while a host state's text never is, so the first one is
    // always printed.
    if (hostState) shownHostState_ = values;
    if (!unchangedState)
        say_("event " + name +
             (stats            ? (hostStats ? " (host's) " : " (viewer's) ")
              : values.empty() ? ""
                               : " ") +
             values);
    const auto* selected = std::get_if<viewerevent::PathSelected>(&event);
    const auto* recovered = std::get_if<viewerevent::Recovered>(&event);
    // Both a first selection and a recovery name the path now in use, so both enter the list.
    // Their time is in nanoseconds, unlike the record's milliseconds, to match the other entries
    // of the media log.
    if (selected || recovered) {
        std::lock_guard lock(mutex_);
        pathChanges_.emplace_back(wireString(selected ? selected->kind : recovered->kind),
                                  scene::nowNs());
    }
}

std::vector<std::pair<std::string, std::int64_t>> SessionEventLines::pathChanges() const {
    std::lock_guard lock(mutex_);
    return pathChanges_;
}

// Each figure is the mark minus the request time, both in milliseconds of the same clock: a mark
// at 5320 for a request at 5000 gives "320 ms". A step that was never reached prints "-".
std::string timesText(const SessionRecord& record, std::int64_t requestedAtMs) {
    auto at = [&](const std::string& what) -> std::string {
        const auto ms = record.markAt(what);
        return ms ? std::to_string(*ms - requestedAtMs) + " ms" : std::string("-");
    };
    return "times from the connect request: accept " + at("phase negotiating") +
           ", path selected " + at("pathSelected") + ", first decoded frame " + at("firstFrame") +
           ", input ready " + at("inputReady");
}

std::string soundText(std::size_t onsets) {
    return "sound: " + std::to_string(onsets) + " tone onset(s) heard";
}

std::optional<std::string> pathText(const SessionRecord& record) {
    const auto rate = record.bytesPerSecond();
    if (!rate) return std::nullopt;
    char bytes[160];
    // The pair holds the sent rate first and the received rate second; the line prints them the
    // other way round.
    std::snprintf(bytes, sizeof bytes, "path: %.0f bytes/s of video and sound received, %.0f sent",
                  rate->second, rate->first);
    return std::string(bytes);
}

std::string sessionText(int endedEvents, ViewerSessionPhase phase) {
    const bool ended = phase.value == ViewerSessionPhase::Case::ended;
    return "session: " + std::to_string(endedEvents) + " ended event(s), phase " +
           phaseName(phase.value) +
           (ended ? std::string(" ") + std::string(wireString(phase.reason)) : "");
}

// A duration of zero, as when nothing was drawn, prints a rate of 0.0 instead of dividing. 600
// frames in 10 seconds give 60.0 per second.
std::string canvasText(std::uint64_t frames, double seconds) {
    char text[160];
    std::snprintf(text, sizeof text, "canvas: %llu frames drawn in %.1f s (%.1f per second)",
                  static_cast<unsigned long long>(frames), seconds,
                  seconds > 0 ? static_cast<double>(frames) / seconds : 0.0);
    return text;
}

bool writeMediaLog(const std::filesystem::path& file, const NumberReader& reader,
                   const std::vector<std::int64_t>& onsets,
                   const std::vector<std::pair<std::string, std::int64_t>>& pathChanges) {
    std::ofstream out(file, std::ios::trunc);
    for (const auto& [number, at] : reader.decoded())
        out << "decoded " << number << " " << at << "\n";
    for (const std::int64_t at : onsets) out << "heard " << at << "\n";
    out << "size " << reader.size().first << " " << reader.size().second << "\n";
    for (const auto& [kind, at] : pathChanges) out << "path " << kind << " " << at << "\n";
    // Stream errors stick, so this one check after the flush covers a failed open and any failed
    // write before it.
    return static_cast<bool>(out.flush());
}

// What belongs to one session and goes with it. It is held by shared_ptr because the main thread
// may still be using the report when the session ends.
struct WatchedSessions::Session {
    Session(const Say& say, std::function<std::optional<std::filesystem::path>()> offeredFile)
        : lines(say, &WatchedSessions::nowMs),
          report(say, ViewerTransferReport::Options{.watch = true,
                                                    .offeredFile = std::move(offeredFile)}) {}
    SessionEventLines lines;
    ViewerTransferReport report;
    ProcessMetrics cpu;
    // Taken when the object is made, which is while the "requesting" event is being handled;
    // timesText counts from here.
    std::int64_t requestedAtMs = WatchedSessions::nowMs();
    ViewerSessionPhase phase = ViewerSessionPhase::of(ViewerSessionPhase::Case::requesting);
};

// between_ takes its printer from parts_, since the parameter has been moved from by then. This
// relies on parts_ being declared before between_.
WatchedSessions::WatchedSessions(Parts parts)
    : parts_(std::move(parts)), between_(parts_.say, &WatchedSessions::nowMs) {}

std::int64_t WatchedSessions::nowMs() {
    return scene::nowNs() / 1'000'000;
}

std::shared_ptr<ViewerAudioBackend> WatchedSessions::listening(
    std::shared_ptr<ViewerAudioBackend> inner) {
    return std::make_shared<ListeningBackend>(std::move(inner), onsets_);
}

// The shared taps are reset before the new session is published, so its figures start from
// nothing. Called from onEvent without the lock held, as it takes the lock itself.
void WatchedSessions::begin() {
    reader_->restart();
    onsets_->restart();
    if (parts_.restartCanvas) parts_.restartCanvas();
    auto session = std::make_shared<Session>(parts_.say, parts_.offeredFile);
    // The result is dropped; the call is made for what it leaves in the meter, which end() turns
    // into the cpu line.
    session->cpu.cpuUsagePercent();
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
}

// Works on a copy of the session pointer, so the lock is not held while lines are printed or the
// report runs.
void WatchedSessions::onEvent(const ViewerSessionEvent& event) {
    const auto* phase = std::get_if<viewerevent::Phase>(&event);
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    // Another "requesting" phase inside a running session does not start a new one. The event that
    // opens the session is then handled below as its first event.
    if (!session && phase && phase->phase.value == ViewerSessionPhase::Case::requesting) {
        begin();
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (!session) {
        between_.onEvent(event);
        return;
    }
    // The order matters on Ended: the lines count the event and the report closes its open steps
    // before end() reads both.
    session->lines.onEvent(event);
    if (phase) session->phase = phase->phase;
    session->report.onEvent(event);
    if (std::holds_alternative<viewerevent::Ended>(event)) end(session->phase);
}

// Needs a running session, which onEvent ensures. Taking the pointer out first means that main
// thread calls arriving from now on find no session.
void WatchedSessions::end(ViewerSessionPhase phase) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(session_, nullptr);
    }
    // Read before the summary is put together, so that work does not lengthen the canvas time. A
    // first frame at 2 s and an end at 12 s give 10 seconds.
    const std::int64_t endNs = scene::nowNs();
    const CanvasCount canvas = parts_.canvas ? parts_.canvas() : CanvasCount{};
    const double canvasSeconds =
        canvas.firstAtNs ? static_cast<double>(endNs - *canvas.firstAtNs) / 1e9 : 0.0;
    const SessionRecord& record = session->lines.record();
    // Read once, so the number of onsets in the summary equals the number of "heard" lines in the
    // log.
    const std::vector<std::int64_t> heard = onsets_->onsets();
    auto say = [this](const std::string& line) { parts_.say("summary " + line); };
    say(timesText(record, session->requestedAtMs));
    say("video: " + reader_->summary());
    say(canvasText(canvas.frames, canvasSeconds));
    say(soundText(heard.size()));
    if (const auto path = pathText(record)) say(*path);
    say("cpu: " + cpuText(session->cpu) + " during the session");
    for (const std::string& line : session->report.summary()) say(line);
    say(sessionText(record.count("ended"), phase));
    // The log is replaced at each session's end, so it holds the latest session. A failure is
    // printed without the "summary " prefix.
    if (!writeMediaLog(parts_.mediaLog, *reader_, heard, session->lines.pathChanges()))
        parts_.say("media log: cannot write " + parts_.mediaLog.string());
}

void WatchedSessions::onFileProgress(const std::optional<FileTransferProgress>& progress) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    // The copied pointer keeps the report alive if the session ends meanwhile; progress outside a
    // session is dropped.
    if (session) session->report.onFileProgress(progress);
}

void WatchedSessions::onNotice(const std::optional<std::string>& notice) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (session) session->report.onNotice(notice);
}

}  // namespace kx::program

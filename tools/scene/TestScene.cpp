/*
 * Paints numbered pictures on an X display, reads the numbers back from decoded frames, and turns
 * the two sets of times into latency, frame rate, freeze and sound figures. The painter's thread
 * draws a number, waits for the X server, then stores the time in a map that the accessors read
 * under the same mutex. The figure functions keep no state: they take maps from number to
 * nanoseconds, or lists of onset times, and join them by number or by nearest earlier start. Their
 * results go to the line functions, which only format text. Times must come from the same
 * monotonic clock, or the differences mean nothing.
 */
#include "tools/scene/TestScene.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

// After every other header: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kx::scene {

std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before the multiplication, so the product is computed in 64 bits
    // whatever the width of time_t.
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::optional<std::uint32_t> readFrameNumber(const I420FrameBuffer& b) {
    // With 16 blocks of 64 pixels, a frame needs at least 1024×64 pixels; the check keeps the
    // reads below inside the luma plane.
    if (b.width() < frameNumberBits * frameNumberBlock || b.height() < frameNumberBlock)
        return std::nullopt;
    std::uint32_t number = 0;
    for (int bit = 0; bit < frameNumberBits; ++bit) {
        const int x = bit * frameNumberBlock + frameNumberBlock / 2, y = frameNumberBlock / 2;
        // The sample is taken at the block's centre, away from edges that scaling or compression
        // blurs, and rows are stepped by the stride, which may exceed the width. Bit 0 is the
        // leftmost block: for number 5 the samples at x = 32 and x = 160 are bright, giving 1 + 4.
        if (b.dataY()[y * b.strideY() + x] > 128) number |= 1u << bit;
    }
    return number;
}

float peakOf(const float* s, std::size_t n) {
    float peak = 0;
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(s[i]));
    return peak;
}

// Samples are interleaved by channel. The caller's phase is advanced once per frame, so the next
// buffer continues the wave where this one ended instead of jumping.
void fillSine(float* d, std::uint32_t frames, std::uint32_t channels, std::uint64_t& phase) {
    for (std::uint32_t i = 0; i < frames; ++i, ++phase) {
        const float v = 0.5f * std::sin(2 * 3.14159265f * 440 * static_cast<float>(phase) / 48000);
        for (std::uint32_t c = 0; c < channels; ++c) d[i * channels + c] = v;
    }
}

// The display is opened here rather than in the thread, so that failure can be returned to the
// caller; from then on run() owns the connection and closes it. Clearing done_ before the thread
// exists allows a new start after stop(). A second start() without stop() would assign to a
// joinable std::thread, which terminates the program.
bool ScenePainter::start() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    done_ = false;
    thread_ = std::thread([this, display] { run(display); });
    return true;
}

// May be called repeatedly or without a start, as the destructor does, because only a joinable
// thread is joined. The thread checks done_ once per picture, so this can wait for about one frame
// period. The painted times remain readable afterwards.
void ScenePainter::stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
}

std::int64_t ScenePainter::paintedAt(std::uint32_t n) const {
    std::lock_guard lock(mutex_);
    const auto it = painted_.find(n);
    return it == painted_.end() ? 0 : it->second;
}

// Returns a copy made under the lock, so the caller can iterate it while the painter goes on
// adding numbers.
std::map<std::uint32_t, std::int64_t> ScenePainter::painted() const {
    std::lock_guard lock(mutex_);
    return painted_;
}

std::uint32_t ScenePainter::lastNumber() const {
    std::lock_guard lock(mutex_);
    return number_;
}

void ScenePainter::run(void* opened) {
    Display* d = static_cast<Display*>(opened);
    const int screen = DefaultScreen(d);
    const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
    Window target = DefaultRootWindow(d);
    int bandHeight = height - frameNumberBlock;
    if (ownWindow_) {
        // Numbers and a thin band only, above every other window.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(d, screen);
        bandHeight = 16;
        target = XCreateWindow(d, DefaultRootWindow(d), 0, 0, frameNumberBits * frameNumberBlock,
                               frameNumberBlock + bandHeight, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(d, target);
        XSync(d, False);
    }
    GC gc = XCreateGC(d, target, 0, nullptr);
    // By default, drawing on a window is clipped by its children; this mode draws through them, so
    // numbers on the root window show even where other windows cover it.
    XSetSubwindowMode(d, gc, IncludeInferiors);
    auto next = std::chrono::steady_clock::now();
    for (std::uint32_t n = 1; !done_; ++n) {
        // Numbers keep to 16 bits and skip 0, so 65535 is followed by 1. Zero thus stays free to
        // mean "nothing painted yet" in lastNumber(), and an all-black row is never a painted
        // number. After a wrap, a reused number's time replaces the earlier one.
        n &= (1u << frameNumberBits) - 1;
        if (n == 0) n = 1;
        // The band's shade goes up and down in steps of one: a jump back to the darkest shade
        // would make the encoder see a new scene and send a key frame every 64 pictures.
        const std::uint32_t step = n % 128;
        // Steps 0 to 63 add 0 to 63 and steps 64 to 127 add 63 down to 0, so both turning points
        // repeat a shade rather than jump.
        XSetForeground(d, gc, 0x404040 + (step < 64 ? step : 127 - step));
        XFillRectangle(
            d, target, gc, 0, frameNumberBlock,
            static_cast<unsigned>(ownWindow_ ? frameNumberBits * frameNumberBlock : width),
            static_cast<unsigned>(bandHeight));
        for (int bit = 0; bit < frameNumberBits; ++bit) {
            XSetForeground(d, gc, (n >> bit) & 1 ? 0xffffff : 0x000000);
            XFillRectangle(d, target, gc, bit * frameNumberBlock, 0, frameNumberBlock,
                           frameNumberBlock);
        }
        // Xlib buffers requests; waiting until the server has processed them makes the time below
        // that of the finished drawing, not of the queued calls.
        XSync(d, False);
        {
            std::lock_guard lock(mutex_);
            painted_[n] = nowNs();
            number_ = n;
        }
        // The deadline advances by a fixed period from the previous deadline, not from the current
        // time, so drawing time does not add up and a late picture is followed by a shorter sleep.
        std::this_thread::sleep_until(next += std::chrono::microseconds(16667));
    }
    XFreeGC(d, gc);
    if (ownWindow_) XDestroyWindow(d, target);
    XCloseDisplay(d);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    return values[values.size() / 2];
}

std::optional<VideoFigures> videoFigures(const std::map<std::uint32_t, std::int64_t>& painted,
                                         const std::map<std::uint32_t, std::int64_t>& decoded,
                                         std::uint32_t first, std::uint32_t last) {
    VideoFigures figures;
    std::vector<double> latencies;
    std::vector<std::int64_t> decodedTimes;
    for (const auto& [number, at] : painted) {
        if (number < first || number > last) continue;
        ++figures.painted;
        const auto seen = decoded.find(number);
        // The number has already been counted as painted, so a lost picture lowers the delivered
        // share without touching the latencies.
        if (seen == decoded.end()) continue;
        latencies.push_back(static_cast<double>(seen->second - at) / 1e6);
        decodedTimes.push_back(seen->second);
    }
    if (latencies.empty()) return std::nullopt;
    figures.delivered = latencies.size();
    std::sort(latencies.begin(), latencies.end());
    figures.medianMs = latencies[latencies.size() / 2];
    // Integer division keeps the index below the size: 20 values give index 19, a single value
    // gives index 0.
    figures.p95Ms = latencies[latencies.size() * 95 / 100];
    // The times were collected in number order, which need not be decode order; the gaps below
    // need neighbours in time. Pauses before the first or after the last decoded picture are not
    // measured.
    std::sort(decodedTimes.begin(), decodedTimes.end());
    for (std::size_t i = 1; i < decodedTimes.size(); ++i) {
        const double gap = static_cast<double>(decodedTimes[i] - decodedTimes[i - 1]) / 1e6;
        figures.longestGapMs = std::max(figures.longestGapMs, gap);
        if (gap > freezeGapMs) ++figures.freezes;
    }
    // The bounds need not be painted numbers themselves: these find the first one not below
    // `first` and the position just past the last one not above `last`. With a single painted
    // number the span is zero and fps stays 0.
    const auto firstPainted = painted.lower_bound(first), lastPainted = painted.upper_bound(last);
    if (firstPainted != painted.end() && lastPainted != painted.begin()) {
        const double seconds =
            static_cast<double>(std::prev(lastPainted)->second - firstPainted->second) / 1e9;
        if (seconds > 0) figures.fps = static_cast<double>(figures.delivered) / seconds;
    }
    return figures;
}

std::string latencyLine(const VideoFigures& f) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "video capture-to-decoded 1080p60: median %.1f ms, p95 %.1f ms", f.medianMs,
                  f.p95Ms);
    return text;
}

std::string deliveredLine(const VideoFigures& f, double seconds, std::string_view window) {
    char text[200];
    // A positive span from the caller takes precedence over the rate videoFigures() worked out.
    const double fps = seconds > 0 ? static_cast<double>(f.delivered) / seconds : f.fps;
    // A string_view need not end in a null character, so its length is passed as the precision.
    std::snprintf(text, sizeof text, "video delivered: %.1f fps (%zu of %zu painted%.*s)", fps,
                  f.delivered, f.painted, static_cast<int>(window.size()), window.data());
    return text;
}

std::string renderedLine(std::uint64_t frames, int width, int height, std::size_t numbersRead) {
    return std::to_string(frames) + " frames rendered in the whole session at " +
           std::to_string(width) + "x" + std::to_string(height) + ", " +
           std::to_string(numbersRead) + " scene numbers read";
}

// Walks both lists once, so painted times must rise with the numbers and frames must be sorted by
// grab start. Take numbers painted at 10, 26.7 and 43.3 ms and grabs at 9.8 and 45 ms. The first
// grab is within 0.5 ms of number 1 and goes to it; the second is also late enough for number 3,
// so number 2 is left out and number 3 gets it.
std::map<std::uint32_t, CaptureStages> carriedNumbers(
    const std::map<std::uint32_t, std::int64_t>& painted,
    const std::vector<CaptureStages>& frames) {
    std::map<std::uint32_t, CaptureStages> carried;
    std::size_t frame = 0;
    for (auto it = painted.begin(); it != painted.end(); ++it) {
        const auto next = std::next(it);
        while (frame < frames.size() && frames[frame].grabStartedNs < it->second - carryMarginNs)
            ++frame;
        // Later numbers were painted later still, so no frame remains for them either.
        if (frame == frames.size()) break;
        if (next != painted.end() && frames[frame].grabStartedNs >= next->second - carryMarginNs)
            continue;  // no grab between this number and the next: it was never grabbed
        carried.emplace(it->first, frames[frame]);
    }
    return carried;
}

std::vector<std::string> stageLines(const std::map<std::uint32_t, std::int64_t>& painted,
                                    const std::map<std::uint32_t, CaptureStages>& captured,
                                    const std::map<std::uint32_t, std::int64_t>& decoded,
                                    std::uint32_t first, std::uint32_t last) {
    constexpr int count = 4;
    const char* names[count] = {"paint to grab", "grab", "conversion to I420",
                                "encoder wait, encode, network, decode"};
    std::vector<double> stages[count];
    for (std::uint32_t n = first; n <= last; ++n) {
        const auto p = painted.find(n);
        const auto c = captured.find(n);
        const auto d = decoded.find(n);
        // A number lacking one of its times is left out of every stage, so the four medians
        // describe the same pictures. The result therefore has either no lines or four.
        if (p == painted.end() || c == captured.end() || d == decoded.end()) continue;
        // Five points in time bound four stages: stage i runs from at[i] to at[i + 1], so this
        // order must match the names above.
        const std::int64_t at[] = {p->second, c->second.grabStartedNs, c->second.handedNs,
                                   c->second.pushedNs, d->second};
        for (int i = 0; i < count; ++i)
            stages[i].push_back(static_cast<double>(at[i + 1] - at[i]) / 1e6);
    }
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        if (stages[i].empty()) continue;
        std::sort(stages[i].begin(), stages[i].end());
        char text[160];
        std::snprintf(text, sizeof text, "video stage %s: median %.1f ms, p95 %.1f ms", names[i],
                      stages[i][stages[i].size() / 2], stages[i][stages[i].size() * 95 / 100]);
        lines.push_back(text);
    }
    return lines;
}

std::vector<double> onsetDelaysMs(const std::vector<std::int64_t>& toneStarts,
                                  const std::vector<std::int64_t>& heard, double maxMs) {
    std::vector<std::int64_t> starts = toneStarts;
    std::sort(starts.begin(), starts.end());
    std::vector<double> delays;
    for (const std::int64_t at : heard) {
        // Finds the first start strictly after the onset, so the one before it may equal the onset
        // and give a delay of 0. With starts at 1000 and 2000 ms, an onset at 2080 gives 80, one
        // at 900 has no start, and one at 3500 is 1500 late and dropped under a 1000 ms limit.
        const auto after = std::upper_bound(starts.begin(), starts.end(), at);
        if (after == starts.begin()) continue;
        const double delay = static_cast<double>(at - *std::prev(after)) / 1e6;
        if (delay <= maxMs) delays.push_back(delay);
    }
    return delays;
}

std::optional<ToneFigures> toneFigures(const std::vector<std::int64_t>& toneStarts,
                                       const std::vector<std::int64_t>& heard,
                                       std::optional<std::int64_t> end, double maxMs) {
    std::vector<std::int64_t> starts = toneStarts;
    std::sort(starts.begin(), starts.end());
    ToneFigures figures;
    figures.delaysMs = onsetDelaysMs(starts, heard, maxMs);
    if (figures.delaysMs.empty()) return std::nullopt;
    // The bursts the heard onsets belong to.
    std::set<std::int64_t> heardStarts;
    // Repeats the matching of onsetDelaysMs() to learn which burst was heard. Two onsets of one
    // burst give two delays but one entry in the set. Since some delay passed the same limit, the
    // set has a first element below.
    for (const std::int64_t at : heard) {
        const auto after = std::upper_bound(starts.begin(), starts.end(), at);
        if (after == starts.begin()) continue;
        const std::int64_t start = *std::prev(after);
        if (static_cast<double>(at - start) / 1e6 <= maxMs) heardStarts.insert(start);
    }
    const std::int64_t first = *heardStarts.begin();
    for (const std::int64_t start : starts) {
        // With bursts at 1, 2, 3, 4 and 5 s, onsets at 3.1 and 4.1 s and the end at 4.5 s, two are
        // before, two are counted and heard, and one is after. A burst starting exactly at the end
        // still counts.
        if (start < first) {
            ++figures.before;
        } else if (end && start > *end) {
            ++figures.after;
        } else {
            ++figures.counted;
            if (heardStarts.contains(start)) ++figures.heard;
        }
    }
    return figures;
}

std::string audioLine(const ToneFigures& f) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "audio onset host to viewer: median %.1f ms (%zu tone bursts heard of %zu "
                  "played from the first heard one to the last picture; %zu played before the "
                  "sound was up and %zu after the end left out)",
                  median(f.delaysMs), f.heard, f.counted, f.before, f.after);
    return text;
}

}  // namespace kx::scene

// kx-test-scene: the changing test scene of a real session run, and its figures.
//
//   kx-test-scene paint --log FILE [--own-window]
//       paints frame numbers at 60 Hz on the X display (the whole root window, or with
//       --own-window a small window in the top-left corner of a real desktop) and plays a
//       440 Hz tone for 300 ms of every second into the default PulseAudio sink, until SIGINT
//       or SIGTERM; then writes when each number was painted and each tone burst began.
//   kx-test-scene figures --scene FILE --viewer FILE [--host FILE]
//       matches those times with the viewer's media log (decoded numbers, heard onsets) and
//       prints capture-to-decoded latency, delivered frames, freezes and the sound's onset;
//       exits 1 when a figure cannot be made. With --host, the host's frame times (its
//       --media-log: "frame GRAB HANDED PUSHED" lines) give a line per stage of the pictures'
//       way, as the media run prints them. With --drop NS (and --undrop NS), monotonic times of
//       a fault on the direct path: how long the pictures stopped after it and on which path
//       they came back, and how long after the fault ended the session was direct again.
//   kx-test-scene now
//       prints the monotonic clock in nanoseconds (the times of the logs).

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "tools/scene/TestScene.hpp"

namespace kx::scene {
namespace {

constexpr std::int64_t burstPeriodNs = 1'000'000'000, burstLengthNs = 300'000'000;

int usage() {
    std::cerr << "usage: kx-test-scene paint --log FILE [--own-window]\n"
                 "       kx-test-scene figures --scene FILE --viewer FILE [--host FILE]\n"
                 "                             [--drop NS [--undrop NS]]\n"
                 "       kx-test-scene now\n";
    return 2;
}

int paint(const std::string& logPath, bool ownWindow) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    ScenePainter painter(ownWindow);
    if (!painter.start()) {
        std::cerr << "kx-test-scene: cannot open the X display\n";
        return 1;
    }
    // Bursts on a fixed grid from the start; each burst's first filled buffer is its start.
    const std::int64_t origin = nowNs();
    std::array<std::int64_t, 4096> starts{};
    std::atomic<std::size_t> startCount{0};
    bool sounding = false;
    std::uint64_t phase = 0;
    PulseAudioClient client;
    auto tone = client.openPlayback("", 2, [&](float* d, std::uint32_t n, std::uint32_t ch) {
        const std::int64_t now = nowNs();
        const bool on = (now - origin) % burstPeriodNs < burstLengthNs;
        if (on && !sounding) {
            const std::size_t slot = startCount.load();
            if (slot < starts.size()) {
                starts[slot] = now;
                startCount.store(slot + 1);
            }
        }
        sounding = on;
        if (on) fillSine(d, n, ch, phase);
    });
    if (!tone) std::cerr << "kx-test-scene: no sound server; painting only\n";
    std::cout << "kx-test-scene: painting" << (tone ? " and playing the tone" : "") << std::endl;

    int signal = 0;
    sigwait(&stop, &signal);
    tone.reset();
    painter.stop();
    std::ofstream out(logPath, std::ios::trunc);
    for (const auto& [number, at] : painter.painted())
        out << "painted " << number << " " << at << "\n";
    for (std::size_t i = 0; i < startCount.load(); ++i) out << "tone " << starts[i] << "\n";
    if (!out.flush()) {
        std::cerr << "kx-test-scene: cannot write " << logPath << "\n";
        return 1;
    }
    return 0;
}

struct MediaLog {
    std::map<std::uint32_t, std::int64_t> numbers;            // painted or decoded
    std::vector<std::int64_t> sound;                          // tone starts or heard onsets
    std::vector<std::pair<std::string, std::int64_t>> paths;  // the viewer's path changes
    std::string size;                                         // the viewer's picture, "WxH"
};

MediaLog readLog(const std::string& path, const std::string& numberWord,
                 const std::string& soundWord) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    MediaLog log;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == numberWord) {
            std::uint32_t number = 0;
            std::int64_t at = 0;
            if (words >> number >> at) log.numbers.emplace(number, at);
        } else if (word == "size") {
            int width = 0, height = 0;
            if (words >> width >> height)
                log.size = std::to_string(width) + "x" + std::to_string(height);
        } else if (word == "path") {
            std::string kind;
            std::int64_t at = 0;
            if (words >> kind >> at) log.paths.emplace_back(kind, at);
        } else if (word == soundWord) {
            std::int64_t at = 0;
            if (words >> at) log.sound.push_back(at);
        }
    }
    return log;
}

// The host's frames in the order of their grabs; a frame repeated on a still screen (the same
// grab) counts once.
std::vector<CaptureStages> readHostFrames(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<CaptureStages> frames;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string word;
        CaptureStages frame;
        if (words >> word && word == "frame" &&
            words >> frame.grabStartedNs >> frame.handedNs >> frame.pushedNs)
            frames.push_back(frame);
    }
    std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) {
        return a.grabStartedNs < b.grabStartedNs;
    });
    frames.erase(std::unique(frames.begin(), frames.end(),
                             [](const auto& a, const auto& b) {
                                 return a.grabStartedNs == b.grabStartedNs;
                             }),
                 frames.end());
    return frames;
}

// The pictures' interruption after a fault at dropAt: the longest pause between decoded
// pictures that spans or follows it, and the path the session was on when they came back.
int faultFigures(const MediaLog& viewer, std::int64_t dropAt,
                 std::optional<std::int64_t> undropAt) {
    std::vector<std::int64_t> times;
    for (const auto& [number, at] : viewer.numbers) times.push_back(at);
    std::sort(times.begin(), times.end());
    std::int64_t resumedAt = 0, longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i] <= dropAt || (undropAt && times[i - 1] > *undropAt)) continue;
        const std::int64_t gap = times[i] - std::max(times[i - 1], dropAt);
        if (gap > longest) {
            longest = gap;
            resumedAt = times[i];
        }
    }
    std::string pathThen = "?";
    for (const auto& [kind, at] : viewer.paths)
        if (at <= resumedAt) pathThen = kind;
    char text[200];
    int missing = 0;
    if (resumedAt > 0 && undropAt && resumedAt > *undropAt) {
        std::snprintf(text, sizeof text,
                      "drop: pictures again only after the fault ended, %.0f ms after it began",
                      static_cast<double>(resumedAt - dropAt) / 1e6);
        ++missing;
    } else if (resumedAt > 0 && longest > static_cast<std::int64_t>(freezeGapMs * 1e6)) {
        std::snprintf(text, sizeof text, "drop: pictures again %.0f ms after the fault (path %s)",
                      static_cast<double>(resumedAt - dropAt) / 1e6, pathThen.c_str());
    } else if (resumedAt > 0) {
        std::snprintf(text, sizeof text, "drop: no pause above %.0f ms (path %s)", freezeGapMs,
                      pathThen.c_str());
    } else {
        std::snprintf(text, sizeof text, "drop: no picture after the fault");
        ++missing;
    }
    std::cout << text << "\n";
    if (undropAt) {
        std::optional<std::int64_t> direct;
        for (const auto& [kind, at] : viewer.paths)
            if (at >= *undropAt && kind != "relay" && !direct) direct = at;
        std::string before = "?";
        for (const auto& [kind, at] : viewer.paths)
            if (at < *undropAt) before = kind;
        if (!direct && before != "relay" && before != "?") {
            std::snprintf(text, sizeof text, "undrop: the session stayed on its %s path",
                          before.c_str());
        } else if (direct) {
            std::snprintf(text, sizeof text, "undrop: direct again %.0f ms after the fault ended",
                          static_cast<double>(*direct - *undropAt) / 1e6);
        } else {
            std::snprintf(text, sizeof text, "undrop: not direct again");
            ++missing;
        }
        std::cout << text << "\n";
    }
    return missing;
}

int figures(const std::string& scenePath, const std::string& viewerPath,
            const std::optional<std::string>& hostPath, std::optional<std::int64_t> dropAt,
            std::optional<std::int64_t> undropAt) {
    const MediaLog scene = readLog(scenePath, "painted", "tone");
    const MediaLog viewer = readLog(viewerPath, "decoded", "heard");
    int missing = 0;
    // The window: from a second after the first decoded number was painted (the encoder
    // settles) to the last decoded number.
    std::optional<VideoFigures> video;
    double seconds = 0;
    bool settled = false;
    std::uint32_t first = 0, last = 0;
    if (!viewer.numbers.empty()) {
        std::uint32_t firstDecoded = viewer.numbers.begin()->first;
        std::int64_t firstAt = INT64_MAX;
        for (const auto& [number, at] : viewer.numbers)
            if (scene.numbers.contains(number) && scene.numbers.at(number) < firstAt) {
                firstAt = scene.numbers.at(number);
                firstDecoded = number;
            }
        first = last = firstDecoded;
        std::int64_t firstWindowAt = INT64_MAX;
        for (const auto& [number, at] : scene.numbers)
            if (at >= firstAt + 1'000'000'000 && at < firstWindowAt) {
                firstWindowAt = at;
                first = number;
            }
        for (const auto& [number, at] : viewer.numbers)
            if (scene.numbers.contains(number)) last = std::max(last, number);
        settled = first <= last;
        if (!settled) first = firstDecoded;  // a session shorter than the settling second
        video = videoFigures(scene.numbers, viewer.numbers, first, last);
        if (scene.numbers.contains(first) && scene.numbers.contains(last))
            seconds = static_cast<double>(scene.numbers.at(last) - scene.numbers.at(first)) / 1e9;
    }
    if (video && video->delivered >= 2) {
        std::cout << latencyLine(*video) << "\n"
                  << deliveredLine(*video, seconds,
                                   settled ? settledWindow : " from the first decoded one")
                  << "\n";
        if (!viewer.size.empty() && viewer.size != "1920x1080")
            std::cout << "video size: " << viewer.size << " (the figures above are at that size)\n";
        char text[160];
        std::snprintf(text, sizeof text,
                      "video freezes: %d (gaps above %.0f ms), longest gap %.0f ms", video->freezes,
                      freezeGapMs, video->longestGapMs);
        std::cout << text << "\n";
        if (hostPath) {
            const auto lines =
                stageLines(scene.numbers, carriedNumbers(scene.numbers, readHostFrames(*hostPath)),
                           viewer.numbers, first, last);
            for (const auto& line : lines) std::cout << line << "\n";
            if (lines.empty()) {
                std::cout << "video stages: no decoded number matches a host frame\n";
                ++missing;
            }
        }
    } else {
        std::cout << "video: no painted frame was decoded\n";
        missing += 3;
    }
    // No burst that began after the session's last picture can be heard.
    std::optional<std::int64_t> lastPicture;
    for (const auto& [number, at] : viewer.numbers)
        lastPicture = std::max(lastPicture.value_or(at), at);
    if (const auto tones = toneFigures(scene.sound, viewer.sound, lastPicture)) {
        std::cout << audioLine(*tones) << "\n";
    } else {
        std::cout << "audio: no tone burst was heard\n";
        ++missing;
    }
    if (dropAt) missing += faultFigures(viewer, *dropAt, undropAt);
    std::cout << std::flush;
    return missing == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kx::scene

int main(int argc, char** argv) {
    if (argc < 2) return kx::scene::usage();
    const std::string mode = argv[1];
    std::map<std::string, std::string> values;
    bool ownWindow = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--own-window") {
            ownWindow = true;
        } else if (i + 1 < argc) {
            values[arg] = argv[++i];
        } else {
            return kx::scene::usage();
        }
    }
    try {
        if (mode == "paint" && values.contains("--log") && values.size() == 1)
            return kx::scene::paint(values["--log"], ownWindow);
        auto time = [&](const char* name) -> std::optional<std::int64_t> {
            if (!values.contains(name)) return std::nullopt;
            return std::stoll(values[name]);
        };
        const std::size_t faults = values.contains("--drop") + values.contains("--undrop");
        const std::size_t host = values.contains("--host");
        if (mode == "figures" && values.contains("--scene") && values.contains("--viewer") &&
            values.size() == 2 + host + faults && (values.contains("--drop") || !faults))
            return kx::scene::figures(
                values["--scene"], values["--viewer"],
                host ? std::optional<std::string>(values["--host"]) : std::nullopt, time("--drop"),
                time("--undrop"));
        if (mode == "now" && values.empty()) {
            std::cout << kx::scene::nowNs() << "\n";
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "kx-test-scene: " << e.what() << "\n";
        return 1;
    }
    return kx::scene::usage();
}

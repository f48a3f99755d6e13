#pragma once
// The changing test scene of the media runs and what measures it: frame numbers painted into
// the X screen as 16 black or white 64×64 blocks along its top edge (a moving band below them
// changes the rest of the picture), read back from decoded I420 frames; a 440 Hz tone and the
// loudness check that notices its onset; and the figures made from painted and decoded times
// (monotonic nanoseconds, comparable across the processes of one machine).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "KXMedia/VideoFrames.hpp"

namespace kx::scene {

inline constexpr int frameNumberBits = 16;
inline constexpr int frameNumberBlock = 64;

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t nowNs();

// The frame number in the top-left blocks; none when the frame is too small to hold them.
std::optional<std::uint32_t> readFrameNumber(const I420FrameBuffer& buffer);

// The largest absolute sample.
float peakOf(const float* samples, std::size_t count);

// A 440 Hz sine at half scale, 48 kHz, the same value on every channel; phase counts frames.
void fillSine(float* destination, std::uint32_t frames, std::uint32_t channels,
              std::uint64_t& phase);

// Paints frame numbers at 60 Hz from a thread of its own, on the root window of the X display
// (DISPLAY) or, with ownWindow, on a small override-redirect window in the top-left corner that
// leaves the rest of a real desktop alone. Remembers when each number was painted.
class ScenePainter {
  public:
    explicit ScenePainter(bool ownWindow = false) : ownWindow_(ownWindow) {}
    ~ScenePainter() { stop(); }
    ScenePainter(const ScenePainter&) = delete;
    ScenePainter& operator=(const ScenePainter&) = delete;

    // False when the display cannot be opened.
    bool start();
    void stop();
    // When the number was painted; 0 when it was not.
    std::int64_t paintedAt(std::uint32_t number) const;
    std::map<std::uint32_t, std::int64_t> painted() const;
    std::uint32_t lastNumber() const;

  private:
    void run(void* display);

    bool ownWindow_;
    std::atomic<bool> done_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::int64_t> painted_;
    std::uint32_t number_ = 0;
};

// Capture-to-decoded figures of one window of painted numbers.
struct VideoFigures {
    std::size_t delivered = 0;  // numbers decoded within the window
    std::size_t painted = 0;    // numbers painted within the window
    double medianMs = 0;
    double p95Ms = 0;
    double fps = 0;   // delivered numbers per second of the window
    int freezes = 0;  // gaps of more than freezeGapMs between newly decoded numbers
    double longestGapMs = 0;
};
inline constexpr double freezeGapMs = 200;

// decoded: number → when it was first decoded. Only numbers painted in [first, last] count;
// none when no painted number of the window was decoded.
std::optional<VideoFigures> videoFigures(const std::map<std::uint32_t, std::int64_t>& painted,
                                         const std::map<std::uint32_t, std::int64_t>& decoded,
                                         std::uint32_t first, std::uint32_t last);

// "median 12.3 ms, p95 20.1 ms" and friends, one line each. `window` names which painted
// frames count when that is not the whole run (put after "painted").
std::string latencyLine(const VideoFigures& figures);
std::string deliveredLine(const VideoFigures& figures, double seconds,
                          std::string_view window = {});
// The window of the session's figures: from a second after the first decoded frame.
inline constexpr std::string_view settledWindow =
    " from 1 s after the first decoded one, the encoder's settling second left out";

// The viewer's count of rendered frames, which covers the whole session (the figures' window
// leaves out the settling second).
std::string renderedLine(std::uint64_t frames, int width, int height, std::size_t numbersRead);

// When the capture of a picture began its grab, handed the picture on, and had pushed it into
// the engine (after the BGRA to I420 conversion); monotonic nanoseconds.
struct CaptureStages {
    std::int64_t grabStartedNs = 0, handedNs = 0, pushedNs = 0;
};

// The host's frames, in the order they were grabbed, matched to the painted numbers they
// carried, for a host that cannot read the numbers: a number is carried by the first frame
// whose grab began after it was painted, less carryMarginNs (a picture's drawing is in the
// server a little before its painter's sync returns, and a grab woken by that drawing may
// start first), unless the next number was painted before that grab too.
inline constexpr std::int64_t carryMarginNs = 500'000;
std::map<std::uint32_t, CaptureStages> carriedNumbers(
    const std::map<std::uint32_t, std::int64_t>& painted, const std::vector<CaptureStages>& frames);

// One line per stage of a picture's way, median and p95 over the numbers of [first, last]
// that were captured and decoded: paint to grab (the wait for the change to be seen and the
// capture's pacing), the grab, the conversion, and the rest (the wait for the encoder,
// encoding, packetising, the network, decoding) up to the viewer's decoded picture. Empty
// when no number has all its times.
std::vector<std::string> stageLines(const std::map<std::uint32_t, std::int64_t>& painted,
                                    const std::map<std::uint32_t, CaptureStages>& captured,
                                    const std::map<std::uint32_t, std::int64_t>& decoded,
                                    std::uint32_t first, std::uint32_t last);

// The onset delays of heard tone bursts: each heard time against the latest tone start before
// it (within maxMs); empty when none match.
std::vector<double> onsetDelaysMs(const std::vector<std::int64_t>& toneStarts,
                                  const std::vector<std::int64_t>& heard, double maxMs = 1000);

// The tone bursts that count for the audio figure: those that began from the first heard one
// (before it the sound path was not up yet) to `end` (the session's last picture; after it no
// burst can reach the viewer).
struct ToneFigures {
    std::vector<double> delaysMs;  // of every heard onset
    std::size_t heard = 0;         // counted bursts that were heard
    std::size_t counted = 0;
    std::size_t before = 0;  // played before the first heard one
    std::size_t after = 0;   // played after `end`
};
// None when no burst was heard. Without `end`, no burst counts as after it.
std::optional<ToneFigures> toneFigures(const std::vector<std::int64_t>& toneStarts,
                                       const std::vector<std::int64_t>& heard,
                                       std::optional<std::int64_t> end, double maxMs = 1000);
std::string audioLine(const ToneFigures& figures);

double median(std::vector<double> values);

}  // namespace kx::scene

// The remote microphone measured end to end (tools/mic-run starts it beside a private PipeWire
// desktop): our service, the host's ring writer and a recorder through the pulse server, as a
// meeting program would record. Prints one line per figure and exits 1 when one is missing:
//   latency quantum <N> (fill <2N>): median <ms> ms, p95 <ms> ms   (write to recorded sample)
//   dropouts: <n> per 10 s
//   killed writer: recording went on: yes|no
//   killed writer: new writer heard after <ms> ms
// Nothing is asserted beyond the figures being there. KX_MIC_RUN_SHORT=1: fewer bursts and a
// shorter dropout window.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "KXMedia/Linux/RingAudioOutputBackend.hpp"
#include "KXMedia/SoundDevices.hpp"
#include "driver/KXAudioDriver/tests/ChildProcesses.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string remoteMic(kx::sound::remoteMicDeviceUID);
const std::string internalOut(kx::sound::internalOutputDeviceUID);
constexpr double rate = 48000.0;

double secondsNow() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

using kx::test::within;

pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {},
            bool quiet = false) {
    const int null = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const pid_t pid = kx::test::spawnProcess(std::move(args), extraEnv, null);
    if (null >= 0) close(null);
    return pid;
}

void stop(pid_t pid, int signal = SIGTERM) {
    kx::test::stopProcess(pid, signal);
}

// The recorder: for each 10 ms buffer its arrival time and level, and the time of the first
// loud frame after `armed`.
class Recorder {
  public:
    Recorder() {
        stream_ = kx::PulseAudioClient().openRecord(
            remoteMic, 2, [this](const float* s, std::uint32_t frames) { onBuffer(s, frames); });
    }
    bool running() const { return stream_ != nullptr; }
    void arm() {
        std::lock_guard guard(lock_);
        onset_.reset();
        armed_ = true;
    }
    std::optional<double> onset() {
        std::lock_guard guard(lock_);
        return onset_;
    }
    std::size_t buffers() {
        std::lock_guard guard(lock_);
        return levels_.size();
    }
    std::vector<double> levelsSince(std::size_t first) {
        std::lock_guard guard(lock_);
        return {levels_.begin() + static_cast<std::ptrdiff_t>(std::min(first, levels_.size())),
                levels_.end()};
    }

  private:
    void onBuffer(const float* s, std::uint32_t frames) {
        const double now = secondsNow();
        double sum = 0;
        std::optional<std::uint32_t> loud;
        for (std::uint32_t i = 0; i < frames; ++i) {
            sum += double{s[2 * i]} * s[2 * i];
            if (!loud && std::fabs(s[2 * i]) > 0.1f) loud = i;
        }
        std::lock_guard guard(lock_);
        levels_.push_back(frames ? std::sqrt(sum / frames) : 0);
        // The buffer arrives after its last frame: the loud frame was recorded that much earlier.
        if (armed_ && loud) {
            onset_ = now - (frames - *loud) / rate;
            armed_ = false;
        }
    }

    std::mutex lock_;
    std::vector<double> levels_;
    bool armed_ = false;
    std::optional<double> onset_;
    // Last, so that it goes first: its callbacks write the fields above until it is closed.
    std::unique_ptr<kx::SystemSoundStream> stream_;
};

// A writer whose tone the run switches on and off; it notes when the first loud frame went
// into the ring.
struct ToneSource {
    std::atomic<bool> on{false};
    std::atomic<double> startedAt{0};
    double phase = 0;
    bool wasOn = false;
    void render(float* out, std::uint32_t frames, std::uint32_t channels) {
        const bool loud = on.load();
        if (loud && !wasOn) {
            phase = std::numbers::pi / 2;  // starts at its peak: the onset is its first frame
            startedAt = secondsNow();
        }
        wasOn = loud;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float v = loud ? static_cast<float>(0.5 * std::sin(phase)) : 0.0f;
            phase += 2 * std::numbers::pi * 1000.0 / rate;
            for (std::uint32_t c = 0; c < channels; ++c) out[i * channels + c] = v;
        }
    }
};

std::unique_ptr<kx::AudioPlaybackStream> openWriter(kx::RingAudioOutputBackend& backend,
                                                    ToneSource& tone) {
    std::unique_ptr<kx::AudioPlaybackStream> stream;
    within(3s, [&] {
        stream = backend.openPlayback(
            internalOut,
            [&tone](float* o, std::uint32_t f, std::uint32_t c) { tone.render(o, f, c); });
        return stream != nullptr;
    });
    return stream;
}

void forceQuantum(int frames) {
    const std::string command =
        "pw-metadata -n settings 0 clock.force-quantum " + std::to_string(frames) + " >/dev/null";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "mic-run: %s failed\n", command.c_str());
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

}  // namespace

int main() {
    const bool shortRun = std::getenv("KX_MIC_RUN_SHORT") != nullptr;
    const char* conf = std::getenv("KX_AUDIO_SERVICE_CONF");
    const char* modules = std::getenv("KX_AUDIO_MODULE_DIR");
    if (!std::getenv("KX_PIPEWIRE_TESTS") || !conf || !modules) {
        std::puts("mic-run: no private PipeWire desktop");
        return 1;
    }
    const pid_t service =
        spawn({"pipewire", "-c", conf}, {std::string("PIPEWIRE_MODULE_DIR=") + modules});
    kx::RingAudioOutputBackend backend;
    if (!within(10s, [&] { return backend.driverStatus() == kx::AudioDriverStatus::installed; })) {
        std::puts("mic-run: the service did not come up");
        stop(service);
        return 1;
    }
    int figures = 0;
    {
        Recorder recorder;
        ToneSource tone;
        auto writer = openWriter(backend, tone);
        if (!recorder.running() || !writer) {
            std::puts("mic-run: no recorder or no writer");
            stop(service);
            return 1;
        }
        const int bursts = shortRun ? 8 : 30;
        for (const int quantum : {128, 256, 1024}) {
            forceQuantum(quantum);
            std::this_thread::sleep_for(300ms);
            std::vector<double> latencies;
            for (int i = 0; i < bursts; ++i) {
                recorder.arm();
                tone.on = true;
                const bool heard = within(1s, [&] { return recorder.onset().has_value(); });
                std::this_thread::sleep_for(30ms);
                tone.on = false;
                if (heard) latencies.push_back((*recorder.onset() - tone.startedAt.load()) * 1000);
                std::this_thread::sleep_for(70ms);
            }
            if (latencies.empty()) continue;
            std::printf("latency quantum %d (fill %d): median %.1f ms, p95 %.1f ms\n", quantum,
                        2 * quantum, percentile(latencies, 0.5), percentile(latencies, 0.95));
            ++figures;
        }
        forceQuantum(0);

        // A steady tone: a 10 ms buffer far below its level after the onset is a dropout.
        tone.on = true;
        std::this_thread::sleep_for(300ms);
        const auto first = recorder.buffers();
        const auto window = shortRun ? 3s : 10s;
        std::this_thread::sleep_for(window);
        tone.on = false;
        const auto levels = recorder.levelsSince(first);
        int dropouts = 0;
        for (std::size_t i = 0; i < levels.size(); ++i)
            if (levels[i] < 0.5 * 0.5 / std::numbers::sqrt2) ++dropouts;
        if (!levels.empty()) {
            std::printf("dropouts: %.1f per 10 s\n",
                        dropouts * 10.0 / std::chrono::duration<double>(window).count());
            ++figures;
        }
    }

    // A writer in a process of its own, killed: does the recording go on, and when is a new
    // writer heard?
    {
        Recorder recorder;
        const char* toneWriter = KX_RING_TONE_WRITER;
        const pid_t child = spawn({toneWriter, "440", "0.5"}, {}, true);
        const bool heard = within(5s, [&] {
            const auto levels =
                recorder.levelsSince(recorder.buffers() >= 5 ? recorder.buffers() - 5 : 0);
            return !levels.empty() && levels.back() > 0.2;
        });
        stop(child, SIGKILL);
        const auto before = recorder.buffers();
        std::this_thread::sleep_for(500ms);
        const bool wentOn = heard && recorder.buffers() > before + 20;
        std::printf("killed writer: recording went on: %s\n", wentOn ? "yes" : "no");
        ++figures;
        ToneSource tone;
        recorder.arm();
        tone.on = true;
        const double opened = secondsNow();
        auto writer = openWriter(backend, tone);
        if (writer && within(5s, [&] { return recorder.onset().has_value(); })) {
            std::printf("killed writer: new writer heard after %.1f ms\n",
                        (*recorder.onset() - opened) * 1000);
            ++figures;
        }
    }
    stop(service);
    if (figures != 6) {
        std::printf("mic-run: %d of 6 figures\n", figures);
        return 1;
    }
    return 0;
}

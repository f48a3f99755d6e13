// Screen capture on X11 at 1920×1080: the cost of one grab (XShm into a shared image handed on
// without a copy, with and without the cursor) after a change of the whole screen, of a typed
// word and of a window (only the changed rows are fetched), and the frame rate the capturer
// reaches with a screen that changes all the time, and how far its grabs lag a screen drawn at
// the frame rate. Needs an X server: run it under
// KXMedia/Linux/tests/with-xvfb.sh.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "KXMedia/HostScreenCapturer.hpp"
#include "KXMedia/Linux/X11ScreenCaptureBackend.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"

// After every other header: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>

namespace {

bool haveDisplay(benchmark::State& state) {
    if (std::getenv("DISPLAY")) return true;
    state.SkipWithError("no X display (run under KXMedia/Linux/tests/with-xvfb.sh)");
    return false;
}

// Paints a moving band on the root window until stopped, so that every frame is new.
class ChangingScreen {
  public:
    ChangingScreen()
        : thread_([this] {
              Display* d = XOpenDisplay(nullptr);
              if (!d) return;
              const Window root = DefaultRootWindow(d);
              GC gc = XCreateGC(d, root, 0, nullptr);
              XSetSubwindowMode(d, gc, IncludeInferiors);
              for (unsigned long i = 0; !done_; ++i) {
                  XSetForeground(d, gc, (i * 0x10305) & 0xffffff);
                  XFillRectangle(d, root, gc, static_cast<int>((i * 16) % 1920), 0, 16, 1080);
                  XSync(d, False);
                  std::this_thread::sleep_for(std::chrono::milliseconds(4));
              }
              XFreeGC(d, gc);
              XCloseDisplay(d);
          }) {}
    ~ChangingScreen() {
        done_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Fills a rectangle of the root window and waits until the server has drawn it.
class RootPainter {
  public:
    RootPainter() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
        XSetSubwindowMode(display_, gc_, IncludeInferiors);
    }
    ~RootPainter() {
        if (!display_) return;
        XFreeGC(display_, gc_);
        XCloseDisplay(display_);
    }
    void fill(int x, int y, int width, int height) {
        XSetForeground(display_, gc_, (++shade_ * 0x10305) & 0xffffff);
        XFillRectangle(display_, DefaultRootWindow(display_), gc_, x, y,
                       static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display_, False);
    }

  private:
    Display* display_;
    GC gc_{};
    unsigned long shade_ = 0;
};

// One grab after a change of the given rectangle (drawn outside the timing): only the rows
// the change covers are fetched.
void grabAfterChange(benchmark::State& state, bool cursor, int width, int height) {
    if (!haveDisplay(state)) return;
    kx::X11ScreenCaptureBackend backend;
    RootPainter painter;
    const auto monitor = backend.monitors().at(0);
    auto stream = backend.openScreen(monitor, cursor);
    for (auto _ : state) {
        state.PauseTiming();
        painter.fill(200, 300, width, height);
        state.ResumeTiming();
        auto frame = stream->grab();
        benchmark::DoNotOptimize(frame);
    }
    state.counters["width"] = static_cast<double>(monitor.width);
    state.counters["height"] = static_cast<double>(monitor.height);
}

void BM_Grab1080p(benchmark::State& state) {
    grabAfterChange(state, false, 1920, 1080);
}
void BM_Grab1080pWithCursor(benchmark::State& state) {
    grabAfterChange(state, true, 1920, 1080);
}
// A typed word: 300 × 40 pixels changed.
void BM_Grab1080pSmallChange(benchmark::State& state) {
    grabAfterChange(state, false, 300, 40);
}
// A window of 800 × 600 moved or redrawn.
void BM_Grab1080pWindowChange(benchmark::State& state) {
    grabAfterChange(state, false, 800, 600);
}

// The capturer at maxFps 60 for 2 s of a screen that changes every 4 ms.
void BM_CapturerFpsChangingScreen(benchmark::State& state) {
    if (!haveDisplay(state)) return;
    ChangingScreen screen;
    kx::SerialExecutor video("com.vantorix.capture.video");
    kx::TimerService timers;
    auto capturer = kx::HostScreenCapturer::create(
        {std::make_shared<kx::X11ScreenCaptureBackend>(), nullptr, &video, &timers,
         kx::HostScreenCapturer::steadyNowUs, kx::HostScreenCapturer::sleepUntilSteadyUs});
    double fps = 0;
    for (auto _ : state) {
        std::atomic<std::int64_t> frames{0};
        capturer->start(
            kx::CapturePreferences::make(std::nullopt, 60, std::nullopt, true, false),
            [&](const kx::CapturedVideoFrame&) { ++frames; }, nullptr, nullptr);
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto delivered = frames.load();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        capturer->stop();
        fps = static_cast<double>(delivered) / seconds;
    }
    state.counters["fps"] = fps;
    state.counters["measuredFps"] = capturer->currentMeasuredFps();
}

// The capturer at maxFps 60 for 3 s of a screen drawn at 60 Hz (a word-sized change each
// time, on a fixed schedule, the way an animation or a video is drawn): how long each grab
// came after the latest drawing before it (median and p95), and the frames per second.
void BM_CapturerLagBehindA60HzScreen(benchmark::State& state) {
    if (!haveDisplay(state)) return;
    kx::SerialExecutor video("com.vantorix.capture.video");
    kx::TimerService timers;
    auto capturer = kx::HostScreenCapturer::create(
        {std::make_shared<kx::X11ScreenCaptureBackend>(), nullptr, &video, &timers,
         kx::HostScreenCapturer::steadyNowUs, kx::HostScreenCapturer::sleepUntilSteadyUs});
    std::vector<double> lagsMs;
    double fps = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::vector<std::int64_t> painted, grabbed;
        std::atomic<bool> done{false};
        capturer->start(
            kx::CapturePreferences::make(std::nullopt, 60, std::nullopt, false, false),
            [&](const kx::CapturedVideoFrame& f) {
                std::lock_guard lock(mutex);
                grabbed.push_back(f.grabStartedUs);
            },
            nullptr, nullptr);
        std::thread painter([&] {
            RootPainter root;
            auto next = std::chrono::steady_clock::now();
            while (!done) {
                root.fill(200, 300, 300, 40);
                {
                    std::lock_guard lock(mutex);
                    painted.push_back(kx::HostScreenCapturer::steadyNowUs());
                }
                std::this_thread::sleep_until(next += std::chrono::microseconds(16'667));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        done = true;
        painter.join();
        capturer->stop();
        std::lock_guard lock(mutex);
        std::size_t p = 0, frames = 0;
        for (const auto at : grabbed) {
            while (p + 1 < painted.size() && painted[p + 1] <= at) ++p;
            if (painted.empty() || painted[p] > at || at < painted.front() + 1'000'000) continue;
            lagsMs.push_back(static_cast<double>(at - painted[p]) / 1000);  // after 1 s settling
            ++frames;
        }
        fps = static_cast<double>(frames) / 2;
    }
    std::sort(lagsMs.begin(), lagsMs.end());
    if (!lagsMs.empty()) {
        state.counters["lagMedianMs"] = lagsMs[lagsMs.size() / 2];
        state.counters["lagP95Ms"] = lagsMs[lagsMs.size() * 95 / 100];
    }
    state.counters["fps"] = fps;
}

}  // namespace

BENCHMARK(BM_Grab1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grab1080pWithCursor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grab1080pSmallChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grab1080pWindowChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapturerFpsChangingScreen)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_CapturerLagBehindA60HzScreen)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

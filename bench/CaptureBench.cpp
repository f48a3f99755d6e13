// Screen capture on X11 at 1920×1080: the cost of one grab (XShm into a shared image handed on
// without a copy, with and without the cursor), and the frame rate the capturer reaches with a
// screen that changes all the time. Needs an X server: run it under
// KXMedia/Linux/tests/with-xvfb.sh.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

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

void grab1080p(benchmark::State& state, bool cursor) {
    if (!haveDisplay(state)) return;
    kx::X11ScreenCaptureBackend backend;
    const auto monitor = backend.monitors().at(0);
    auto stream = backend.openScreen(monitor, cursor);
    for (auto _ : state) {
        auto frame = stream->grab();
        benchmark::DoNotOptimize(frame);
    }
    state.counters["width"] = static_cast<double>(monitor.width);
    state.counters["height"] = static_cast<double>(monitor.height);
}

void BM_Grab1080p(benchmark::State& state) {
    grab1080p(state, false);
}
void BM_Grab1080pWithCursor(benchmark::State& state) {
    grab1080p(state, true);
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

}  // namespace

BENCHMARK(BM_Grab1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grab1080pWithCursor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapturerFpsChangingScreen)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

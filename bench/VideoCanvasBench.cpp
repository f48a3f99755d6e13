// The video canvas with a 1080p remote frame: upload and draw on the shader path (the three
// planes into single-channel textures, RGB in the fragment shader) beside the CPU conversion
// that the software renderer does per frame. Runs on a private Xvfb with Mesa's OpenGL;
// "--software" puts the window on the software renderer instead (the CPU path end to end).
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "KXMedia/I420Planes.hpp"
#include "KXMedia/RemoteVideoRendererProxy.hpp"
#include "Vantorix_Viewer/ui/RemoteVideoItem.hpp"
#include "Vantorix_Viewer/ui/RemoteVideoSource.hpp"
#include "runtime/ManualExecutor.hpp"
#include "testsupport/PrivateXServer.hpp"

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;

// A picture with detail in every plane, shifted by `phase` so that no two frames are alike.
std::shared_ptr<kx::I420Planes> patternFrame(int phase) {
    auto planes = kx::I420Planes::create(frameWidth, frameHeight);
    for (int y = 0; y < frameHeight; ++y)
        for (int x = 0; x < frameWidth; ++x)
            planes->mutableY()[y * frameWidth + x] =
                static_cast<std::uint8_t>(16 + (x + y + phase) % 220);
    const int cw = (frameWidth + 1) / 2;
    for (int y = 0; y < (frameHeight + 1) / 2; ++y)
        for (int x = 0; x < cw; ++x) {
            planes->mutableU()[y * cw + x] = static_cast<std::uint8_t>(16 + (x + phase) % 224);
            planes->mutableV()[y * cw + x] = static_cast<std::uint8_t>(16 + (y + phase) % 224);
        }
    return planes;
}

// One window with the canvas filling it, fed through a session proxy: at the frame's size the
// picture is drawn 1:1, in a smaller window it is drawn scaled down.
struct Canvas {
    explicit Canvas(bool withFrames = true, QSize view = QSize(frameWidth, frameHeight)) {
        source = std::make_unique<kx::RemoteVideoSource>(proxy);
        window.resize(view);
        item = new kx::RemoteVideoItem(window.contentItem());
        item->setSize(QSizeF(view));
        item->setVideoSize(QSizeF(frameWidth, frameHeight));
        item->setSource(source.get());
        window.show();
        main.runReady();
        if (!withFrames) return;
        for (int i = 0; i < 2; ++i) frames.push_back(patternFrame(i * 37));
    }

    // Blocks until the window has drawn and shown its next frame.
    void waitForSwap() {
        QEventLoop loop;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    }

    void push(int index) {
        proxy->renderFrame({frameWidth, frameHeight, index, kx::VideoRotation::rotation0,
                            frames[static_cast<std::size_t>(index) % frames.size()]});
    }

    kx::ManualExecutor main;
    std::shared_ptr<kx::RemoteVideoRendererProxy> proxy =
        kx::RemoteVideoRendererProxy::create(main, kx::SteadyClock([] { return std::int64_t{0}; }));
    std::unique_ptr<kx::RemoteVideoSource> source;
    QQuickWindow window;
    kx::RemoteVideoItem* item = nullptr;
    std::vector<std::shared_ptr<kx::I420Planes>> frames;
};

Canvas& canvas() {
    static Canvas instance;
    return instance;
}

// The 1080p picture in a window of 1040 × 585, as in a viewer window beside other windows.
Canvas& scaledCanvas() {
    static Canvas instance(true, QSize(1040, 585));
    return instance;
}

// A new frame each time: the slot's notification, the planes' upload (or conversion) and the
// draw.
void newFrames(benchmark::State& state, Canvas& c) {
    c.push(0);
    c.waitForSwap();
    int index = 1;
    for (auto _ : state) {
        c.push(index++);
        c.waitForSwap();
    }
    state.SetLabel(c.item->renderPath().toStdString());
}

// The same window redrawn without a new frame: the draw alone, the textures kept.
void redraws(benchmark::State& state, Canvas& c) {
    c.push(0);
    c.waitForSwap();
    for (auto _ : state) {
        c.window.update();
        c.waitForSwap();
    }
    state.SetLabel(c.item->renderPath().toStdString());
}

void BM_CanvasNewFrame1080p(benchmark::State& state) {
    newFrames(state, canvas());
}
BENCHMARK(BM_CanvasNewFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanvasRedrawSameFrame1080p(benchmark::State& state) {
    redraws(state, canvas());
}
BENCHMARK(BM_CanvasRedrawSameFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanvasNewFrame1080pAt1040x585(benchmark::State& state) {
    newFrames(state, scaledCanvas());
}
BENCHMARK(BM_CanvasNewFrame1080pAt1040x585)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanvasRedrawSameFrame1080pAt1040x585(benchmark::State& state) {
    redraws(state, scaledCanvas());
}
BENCHMARK(BM_CanvasRedrawSameFrame1080pAt1040x585)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window of the same size without any picture: what every frame of this window costs
// before the canvas draws anything (on Mesa's software OpenGL, its rasterising and the swap).
void BM_WindowRedrawWithoutPicture1080p(benchmark::State& state) {
    static Canvas empty(false);
    for (auto _ : state) {
        empty.window.update();
        empty.waitForSwap();
    }
}
BENCHMARK(BM_WindowRedrawWithoutPicture1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-frame work of the software renderer's path before any drawing at 1:1: scalar I420
// to BGRA.
void BM_CpuConvertI420ToBGRA1080p(benchmark::State& state) {
    const auto frame = patternFrame(0);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(frameWidth) * frameHeight * 4);
    for (auto _ : state) {
        kx::convertI420ToBGRA(*frame, bgra.data(), frameWidth * 4);
        benchmark::DoNotOptimize(bgra.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CpuConvertI420ToBGRA1080p)->Unit(benchmark::kMillisecond);

// The same frame converted straight to the 1040 × 585 it is drawn at, area-averaged.
void BM_CpuConvertI420ToBGRAScaled1080pTo1040x585(benchmark::State& state) {
    const auto frame = patternFrame(0);
    std::vector<std::uint8_t> bgra(std::size_t{1040} * 585 * 4);
    for (auto _ : state) {
        kx::convertI420ToBGRAScaled(*frame, 1040, 585, bgra.data(), 1040 * 4);
        benchmark::DoNotOptimize(bgra.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CpuConvertI420ToBGRAScaled1080pTo1040x585)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    bool software = false;
    for (auto it = args.begin() + 1; it != args.end();) {
        if (std::strcmp(*it, "--software") == 0) {
            software = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    kx::testing::PrivateXServer xvfb("1920x1080x24");
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

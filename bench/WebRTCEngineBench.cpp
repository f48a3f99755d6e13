// The engine on the WebRTC library, two engines in one process joined by two loopback bridges:
// connection set-up, data-channel goodput, push-to-decoded video latency per codec (H264 with
// the engine's own encoder), Opus onset.
// KX_BENCH_SHORT=1 runs a short form (tools/test); figures are counters in milliseconds, MB/s
// and frames per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "KXMedia/WebRTC/NativeWebRTCEngine.hpp"
#include "net/LoopbackBridge.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"
#include "testsupport/BlockingWait.hpp"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

// Only the variable's presence counts, so KX_BENCH_SHORT=0 selects the short form as well.
bool shortForm() {
    return std::getenv("KX_BENCH_SHORT") != nullptr;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nanoseconds on the same steady clock that msSince reads. Push and decode times are both taken
// here, so their difference is a true elapsed time even if the wall clock is changed.
std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Polls every half millisecond, so a time measured across this call can run over by about that
// much. The condition is tested before the deadline, so one that already holds succeeds even with
// no patience left. The conditions passed in this file read atomics, as the values change on other
// threads.
bool waitUntil(const std::function<bool()>& condition, int patienceMs = 20'000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(patienceMs);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// A host and a viewer engine joined through two bridges and a forwarder.
struct Pair {
    explicit Pair(const std::string& codec = "VP8") {
        // Each bridge hands what it receives to the other bridge, which feeds it to its own
        // engine. Both are started here because connect() needs their ports.
        hostBridge.start([this](std::vector<std::uint8_t> p) { viewerBridge.sendToWebRTC(p); });
        viewerBridge.start([this](std::vector<std::uint8_t> p) { hostBridge.sendToWebRTC(p); });
        auto hostConfig = WebRTCEngineConfiguration::forSession(DeviceRole::host);
        auto viewerConfig = WebRTCEngineConfiguration::forSession(DeviceRole::viewer);
        hostConfig.preferredVideoCodec = viewerConfig.preferredVideoCodec = codec;
        host = NativeWebRTCEngine::make(hostConfig, timers);
        viewer = NativeWebRTCEngine::make(viewerConfig, timers);
        for (auto* engine : {host.get(), viewer.get()}) {
            auto& opened = engine == host.get() ? hostOpened : viewerOpened;
            // Capturing this reference captures the member counter it refers to, not the loop's
            // local name, so the callback stays valid after the loop body ends.
            engine->callbacks().setOnDataChannelOpen([&opened](const std::string&) { ++opened; });
        }
        viewer->callbacks().setOnICEConnectionStateChange([this](const std::string& state) {
            // The test for a negative value keeps the first connection time; a later return to
            // "connected" does not overwrite it.
            if (state == "connected" && iceUpMs < 0) iceUpMs = msSince(start);
        });
    }
    ~Pair() {
        // The engines are dropped while the bridges still run, so an engine shutting down still
        // has its bridge. The timers are declared before the engines and are therefore destroyed
        // after them.
        host.reset();
        viewer.reset();
        hostBridge.stop();
        viewerBridge.stop();
    }
    template <class T>
    T await(Task<T> task) {
        // Blocks the benchmark's thread until the task finishes, which lets the benchmarks read as
        // straight-line steps.
        return testing::blockingWait(*executor, std::move(task));
    }
    // Negotiates; true once the four channels are open on both sides.
    bool connect() {
        // Set before the first negotiation step, because the ICE callback measures from it and can
        // run before this method returns.
        start = Clock::now();
        // The viewer offers and the host answers. Each side is given the port of its own bridge
        // along with the other's description, so the media path runs through the forwarder instead
        // of directly between the engines.
        const std::string offer = await(viewer->createOffer());
        const std::string answer =
            await(host->acceptOfferAndCreateAnswer(offer, hostBridge.port(), false));
        await(viewer->acceptAnswer(answer, viewerBridge.port(), false));
        const bool open = waitUntil([&] { return hostOpened >= 4 && viewerOpened >= 4; });
        channelsOpenMs = msSince(start);
        return open;
    }

    TimerService timers;
    std::shared_ptr<SerialExecutor> executor = std::make_shared<SerialExecutor>("kx-bench");
    LoopbackBridge hostBridge, viewerBridge;
    std::shared_ptr<NativeWebRTCEngine> host, viewer;
    // Counted from engine callbacks and polled by connect() on the benchmark's thread, hence
    // atomic.
    std::atomic<int> hostOpened{0}, viewerOpened{0};
    Clock::time_point start;
    // -1 means not connected yet; a real elapsed time is zero or more.
    std::atomic<double> iceUpMs{-1};
    double channelsOpenMs = 0;
};

void BM_IceUpAndChannelsOpen(benchmark::State& state) {
    double ice = 0, open = 0;
    int runs = 0;
    for (auto _ : state) {
        // A fresh pair for each iteration, built before the clock starts, so engine construction
        // is left out of the figure and no iteration reuses an earlier connection.
        Pair pair;
        const auto begin = Clock::now();
        if (!pair.connect()) return state.SkipWithError("channels did not open");
        // Manual time is given in seconds, so 250 ms is reported as 0.25.
        state.SetIterationTime(msSince(begin) / 1000);
        ice += pair.iceUpMs;
        open += pair.channelsOpenMs;
        ++runs;
    }
    // Counters hold the mean over the iterations: set-ups of 90, 100 and 110 ms give 100.
    state.counters["ice_up_ms"] = ice / runs;
    state.counters["channels_open_ms"] = open / runs;
}

// 16 KiB frames, paced so that at most 1 MiB waits in the sender's buffer.
void BM_DataChannelGoodput(benchmark::State& state) {
    const bool hostSends = state.range(0) == 1;
    // 16 MiB or 128 MiB, that is 1024 or 8192 frames of 16 KiB. Both are whole multiples of the
    // frame size, so the bytes sent equal the total exactly and the wait for the total can end.
    const std::size_t total = (shortForm() ? 16u : 128u) << 20;
    for (auto _ : state) {
        Pair pair;
        if (!pair.connect()) return state.SkipWithError("channels did not open");
        WebRTCEngine& sender = hostSends ? *pair.host : *pair.viewer;
        WebRTCEngine& receiver = hostSends ? *pair.viewer : *pair.host;
        std::atomic<std::size_t> received{0};
        receiver.callbacks().setOnDataChannelMessage(
            [&](const std::string& label, const std::vector<std::uint8_t>& bytes, bool) {
                // Messages on the other channels are left out, so only the benchmark's own payload
                // counts towards the total.
                if (label == "file-bench") received += bytes.size();
            });
        pair.await(sender.openDataChannel("file-bench", true, std::nullopt, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the peer's side opens
        const std::vector<std::uint8_t> frame(16 * 1024, 0x5a);
        const auto begin = Clock::now();
        for (std::size_t sent = 0; sent < total; sent += frame.size()) {
            // Waiting before each frame ties the sending loop to what the connection drains;
            // without it the loop would only measure how fast frames can be queued.
            pair.await(sender.waitForBufferedAmount("file-bench", 1u << 20, 30000));
            sender.sendData(frame, "file-bench", true);
        }
        // The clock stops when the receiver has everything, not when the last frame is queued, so
        // data still buffered or in flight is part of the time.
        if (!waitUntil([&] { return received >= total; }, 60'000))
            return state.SkipWithError("not everything arrived");
        const double seconds = msSince(begin) / 1000;
        state.SetIterationTime(seconds);
        // Decimal megabytes: 134217728 bytes in 2 seconds give about 67.1.
        state.counters["MB_per_s"] = total / seconds / 1e6;
    }
}

// Frame numbers are painted as 16 black or white 64x64 blocks along the top; the decoded
// frame's blocks give the number back, and with it the time the frame was pushed.
constexpr int kBits = 16, kBlock = 64;

// Bit 0 is the leftmost block. Number 5 (binary 101) paints blocks 0 and 2 white, pixels 0-63 and
// 128-191, and the rest black. Black blocks are written too, because the same frame is reused and
// would otherwise keep bits of the previous number. The frame must be at least 1024 pixels wide
// and 64 high, with four bytes a pixel.
void paintNumber(PixelBuffer& frame, std::uint32_t number) {
    for (int bit = 0; bit < kBits; ++bit) {
        const std::uint8_t value = (number >> bit) & 1 ? 0xff : 0x00;
        for (int y = 0; y < kBlock; ++y) {
            std::uint8_t* row = frame.baseAddress() + y * frame.bytesPerRow() + bit * kBlock * 4;
            std::fill_n(row, kBlock * 4, value);
        }
    }
}

std::uint32_t readNumber(const I420FrameBuffer& buffer) {
    std::uint32_t number = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        // Samples the centre of each block, as far as possible from edges that lossy coding blurs;
        // bit 3 is read at x = 224, y = 32. The threshold lies midway between black and white, so
        // moderate coding noise does not flip a bit.
        const int x = bit * kBlock + kBlock / 2, y = kBlock / 2;
        if (buffer.dataY()[y * buffer.strideY() + x] > 128) number |= 1u << bit;
    }
    return number;
}

void BM_VideoPushToDecoded(benchmark::State& state, const char* codec) {
    const int seconds = shortForm() ? 2 : 10;
    for (auto _ : state) {
        Pair pair(codec);
        if (!pair.connect()) return state.SkipWithError("channels did not open");
        std::mutex mutex;
        std::map<std::uint32_t, std::int64_t> pushedAt;
        std::vector<double> latencies;
        pair.viewer->callbacks().setOnRemoteVideoRTCFrame([&](const RemoteVideoFrame& frame) {
            // A frame scaled to another width has its blocks elsewhere, so its number could not be
            // read at these positions.
            if (!frame.buffer || frame.width != 1920) return;
            const std::int64_t now = monotonicNs();
            const std::uint32_t number = readNumber(*frame.buffer);
            std::lock_guard lock(mutex);
            // A number without an entry belongs to the warm-up, was misread or has been counted
            // already. Erasing the entry on a match makes a repeated frame count once.
            auto it = pushedAt.find(number);
            if (it != pushedAt.end()) {
                latencies.push_back((now - it->second) / 1e6);
                pushedAt.erase(it);
            }
        });
        auto frame = PixelBuffer::create(1920, 1080);
        // Twelve bands of 90 rows, from 0x40 up to 0x98. The numbers are painted over the top 64
        // rows later, so between pushes only that strip changes.
        for (std::int64_t y = 0; y < 1080; ++y)  // a screen-like picture: bands of grey
            std::fill_n(frame->baseAddress() + y * frame->bytesPerRow(), 1920 * 4,
                        static_cast<std::uint8_t>(0x40 + (y / 90) * 8));
        // Warm-up: let the bandwidth estimate and the encoder settle.
        const auto step = std::chrono::microseconds(16667);
        // Deadlines are advanced from the previous deadline, not from the current time, so the
        // time spent painting and pushing does not add up to a slower frame rate. 120 steps take
        // about two seconds.
        auto next = Clock::now();
        std::uint32_t number = 1;
        for (int i = 0; i < 120; ++i, ++number) {
            paintNumber(*frame, number);
            pair.host->pushHostVideoFrame(*frame, monotonicNs(), VideoRotation::rotation0);
            std::this_thread::sleep_until(next += step);
        }
        {
            // Warm-up pushes are not recorded in the map, so one decoded late finds no entry and
            // adds no latency. Numbering runs on from 121, which keeps it distinct from those, and
            // even the long form ends at 720, well within 16 bits.
            std::lock_guard lock(mutex);
            latencies.clear();
            pushedAt.clear();
        }
        const int frames = seconds * 60;
        for (int i = 0; i < frames; ++i, ++number) {
            paintNumber(*frame, number);
            {
                // Recorded before the push, since the decoded frame may arrive on another thread
                // at once. The lock is released before pushing so that the decode callback is not
                // held up by it.
                std::lock_guard lock(mutex);
                pushedAt[number] = monotonicNs();
            }
            pair.host->pushHostVideoFrame(*frame, monotonicNs(), VideoRotation::rotation0);
            std::this_thread::sleep_until(next += step);
        }
        // Gives the last frames time to arrive; those that come later count as missing in the
        // frame rate.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The callback is still installed and may append, so the lock is held while the latencies
        // are sorted and read.
        std::lock_guard lock(mutex);
        if (latencies.empty()) return state.SkipWithError("no frame decoded");
        std::sort(latencies.begin(), latencies.end());
        // The nominal length of the measured part, without the warm-up; the results proper are in
        // the counters.
        state.SetIterationTime(seconds);
        state.counters["p50_ms"] = latencies[latencies.size() / 2];
        // With 600 latencies this is index 570. The integer division stays below the size for
        // every non-empty list.
        state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
        state.counters["fps"] = static_cast<double>(latencies.size()) / seconds;
    }
}

// From the first loud 10 ms pushed on one side to the first loud sample pulled on the other,
// both running in real time.
double opusOnsetMs(WebRTCEngine& from, WebRTCEngine& to) {
    auto in = from.customAudioDevice();
    auto out = to.customAudioDevice();
    std::atomic<bool> stop{false};
    // Zero stands for nothing heard yet; only the puller writes it.
    std::atomic<std::int64_t> heardAt{0};
    std::thread puller([&] {
        std::vector<float> buffer(480 * 2);
        auto next = Clock::now();
        while (!stop) {
            out->pullPlayoutInterleavedFloat32Samples(buffer.data(), 480, 2, 1.0f);
            // The tone peaks at 0.5, so 0.1 is passed early in it while faint codec noise stays
            // below. The stamp follows a whole 10 ms pull, which sets the resolution of the
            // result.
            if (!heardAt && std::any_of(buffer.begin(), buffer.end(),
                                        [](float v) { return std::abs(v) > 0.1f; }))
                heardAt = monotonicNs();
            std::this_thread::sleep_until(next += std::chrono::milliseconds(10));
        }
    });
    // 480 sample frames of two channels are 10 ms at 48 kHz, matching the pace of both loops.
    std::vector<float> silence(480 * 2, 0.0f), tone(480 * 2);
    for (std::size_t i = 0; i < 480; ++i)
        tone[2 * i] = tone[2 * i + 1] = 0.5f * std::sin(2 * 3.14159265 * 440 * i / 48000.0);
    auto next = Clock::now();
    for (int i = 0; i < 100; ++i) {  // a second of silence first
        in->enqueueRecordedFloat32Samples(silence.data(), 480, 2);
        std::this_thread::sleep_until(next += std::chrono::milliseconds(10));
    }
    const std::int64_t loudFrom = monotonicNs();
    // Ends as soon as the puller has heard the tone, or after 200 blocks, about two seconds.
    for (int i = 0; i < 200 && !heardAt; ++i) {
        in->enqueueRecordedFloat32Samples(tone.data(), 480, 2);
        std::this_thread::sleep_until(next += std::chrono::milliseconds(10));
    }
    // The puller uses this function's locals by reference, and destroying a joinable thread ends
    // the process, so it is stopped and joined before returning.
    stop = true;
    puller.join();
    // -1 reports that the tone was not heard in time.
    return heardAt ? (heardAt - loudFrom) / 1e6 : -1;
}

void BM_OpusOnset(benchmark::State& state) {
    for (auto _ : state) {
        Pair pair;
        if (!pair.connect()) return state.SkipWithError("channels did not open");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto begin = Clock::now();
        // The directions are measured one after the other on the same connection, each with its
        // own second of silence.
        state.counters["host_to_viewer_ms"] = opusOnsetMs(*pair.host, *pair.viewer);
        state.counters["viewer_to_host_ms"] = opusOnsetMs(*pair.viewer, *pair.host);
        state.SetIterationTime(msSince(begin) / 1000);
    }
}

// Manual time makes the library use the value from SetIterationTime, and the fixed count keeps it
// from repeating these slow set-ups until its own timing settles.
BENCHMARK(BM_IceUpAndChannelsOpen)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// The argument picks the sender: 1 for the host, 0 for the viewer.
BENCHMARK(BM_DataChannelGoodput)
    ->ArgName("host_sends")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The second argument is only the suffix of the benchmark's name; the string after it is passed on
// as the codec.
BENCHMARK_CAPTURE(BM_VideoPushToDecoded, VP8, "VP8")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VideoPushToDecoded, H264, "H264")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusOnset)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx

/*
 * Tests the viewer's audio engine against a fake backend, with a manually driven executor in place
 * of a real queue. Calls on the engine change the wanted state at once, and the graphs are built
 * and torn down when the test runs the queue, so a test can place a change before, during or after
 * a rebuild. The fake backend counts builds and live graphs and keeps the last callbacks, through
 * which tests play the part of the sound system. The later tests feed the render and capture paths
 * directly and check the exact samples.
 */
#include "KXMedia/ViewerAudioEngine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/ManualExecutor.hpp"

namespace kx {
namespace {

// Counters shared by the backend and its graphs. The built count and builtWithMic grow with each
// build request, failed ones too, while the live counts follow the graphs' lifetimes.
struct GraphCounts {
    int built = 0;
    int live = 0;
    int liveMicrophones = 0;
    std::vector<bool> builtWithMic;
};

// Reports its own lifetime through the shared counters, so a leaked graph shows as a live count
// above 0. It holds a reference into the backend, which therefore has to outlive it.
class FakeGraph final : public ViewerAudioGraph {
  public:
    FakeGraph(GraphCounts& counts, bool mic) : counts_(counts), mic_(mic) {
        ++counts_.live;
        if (mic_) ++counts_.liveMicrophones;
    }
    ~FakeGraph() override {
        --counts_.live;
        if (mic_) --counts_.liveMicrophones;
    }
    bool isRunning() const override { return running; }
    bool hasMicrophone() const override { return mic_; }
    bool running = true;

  private:
    GraphCounts& counts_;
    bool mic_;
};

class FakeBackend final : public ViewerAudioBackend {
  public:
    std::unique_ptr<ViewerAudioGraph> build(bool mic, ViewerAudioCallbacks callbacks) override {
        ++counts.built;
        counts.builtWithMic.push_back(mic);
        // Stored before the failure check, so the callbacks can be reached even when no graph
        // comes back.
        last = callbacks;
        if (fail) return nullptr;
        auto graph = std::make_unique<FakeGraph>(counts, mic && hasMicrophone);
        // Borrowed from the graph about to be handed over; it dangles once the engine drops that
        // graph.
        lastGraph = graph.get();
        // Runs when the graph already counts as live but the engine has not received it yet, which
        // is the moment a change can overtake a rebuild.
        if (duringBuild) duringBuild();
        return graph;
    }
    GraphCounts counts;
    ViewerAudioCallbacks last;
    FakeGraph* lastGraph = nullptr;
    bool fail = false;
    bool hasMicrophone = true;  // false: graphs come without a microphone stream
    std::function<void()> duringBuild;
};

class ViewerAudioEngineTest : public ::testing::Test {
  protected:
    // Members end in reverse order, so the fixture lets go of the engine while the queue still
    // exists, and of the backend with its counters last.
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    ManualExecutor queue;
    std::shared_ptr<ViewerAudioEngine> engine = ViewerAudioEngine::create(backend, queue);
};

TEST_F(ViewerAudioEngineTest, StartBuildsOnTheQueueAndStopTearsDown) {
    engine->start(true);
    EXPECT_EQ(backend->counts.built, 0);  // callers never wait for a rebuild
    queue.runReady();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_TRUE(engine->hasInputTap());
    EXPECT_EQ(backend->counts.liveMicrophones, 1);
    engine->stop();
    // The stop is visible to callers before the queue has run; only the teardown of the graph
    // waits for the next drain.
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(engine->micEnabled());
    queue.runReady();
    EXPECT_EQ(backend->counts.live, 0);
}

TEST_F(ViewerAudioEngineTest, OvertakenChangesBuildOnlyTheLast) {
    engine->start(false);
    engine->stop();
    queue.runReady();
    EXPECT_EQ(backend->counts.built, 0);  // start then stop at once: nothing built

    engine->start(false);
    queue.runReady();
    const auto generation = engine->engineGeneration();
    engine->setMicEnabled(false);  // the current value: nothing queued
    EXPECT_EQ(engine->engineGeneration(), generation);
    EXPECT_EQ(queue.pendingJobs(), 0u);

    engine->setMicEnabled(true);
    engine->setMicEnabled(false);
    queue.runReady();
    // The two changes cancel out, yet they still cost one rebuild: the first false is the start,
    // the second is the single build for both changes. The live count of 1 shows that the old
    // graph was released.
    EXPECT_EQ(backend->counts.builtWithMic, (std::vector<bool>{false, false}));
    EXPECT_EQ(backend->counts.live, 1);
    EXPECT_EQ(backend->counts.liveMicrophones, 0);
}

TEST_F(ViewerAudioEngineTest, AStopDuringARebuildLeavesTheMicrophoneClosed) {
    engine->start(true);
    // The stop arrives when the counters already show one graph and one microphone. The engine has
    // to discard the graph it is then given, or the microphone would stay open after a stop.
    backend->duringBuild = [this] { engine->stop(); };
    queue.runReady();
    EXPECT_EQ(backend->counts.built, 1);
    EXPECT_FALSE(engine->hasEngine());
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(backend->counts.liveMicrophones, 0);
    EXPECT_EQ(backend->counts.live, 0);
}

TEST_F(ViewerAudioEngineTest, RestartIfStoppedOnlyForAStoppedRunningEngine) {
    engine->restartIfStopped();
    EXPECT_EQ(queue.pendingJobs(), 0u);
    engine->start(true);
    queue.runReady();
    engine->restartIfStopped();  // still running
    EXPECT_EQ(queue.pendingJobs(), 0u);
    backend->lastGraph->running = false;
    engine->restartIfStopped();
    queue.runReady();
    EXPECT_EQ(backend->counts.built, 2);
    // The restart keeps the microphone choice made by start(true).
    EXPECT_EQ(backend->counts.builtWithMic.back(), true);
    EXPECT_EQ(backend->counts.live, 1);

    backend->fail = true;  // a failed start: no restart until the next change
    engine->setMicEnabled(false);
    queue.runReady();
    EXPECT_FALSE(engine->isRunning());
    engine->restartIfStopped();
    EXPECT_EQ(queue.pendingJobs(), 0u);
}

TEST_F(ViewerAudioEngineTest, AMicrophoneWantedAndNotHeldInterruptsOnce) {
    struct Row {
        const char* name;
        bool wantMic;
        bool buildFails;
        bool hasMicrophone;
        bool streamFails;
        int interruptions;
    };
    // An interruption is due only when the microphone was wanted and is not held, whatever the
    // cause: no stream, a failed build, or a stream lost later. The last two rows have the same
    // failures without a wanted microphone and expect 0.
    const Row rows[] = {
        {"microphone open", true, false, true, false, 0},
        {"no microphone stream", true, false, false, false, 1},
        {"graph does not start", true, true, true, false, 1},
        {"stream fails later", true, false, true, true, 1},
        {"no microphone wanted, graph does not start", false, true, true, false, 0},
        {"no microphone wanted, stream fails", false, false, true, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto fake = std::make_shared<FakeBackend>();
        fake->fail = row.buildFails;
        fake->hasMicrophone = row.hasMicrophone;
        auto audio = ViewerAudioEngine::create(fake, queue);
        int interruptions = 0;
        audio->setMicHandlers(nullptr, [&] { ++interruptions; });
        audio->start(row.wantMic);
        queue.runReady();
        if (row.streamFails) fake->last.streamFailed();
        EXPECT_EQ(interruptions, row.interruptions);
        audio.reset();
        queue.runReady();  // its graph ends before the backend does
    }
}

TEST_F(ViewerAudioEngineTest, GraphsOvertakenByANewerChangeInterruptNothing) {
    int interruptions = 0;
    engine->setMicHandlers(nullptr, [&] { ++interruptions; });
    backend->hasMicrophone = false;
    engine->start(true);
    engine->setMicEnabled(false);  // before the first rebuild ran
    queue.runReady();
    EXPECT_EQ(interruptions, 0);

    backend->hasMicrophone = true;
    engine->setMicEnabled(true);
    queue.runReady();
    // A copy of the callback belonging to the graph that held the microphone, kept so that it can
    // fire after that graph has been replaced.
    auto stale = backend->last.streamFailed;
    engine->setMicEnabled(false);
    queue.runReady();
    // The microphone is wanted again and this rebuild is still queued, so the wanted state alone
    // would justify an interruption. Only the age of the reporting graph tells the engine to
    // ignore it.
    engine->setMicEnabled(true);
    stale();  // the graph before the last change
    EXPECT_EQ(interruptions, 0);
}

TEST_F(ViewerAudioEngineTest, DownlinkVolumeAndRenderCycles) {
    // Volumes are clamped to 0 through 1, and NaN becomes 0. The last row leaves the volume at
    // 0.5, which the render check below expects as its gain.
    const std::pair<float, float> volumes[] = {
        {1.7f, 1.0f}, {-0.2f, 0.0f}, {NAN, 0.0f}, {0.5f, 0.5f}};
    for (const auto& [in, expected] : volumes) {
        engine->setDownlink(true, in);
        EXPECT_EQ(engine->downlinkVolume(), expected);
    }
    float gainSeen = -1;
    std::uint32_t channelsSeen = 0;
    engine->setPlayoutPullHandlers(
        [](float*, float*, std::uint32_t, float) { return false; },
        [&](float* d, std::uint32_t frames, std::uint32_t channels, float gain) {
            gainSeen = gain;
            channelsSeen = channels;
            for (std::uint32_t i = 0; i < frames * channels; ++i) d[i] = 0.25f;
            return true;
        });
    std::vector<float> buffer(20, 9.0f);
    engine->renderInterleaved(buffer.data(), 10, 2);
    EXPECT_EQ(buffer[19], 0.25f);
    EXPECT_EQ(gainSeen, 0.5f);

    engine->setDownlink(false, 1.0f);
    engine->renderInterleaved(buffer.data(), 10, 2);
    EXPECT_EQ(buffer, std::vector<float>(20, 0.0f));

    engine->setDownlink(true, 1.0f);
    // Eight samples for six frames: the last two keep 9, which shows that silence is written over
    // the requested frames and not beyond them.
    std::vector<float> left(8, 9.0f), right(8, 9.0f);
    engine->renderPlanes(left.data(), right.data(), 6);  // failing two-plane handler
    EXPECT_EQ(left, (std::vector<float>{0, 0, 0, 0, 0, 0, 9, 9}));
    EXPECT_EQ(right, left);

    // A single plane goes through the interleaved handler as one channel.
    std::fill(left.begin(), left.end(), 9.0f);
    engine->renderPlanes(left.data(), nullptr, 6);
    EXPECT_EQ(channelsSeen, 1u);
    EXPECT_EQ(left, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 9, 9}));
    engine->setDownlink(false, 1.0f);
    engine->renderPlanes(left.data(), nullptr, 6);
    EXPECT_EQ(left, (std::vector<float>{0, 0, 0, 0, 0, 0, 9, 9}));
}

TEST_F(ViewerAudioEngineTest, MicrophoneReaches48kMonoAtEveryRate) {
    std::vector<std::int32_t> channelCounts;
    std::int64_t frames = 0;
    const float* lastPointer = nullptr;
    std::vector<float> received;
    engine->setMicHandlers(
        [&](const float* s, std::int32_t n, std::int32_t ch) {
            channelCounts.push_back(ch);
            frames += n;
            lastPointer = s;
            received.assign(s, s + n);
        },
        nullptr);
    engine->start(true);
    queue.runReady();

    // 48 kHz mono is passed through without a copy; stereo gives channel 0.
    std::vector<float> mono(480, 0.5f);
    engine->captureMicrophone(mono.data(), 480, 1, 48000);
    EXPECT_EQ(lastPointer, mono.data());
    std::vector<float> stereo{0.1f, 0.9f, 0.2f, 0.9f};
    engine->captureMicrophone(stereo.data(), 2, 2, 48000);
    EXPECT_EQ(received, (std::vector<float>{0.1f, 0.2f}));

    // 44.1 kHz: one second of input becomes one second at 48 kHz, never 44100 samples
    // played as 48000 (8.8 % fast).
    frames = 0;
    // A block of 441 samples is 10 ms at 44.1 kHz, so 100 blocks make one second. The sine's phase
    // runs on across blocks, as in a real stream.
    std::vector<float> tone(441);
    for (int block = 0; block < 100; ++block) {
        for (int i = 0; i < 441; ++i)
            tone[i] = std::sin(0.01f * static_cast<float>(block * 441 + i));
        engine->captureMicrophone(tone.data(), 441, 1, 44100);
    }
    // The tolerance covers the whole second, not each block: losing a single frame per block would
    // already give 47,900.
    EXPECT_NEAR(static_cast<double>(frames), 48000.0, 2.0);
    for (auto ch : channelCounts) EXPECT_EQ(ch, 1);

    // A rate the resampler cannot convert is dropped, never passed on as 48 kHz.
    for (const double rate : {800.0, 48001.0}) {
        const auto before = frames;
        engine->captureMicrophone(mono.data(), 480, 1, rate);
        EXPECT_EQ(frames, before) << rate;
    }

    engine->stop();  // buffers still in flight are dropped
    const auto before = frames;
    engine->captureMicrophone(mono.data(), 480, 1, 48000);
    EXPECT_EQ(frames, before);
}

TEST_F(ViewerAudioEngineTest, CallbacksOfAGraphOutlivingItsEngineTouchNothing) {
    engine->start(false);
    queue.runReady();
    auto callbacks = backend->last;
    engine.reset();
    std::vector<float> buffer(4, 7.0f);
    callbacks.renderInterleaved(buffer.data(), 2, 2);
    // The samples stay at 7 and are not even zeroed: a callback whose engine is gone returns
    // without touching the buffer.
    EXPECT_EQ(buffer, std::vector<float>(4, 7.0f));
    queue.runReady();
    EXPECT_EQ(backend->counts.live, 0);
}

}  // namespace
}  // namespace kx

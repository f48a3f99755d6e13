// The engine on the real library: two engines in one process, joined by two loopback bridges
// and a forwarder between them, as the session's path would join them.

#include "KXMedia/WebRTC/NativeWebRTCEngine.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "KXMedia/tests/WebRTCEngineContract.hpp"
#include "net/LoopbackBridge.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"
#include "testsupport/TestProcess.hpp"
#include "transfer/ClipboardCoordinator.hpp"
#include "transfer/tests/ClipTextShapes.hpp"

namespace kx::testing {

// Supplies the contract suite and the tests below with engines on the real library. The engines
// belong to the test that asked for them; the harness keeps only the bridges, so a pair's sockets
// and read threads live on until the harness goes, after the engines themselves are released.
class NativeEngineHarness {
  public:
    ~NativeEngineHarness() {
        for (auto& bridge : bridges_) bridge->stop();
    }
    std::shared_ptr<NativeWebRTCEngine> makeNative(const WebRTCEngineConfiguration& configuration) {
        return NativeWebRTCEngine::make(configuration, timers);
    }
    std::shared_ptr<WebRTCEngine> make(const WebRTCEngineConfiguration& configuration) {
        return makeNative(configuration);
    }
    // What the host's engine sends to its bridge leaves at the viewer's bridge, and back.
    // videoCodec: the codec both engines prefer; empty for the session's default.
    EnginePair makePair(double audioSampleRate = 48000, const std::string& videoCodec = {}) {
        auto hostBridge = std::make_shared<LoopbackBridge>();
        auto viewerBridge = std::make_shared<LoopbackBridge>();
        // Each bridge's handler refers to the other bridge. Shared pointers here would form a
        // cycle, host bridge to handler to viewer bridge to handler and back, and neither bridge
        // would ever be freed. With weak ones a packet that arrives after the other bridge is gone
        // is dropped.
        std::weak_ptr<LoopbackBridge> toViewer = viewerBridge, toHost = hostBridge;
        hostBridge->start([toViewer](std::vector<std::uint8_t> packet) {
            if (auto bridge = toViewer.lock()) bridge->sendToWebRTC(packet);
        });
        viewerBridge->start([toHost](std::vector<std::uint8_t> packet) {
            if (auto bridge = toHost.lock()) bridge->sendToWebRTC(packet);
        });
        // Without this the bridges would be gone when makePair returns, since the handlers hold
        // them weakly and the pair carries only their port numbers. A test that makes several
        // pairs collects two bridges for each.
        bridges_.push_back(hostBridge);
        bridges_.push_back(viewerBridge);
        auto host = WebRTCEngineConfiguration::forSession(DeviceRole::host);
        auto viewer = WebRTCEngineConfiguration::forSession(DeviceRole::viewer);
        host.audioSampleRate = viewer.audioSampleRate = audioSampleRate;
        if (!videoCodec.empty()) host.preferredVideoCodec = viewer.preferredVideoCodec = videoCodec;
        // Each engine is later given the port of its own bridge, not the peer's: the host
        // negotiates with hostBridgePort and the viewer with viewerBridgePort, and the handlers
        // above carry packets across.
        return {make(host), make(viewer), hostBridge->port(), viewerBridge->port()};
    }
    // Runs the task on the harness's executor and returns at once, so the test can act while the
    // task is pending. The outcome is shared between the running task and the caller, who polls
    // isDone() on it.
    template <class T>
    std::shared_ptr<ContractOutcome<T>> start(Task<T> task) {
        auto outcome = std::make_shared<ContractOutcome<T>>();
        spawn(*executor, completeInto(std::move(task), outcome));
        return outcome;
    }
    // Polls on the calling thread, about every 2 ms. The condition is evaluated before the clock
    // is looked at, so one that already holds succeeds whatever the patience, and one that comes
    // true during the last sleep still counts. It may have side effects, and several tests push a
    // frame in it, so it runs an unknown number of times. One that blocks can overrun the
    // deadline.
    bool waitUntil(const std::function<bool()>& condition, int patienceMs = 20'000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    TimerService timers;
    std::shared_ptr<SerialExecutor> executor = std::make_shared<SerialExecutor>("kx-test-engine");

  private:
    std::vector<std::shared_ptr<LoopbackBridge>> bridges_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Native, WebRTCEngineContract, ::testing::Types<NativeEngineHarness>);

// Builds on the contract's own fixture, so the tests written for this engine alone use the same
// harness and helpers as the typed suite.
class NativeEngine : public WebRTCEngineContract<NativeEngineHarness> {
  protected:
    // Keeps the names of the states reported, in order, and removes none. has() therefore tells
    // whether a state was ever reported, not whether it holds now: a brief "connected" cannot be
    // missed, and its absence at the end means it never came. The callbacks capture this object,
    // so it has to be declared before the engines it watches.
    struct States {
        std::mutex mutex;
        std::vector<std::string> ice, pc;
        // The pointer to member picks the list, &States::ice or &States::pc, so that the lookup
        // takes the same lock as the callbacks that append to it.
        bool has(std::vector<std::string> States::*list, const std::string& name) {
            std::lock_guard lock(mutex);
            auto& v = this->*list;
            return std::find(v.begin(), v.end(), name) != v.end();
        }
        void watch(WebRTCEngine& engine) {
            engine.callbacks().setOnICEConnectionStateChange([this](const std::string& s) {
                std::lock_guard lock(mutex);
                ice.push_back(s);
            });
            engine.callbacks().setOnPeerConnectionStateChange([this](const std::string& s) {
                std::lock_guard lock(mutex);
                pc.push_back(s);
            });
        }
    };
};

TEST_F(NativeEngine, ConnectsOverTheBridgesWithTheFourChannels) {
    States hostStates, viewerStates;
    EventLog hostLog;
    auto pair = harness.makePair();
    hostStates.watch(*pair.host);
    viewerStates.watch(*pair.viewer);
    hostLog.watch(*pair.host);
    negotiate(pair);
    // Both ends are awaited, because one side can report "connected" before the other does, and
    // the limits and statistics read further down need a finished connection.
    ASSERT_TRUE(harness.waitUntil([&] {
        return hostStates.has(&States::pc, "connected") &&
               viewerStates.has(&States::pc, "connected") &&
               viewerStates.has(&States::ice, "connected");
    }));
    ASSERT_TRUE(harness.waitUntil([&] {
        return hostLog.hasOpened({"control", "input", "pointer", "clip"});
    }));
    // The cast holds because the harness's make() returns what makeNative() built. channelSettings
    // is called on the native type, not through the interface.
    auto* host = static_cast<NativeWebRTCEngine*>(pair.host.get());
    const auto pointer = host->channelSettings("pointer");
    ASSERT_TRUE(pointer);
    // Unordered with no retransmission: a lost pointer message is not sent again, and later ones
    // do not wait for it. The control channel has to stay ordered.
    EXPECT_FALSE(pointer->ordered);
    EXPECT_EQ(pointer->maxRetransmits, std::optional<std::int32_t>(0));
    EXPECT_TRUE(host->channelSettings("control")->ordered);

    // The answer's initial sender limits, read back.
    const VideoEncodingLimits limits = pair.host->currentVideoEncodingLimits();
    EXPECT_EQ(limits.maxBitrateBps, std::optional<std::int64_t>(10'000'000));
    EXPECT_EQ(limits.minBitrateBps, std::optional<std::int64_t>(300'000));
    EXPECT_EQ(limits.maxFramerate, std::optional<std::int64_t>(60));
    // The minimum asked for is more than half the maximum, so it is lowered to half: 300,000 asked
    // under a maximum of 500,000 reads back as 250,000. SenderLimitsAreReadBack covers the other
    // cases of this rule.
    pair.host->applyVideoSenderLimits(500'000, 300'000, 30);
    EXPECT_EQ(pair.host->currentVideoEncodingLimits().minBitrateBps,
              std::optional<std::int64_t>(250'000));

    const WebRTCEngineStats stats = await(pair.viewer->collectStats());
    EXPECT_EQ(stats.peerConnectionState, "connected");
    EXPECT_FALSE(stats.candidatePairDiagnostics.empty());
}

// The host keeps its real certificate and only the fingerprint the viewer is told is altered. The
// viewer compares the two during the DTLS handshake, so the mismatch has to end in a failed
// connection and never in a connected one.
TEST_F(NativeEngine, TamperedFingerprintFailsTheConnection) {
    States viewerStates;
    auto pair = harness.makePair();
    viewerStates.watch(*pair.viewer);
    const std::string offer = await(pair.viewer->createOffer());
    std::string answer =
        await(pair.host->acceptOfferAndCreateAnswer(offer, pair.hostBridgePort, false));
    const auto at = answer.find("a=fingerprint:sha-256 ");
    ASSERT_NE(at, std::string::npos);
    // 22 is the length of the searched text including its trailing space, so this is the first hex
    // digit of the fingerprint. An 'A' becomes 'B' and anything else becomes 'A', so the character
    // always changes while the line stays well formed and gets past the parser to the handshake.
    char& digit = answer[at + 22];
    digit = digit == 'A' ? 'B' : 'A';
    try {
        await(pair.viewer->acceptAnswer(answer, pair.viewerBridgePort, false));
    } catch (const WebRTCEngineError&) {
        return;  // refused outright is as good
    }
    // The order matters: first wait for the final state, then look for "connected" in the history.
    // Looking first would pass simply because nothing had happened yet.
    EXPECT_TRUE(harness.waitUntil([&] { return viewerStates.has(&States::pc, "failed"); }));
    EXPECT_FALSE(viewerStates.has(&States::pc, "connected"));
}

TEST_F(NativeEngine, MalformedRemoteSdpIsAnSdpFailureWithoutTheLine) {
    auto host = harness.make(WebRTCEngineConfiguration::forSession(DeviceRole::host));
    // The second line is not valid SDP and carries text shaped like a credential. The error must
    // still say something, but must not quote the line, since error texts tend to end up in logs.
    const auto error = awaitError(
        host->acceptOfferAndCreateAnswer("v=0\r\nx=secret-ice-pwd-line\r\n", 40000, false));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is<webrtc::SdpOperationFailed>());
    EXPECT_EQ(error->text().find("secret-ice-pwd"), std::string::npos) << error->text();
    EXPECT_FALSE(error->text().empty());
}

TEST_F(NativeEngine, CloseDuringAPendingOfferResumesIt) {
    // Closing races the offer, and either may win. The rounds give both orders a chance; what is
    // required in each is only that the waiting task completes, whether with an offer or with an
    // error.
    for (int i = 0; i < 5; ++i) {
        auto viewer = harness.make(WebRTCEngineConfiguration::forSession(DeviceRole::viewer));
        auto outcome = harness.start(viewer->createOffer());
        viewer->close();
        ASSERT_TRUE(harness.waitUntil([&] { return outcome->isDone(); }));
        viewer.reset();  // released while the outcome may still hold the result
    }
}

TEST_F(NativeEngine, ThreadsAndDescriptorsReturnToBaseline) {
    {  // the library's process-wide parts come up once
        auto warm = harness.make(WebRTCEngineConfiguration::forSession(DeviceRole::viewer));
    }
    const char* const names[] = {"kx-rtc-network", "kx-rtc-worker", "kx-rtc-signal"};
    std::map<std::string, std::size_t> before;  // threads of engines other tests still hold
    // Taken as a baseline instead of assuming zero, and only once the count has settled, because
    // engines of earlier tests may still be winding down. The exact comparisons below would
    // otherwise be off by the threads that end in between.
    for (const char* name : names)
        before[name] = test::settledCount([name] { return test::threadsNamed(name); });
    const std::size_t threads = test::threadCount();
    const std::size_t descriptors = test::openDescriptorCount();
    {
        // Declared before the pair and so destroyed after it, because the host engine reports to
        // this log for as long as it lives.
        EventLog hostLog;
        auto pair = harness.makePair();
        hostLog.watch(*pair.host);
        negotiate(pair);
        ASSERT_TRUE(harness.waitUntil([&] { return hostLog.hasOpened({"control"}); }));
        EXPECT_GT(test::threadCount(), threads);
        for (const char* name : names)
            EXPECT_EQ(test::threadsNamed(name), before[name] + 2) << name;  // one per engine
    }
    // The pair's bridges stay with the harness: two sockets and two read threads.
    EXPECT_TRUE(harness.waitUntil([&] { return test::threadCount() <= threads + 2; }))
        << test::threadCount() << " vs " << threads;
    EXPECT_TRUE(harness.waitUntil([&] { return test::openDescriptorCount() <= descriptors + 2; }))
        << test::openDescriptorCount() << " vs " << descriptors;
    for (const char* name : names)
        EXPECT_TRUE(harness.waitUntil([&] { return test::threadsNamed(name) == before[name]; }))
            << name;
}

TEST_F(NativeEngine, ClosingWhileAReplacedChannelLivesIsClean) {
    EventLog hostLog;
    auto pair = harness.makePair();
    hostLog.watch(*pair.host);
    negotiate(pair);
    await(pair.viewer->openDataChannel("file-r", true, std::nullopt, 5000));
    ASSERT_TRUE(harness.waitUntil([&] { return hostLog.hasOpened({"file-r"}); }));
    pair.viewer->closeDataChannel("file-r");
    // The host has to see the first channel closed before the second is opened. Otherwise the next
    // wait for an open "file-r" could be met by the old channel and the replacement would not be
    // tested at all.
    ASSERT_TRUE(harness.waitUntil([&] { return !pair.host->isDataChannelOpen("file-r"); }));
    await(pair.viewer->openDataChannel("file-r", true, std::nullopt, 5000));  // replaces it
    ASSERT_TRUE(harness.waitUntil([&] { return pair.host->isDataChannelOpen("file-r"); }));
    // Sending through the label proves that it now leads to the new channel: being reported open
    // would not show that messages are delivered on it.
    pair.viewer->sendText("again", "file-r");
    ASSERT_TRUE(harness.waitUntil([&] { return hostLog.hasMessage("file-r:again"); }));
    // The host closes and is released first, while the viewer is still alive and connected, so the
    // library can still report on either of the two channels that shared the label during the
    // host's teardown.
    pair.host->close();
    pair.host.reset();
    pair.viewer.reset();
}

// Reading channel state while the library delivers remote channels must never deadlock.
TEST_F(NativeEngine, OpenAndPollRaceFinishesUnderAWatchdog) {
    EventLog hostLog;
    auto pair = harness.makePair();
    hostLog.watch(*pair.host);
    negotiate(pair);
    ASSERT_TRUE(harness.waitUntil([&] { return hostLog.hasOpened({"control"}); }));
    // The race runs on a thread of its own so that the test thread stays free to act as the
    // watchdog.
    auto work = std::async(std::launch::async, [&] {
        std::thread poller([&] {
            // A thousand reads over 20 labels ask for each label 50 times. Many come before that
            // channel exists, so questions about an unknown label are part of the race, as are
            // those that meet a channel just being delivered.
            for (int i = 0; i < 1000; ++i) {
                const std::string label = "file-" + std::to_string(i % 20);
                (void)pair.host->isDataChannelOpen(label);
                (void)pair.host->bufferedAmount(label);
                (void)pair.viewer->isDataChannelOpen(label);
            }
        });
        for (int i = 0; i < 20; ++i)
            await(pair.viewer->openDataChannel("file-" + std::to_string(i), true, std::nullopt,
                                               5000));
        poller.join();
    });
    // A plain test failure would not do here: the future of std::async waits for its task in its
    // destructor, so returning from the test with the task stuck would hang the whole run without
    // a message.
    if (work.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "open/poll race: deadlocked\n");
        std::abort();
    }
    // Rethrows whatever the opening of a channel threw on the other thread, which would otherwise
    // go unnoticed.
    work.get();
}

TEST_F(NativeEngine, AudioPushesAndPullsOfAnySizeNeverAbort) {
    for (const double rate : {48000.0, 44100.0}) {
        States viewerStates;
        auto pair = harness.makePair(rate);
        viewerStates.watch(*pair.viewer);
        negotiate(pair);
        ASSERT_TRUE(harness.waitUntil([&] { return viewerStates.has(&States::pc, "connected"); }));
        auto hostAudio = pair.host->customAudioDevice();
        auto viewerAudio = pair.viewer->customAudioDevice();
        ASSERT_TRUE(hostAudio && viewerAudio);
        EXPECT_EQ(hostAudio->sampleRate(), rate);
        // Sized for the largest request below, 5000 frames of two channels, so that the smaller
        // ones use only the front of each buffer.
        std::vector<float> in(5000 * 2, 0.25f);
        std::vector<float> out(5000 * 2);
        std::vector<std::int16_t> out16(5000 * 2);
        for (int round = 0; round < 20; ++round) {
            // The library works in blocks of 10 ms, which is 480 frames at 48,000 Hz and 441 at
            // 44,100. Apart from 441 at the lower rate, no size here is a whole number of blocks,
            // so leftovers must be carried from call to call. Together they make 6728 frames a
            // round, about 140 ms of sound at 48,000 Hz against a pause of 20 ms, so pushes outrun
            // what is drained and pulls outrun what arrives.
            for (std::int32_t frames : {256, 441, 1024, 5000, 7}) {
                hostAudio->enqueueRecordedFloat32Samples(in.data(), frames, 2);
                viewerAudio->enqueueRecordedFloat32Samples(in.data(), frames, 1);
                viewerAudio->pullPlayoutInterleavedFloat32Samples(out.data(), frames, 2, 1.0f);
                hostAudio->pullPlayoutInt16Samples(out16.data(), frames, 2);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_GT(hostAudio->deliveredFrameCount(), 0u);
    }
}

}  // namespace kx::testing

namespace kx::testing {

// Counts only frames that have a buffer whose width agrees with the width reported beside it, so a
// mismatch shows up as a wait that runs out. The count is atomic because frames are delivered on
// another thread than the one that reads it.
class CountingRenderer final : public VideoRenderer {
  public:
    void renderFrame(const RemoteVideoFrame& frame) override {
        if (frame.buffer && frame.buffer->width() == frame.width) ++frames;
    }
    std::atomic<int> frames{0};
};

TEST_F(NativeEngine, HostFramesReachTheViewersRenderersInOrder) {
    EventLog hostLog;
    auto pair = harness.makePair();
    hostLog.watch(*pair.host);
    std::mutex mutex;
    std::vector<WebRTCVideoFrameInfo> infos;
    pair.viewer->callbacks().setOnRemoteVideoFrame([&](const WebRTCVideoFrameInfo& info) {
        std::lock_guard lock(mutex);
        infos.push_back(info);
    });
    auto renderer = std::make_shared<CountingRenderer>();
    pair.viewer->addRemoteVideoRenderer(renderer);  // before the track: attached later
    pair.viewer->addRemoteVideoRenderer(renderer);  // kept once
    negotiate(pair);
    ASSERT_TRUE(pair.host->hasHostVideoSource());
    ASSERT_TRUE(harness.waitUntil([&] { return hostLog.hasOpened({"control"}); }));
    auto frame = PixelBuffer::create(640, 360);
    ASSERT_TRUE(frame);
    std::fill_n(frame->baseAddress(), frame->bytesPerRow() * 360, std::uint8_t{0x80});
    // Pushing is part of the polled condition: frames sent before the encoder and the connection
    // are ready may be lost, so a fixed number of pushes could fall short. The timestamp is taken
    // anew for each push, which keeps the capture times rising.
    auto pushUntil = [&](const std::function<bool()>& done) {
        return harness.waitUntil([&] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            pair.host->pushHostVideoFrame(
                *frame, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                VideoRotation::rotation0);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            return done();
        });
    };
    ASSERT_TRUE(pushUntil([&] { return renderer->frames >= 5; }));
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(infos.empty());
        EXPECT_EQ(infos.front().width, 640);
        EXPECT_EQ(infos.front().height, 360);
        // The count given with each frame starts at 1 and rises by one, so a frame reported twice,
        // skipped or out of order breaks the match with its position.
        for (std::size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(infos[i].frameCount, i + 1);
    }
    // The renderer was added twice but is removed once. Had it been kept twice, it would go on
    // counting after this.
    pair.viewer->removeRemoteVideoRenderer(renderer);
    const int seen = renderer->frames;
    const std::size_t infosBefore = [&] {
        std::lock_guard lock(mutex);
        return infos.size();
    }();
    // Five more frames have to reach the callback before the renderer's count is compared. Without
    // them an unchanged count could just mean that no frame arrived after the removal.
    ASSERT_TRUE(pushUntil([&] {
        std::lock_guard lock(mutex);
        return infos.size() >= infosBefore + 5;
    }));
    EXPECT_EQ(renderer->frames, seen);
    const WebRTCEngineStats stats = await(pair.viewer->collectStats());
    EXPECT_GT(stats.videoFramesDecoded, 0u);
    EXPECT_TRUE(stats.videoCodecMime);
}

// The capturer's output size is what the viewer decodes: an odd buffer loses its last column
// and row, a capped one is scaled down (and a smaller one up).
TEST_F(NativeEngine, HostFramesAreSentAtTheGivenSize) {
    struct Case {
        int bufferWidth, bufferHeight, width, height;
    };
    for (const Case c :
         {Case{641, 361, 640, 360}, Case{640, 360, 320, 180}, Case{320, 180, 640, 360}}) {
        SCOPED_TRACE(std::to_string(c.bufferWidth) + "x" + std::to_string(c.bufferHeight) + " -> " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        EventLog hostLog;
        // Declared before the pair: frames still arrive while the pair is being torn down.
        std::atomic<int> width{0}, height{0};
        auto pair = harness.makePair();
        hostLog.watch(*pair.host);
        pair.viewer->callbacks().setOnRemoteVideoFrame([&](const WebRTCVideoFrameInfo& info) {
            width = info.width;
            height = info.height;
        });
        negotiate(pair);
        ASSERT_TRUE(harness.waitUntil([&] { return hostLog.hasOpened({"control"}); }));
        auto frame = PixelBuffer::create(c.bufferWidth, c.bufferHeight);
        ASSERT_TRUE(frame);
        std::fill_n(frame->baseAddress(), frame->bytesPerRow() * c.bufferHeight,
                    std::uint8_t{0x80});
        ASSERT_TRUE(harness.waitUntil([&] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            // This overload takes the output size apart from the buffer's own, so the engine has
            // to crop or scale. The overload without a size is the one used in the test above.
            pair.host->pushHostVideoFrame(
                *frame, c.width, c.height,
                std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                VideoRotation::rotation0);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            return width != 0;
        }));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

}  // namespace kx::testing

namespace kx::testing {

// The payload type listed first on the offer's video line, and its codec name.
std::string firstVideoCodec(const std::string& sdp) {
    // Reads the fourth word of the media line, the first payload type after the media, port and
    // protocol. For "m=video 9 UDP/TLS/RTP/SAVPF 96 97" the words read are m=video, 9, the
    // protocol and 96, so payload ends as 96. Returns an empty string when there is no video line.
    const auto line = sdp.find("m=video ");
    if (line == std::string::npos) return {};
    const std::string mline = sdp.substr(line, sdp.find('\n', line) - line);
    std::istringstream fields(mline);
    std::string word, payload;
    for (int i = 0; i < 4 && fields >> word; ++i) payload = word;
    // The space after the number is needed: without it payload type 9 would also match the line of
    // 96.
    const auto rtpmap = sdp.find("a=rtpmap:" + payload + " ");
    if (rtpmap == std::string::npos) return {};
    // "a=rtpmap:" and the space make 10 characters, plus the digits of the payload type. In
    // "a=rtpmap:96 VP8/90000" the name starts 12 characters in and runs up to the slash, giving
    // VP8.
    const auto name = rtpmap + 10 + payload.size();
    return sdp.substr(name, sdp.find('/', name) - name);
}

TEST_F(NativeEngine, ConfigurationShapesTracksCodecsAndDevice) {
    // The names come in both cases on purpose, as the preference has to match without regard to
    // case while the offer spells them in capitals. An unknown name must not fail or empty the
    // video line; some codec is still offered first.
    for (const char* codec : {"vp8", "h264", "VP9", "no-such-codec"}) {
        auto configuration = WebRTCEngineConfiguration::forSession(DeviceRole::viewer);
        configuration.preferredVideoCodec = codec;
        auto viewer = harness.make(configuration);
        const std::string first = firstVideoCodec(await(viewer->createOffer()));
        if (std::string(codec) == "no-such-codec")
            EXPECT_FALSE(first.empty());
        else
            EXPECT_EQ(first, [&] {
                std::string upper(codec);
                for (char& c : upper) c = static_cast<char>(std::toupper(c));
                return upper;
            }()) << codec;
    }
    // Turning off video and the custom audio device are separate from audio itself: the host still
    // has its local audio track, but there is no device object to push sound through, and a pushed
    // frame is ignored.
    auto hostConfiguration = WebRTCEngineConfiguration::forSession(DeviceRole::host);
    hostConfiguration.enableVideo = false;
    hostConfiguration.useCustomAudioDevice = false;
    auto host = harness.make(hostConfiguration);
    EXPECT_FALSE(host->hasHostVideoSource());
    EXPECT_TRUE(host->hasLocalAudioTrack());
    EXPECT_FALSE(host->customAudioDevice());
    auto frame = PixelBuffer::create(16, 16);
    host->pushHostVideoFrame(*frame, 1, VideoRotation::rotation0);  // nothing to push to

    // The opposite case: without audio the offer has no audio section at all, while video and the
    // section that carries the data channels stay.
    auto viewerConfiguration = WebRTCEngineConfiguration::forSession(DeviceRole::viewer);
    viewerConfiguration.enableAudio = false;
    auto viewer = harness.make(viewerConfiguration);
    EXPECT_FALSE(viewer->hasLocalAudioTrack());
    const std::string offer = await(viewer->createOffer());
    EXPECT_NE(offer.find("m=video"), std::string::npos);
    EXPECT_EQ(offer.find("m=audio"), std::string::npos);
    EXPECT_NE(offer.find("m=application"), std::string::npos);

    const auto encoders = NativeWebRTCEngine::supportedVideoEncoderCodecs();
    EXPECT_NE(std::find(encoders.begin(), encoders.end(), "VP8"), encoders.end());
    // H264 entries carry their format parameters in brackets after the name, so they are found by
    // prefix, unlike the plain "VP8".
    const auto h264 = std::find_if(encoders.begin(), encoders.end(),
                                   [](const std::string& d) { return d.rfind("H264(", 0) == 0; });
    ASSERT_NE(h264, encoders.end());
    EXPECT_NE(h264->find("level-asymmetry-allowed=1;packetization-mode="), std::string::npos)
        << *h264;
    EXPECT_FALSE(NativeWebRTCEngine::supportedVideoDecoderCodecs().empty());
}

TEST_F(NativeEngine, SenderLimitsAreReadBack) {
    EventLog hostLog;
    auto pair = harness.makePair();
    hostLog.watch(*pair.host);
    negotiate(pair);
    ASSERT_TRUE(harness.waitUntil([&] { return hostLog.hasOpened({"control"}); }));
    // The expected minimum is the one asked for, but no more than half the maximum and no less
    // than 100,000. A maximum of 600,001 with 400,000 asked gives 300,000, the half rounded down.
    // A maximum of 150,000 would give 75,000, which is raised to 100,000. With 10,000,000 the
    // 300,000 asked for is well under half and stays as it is.
    const struct {
        std::int64_t max, min, fps, expectedMin;
    } cases[] = {
        {600'000, 300'000, 30, 300'000},       {600'001, 400'000, 30, 300'000},
        {150'000, 300'000, 15, 100'000},       {10'000'000, 300'000, 60, 300'000},
        {2'600'001, 2'000'000, 60, 1'300'000},
    };
    for (const auto& c : cases) {
        pair.host->applyVideoSenderLimits(c.max, c.min, c.fps);
        const VideoEncodingLimits limits = pair.host->currentVideoEncodingLimits();
        EXPECT_EQ(limits.maxBitrateBps, std::optional<std::int64_t>(c.max)) << c.max;
        EXPECT_EQ(limits.minBitrateBps, std::optional<std::int64_t>(c.expectedMin)) << c.max;
        EXPECT_EQ(limits.maxFramerate, std::optional<std::int64_t>(c.fps)) << c.max;
    }
}

}  // namespace kx::testing

namespace kx::testing {

// Frames pushed from a thread of their own until stop() returns.
class FramePusher {
  public:
    // The thread starts in the constructor's body, after the frame is filled and every other
    // member exists, since it uses them at once. The pusher shares ownership of the host, so that
    // engine lives at least as long as the pusher, even after stop().
    FramePusher(std::shared_ptr<WebRTCEngine> host, int width, int height)
        : host_(std::move(host)), frame_(PixelBuffer::create(width, height)) {
        std::fill_n(frame_->baseAddress(), frame_->bytesPerRow() * height, std::uint8_t{0x80});
        thread_ = std::thread([this] {
            // 480 frames of two channels are 10 ms of sound at 48,000 Hz, which matches the pause
            // at the end of each turn of the loop.
            std::vector<float> sound(480 * 2, 0.25f);
            while (!stopped_) {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                host_->pushHostVideoFrame(
                    *frame_, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                    VideoRotation::rotation0);
                if (auto audio = host_->customAudioDevice())
                    audio->enqueueRecordedFloat32Samples(sound.data(), 480, 2);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~FramePusher() { stop(); }
    // The loop looks at the flag once per turn, so the join can take a little over one pause of 10
    // ms. Calling it again does nothing, because the thread is no longer joinable; the destructor
    // relies on that after an explicit stop.
    void stop() {
        stopped_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::shared_ptr<WebRTCEngine> host_;
    std::optional<PixelBuffer> frame_;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

// The owner lets go of the receiving engine while its frames are being delivered: the release
// finishes, and no frame reaches the callbacks after it.
TEST_F(NativeEngine, AnEngineReleasedWhileFramesFlowStopsCleanly) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EventLog hostLog;
        auto pair = harness.makePair();
        hostLog.watch(*pair.host);
        // The callback shares ownership of the counter instead of capturing a local by reference,
        // so a frame delivered too late is counted and fails the comparison below instead of
        // writing to a dead variable.
        auto frames = std::make_shared<std::atomic<int>>(0);
        pair.viewer->callbacks().setOnRemoteVideoFrame(
            [frames](const WebRTCVideoFrameInfo&) { ++*frames; });
        auto renderer = std::make_shared<CountingRenderer>();
        pair.viewer->addRemoteVideoRenderer(renderer);
        negotiate(pair);
        ASSERT_TRUE(harness.waitUntil([&] { return hostLog.hasOpened({"control"}); }));
        FramePusher pusher(pair.host, 640, 360);
        // Frames have to be arriving at both the callback and the renderer before the release, or
        // the engine would be let go while idle and the race would not take place.
        ASSERT_TRUE(harness.waitUntil([&] { return *frames >= 3 && renderer->frames >= 3; }));

        // Released on another thread so that a hang can be noticed. As in the open and poll race,
        // a stuck task is ended by abort, because the future's destructor would wait for it
        // forever.
        auto release = std::async(std::launch::async, [&] { pair.viewer.reset(); });
        if (release.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::fprintf(stderr, "released while frames flow: hung\n");
            std::abort();
        }
        // The host keeps pushing every 10 ms or so during the pause that follows, so these counts
        // stay put only if delivery has really stopped.
        const int seen = *frames;
        const int rendered = renderer->frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(*frames, seen);
        EXPECT_EQ(renderer->frames, rendered);
        pusher.stop();
    }
}

// Run as root the library would put its task-queue threads under SCHED_FIFO, up to priority
// 98; they run at normal priority, an audio one at a bounded real-time priority at most.
TEST_F(NativeEngine, LibraryThreadsRunAtNormalPriorityWhileMediaFlows) {
    {  // is real-time scheduling open to this process at all?
        bool permitted = false;
        // Tried on a thread of its own because a new thread inherits its creator's scheduling by
        // default. Raising the test thread would make the engines' threads start out real-time and
        // spoil the check. Without the permission, threads would run at normal priority anyway and
        // the test would prove nothing, so it is skipped.
        std::thread probe([&] {
            sched_param param{};
            param.sched_priority = 1;
            permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        });
        probe.join();
        if (!permitted) GTEST_SKIP() << "real-time scheduling is not permitted here";
    }
    EventLog hostLog;
    std::atomic<int> frames{0};
    auto pair = harness.makePair();
    hostLog.watch(*pair.host);
    pair.viewer->callbacks().setOnRemoteVideoFrame([&](const WebRTCVideoFrameInfo&) { ++frames; });
    negotiate(pair);
    ASSERT_TRUE(harness.waitUntil([&] { return hostLog.hasOpened({"control"}); }));
    FramePusher pusher(pair.host, 640, 360);
    std::vector<float> playout(480 * 2);
    // Ten pictures and more than 4800 audio frames, 100 ms at 48,000 Hz, make sure that the video
    // and audio threads are up before they are inspected. The viewer's playout is pulled on every
    // turn, as nothing else in this test asks for its sound.
    ASSERT_TRUE(harness.waitUntil([&] {
        pair.viewer->customAudioDevice()->pullPlayoutInterleavedFloat32Samples(playout.data(), 480,
                                                                               2, 1.0f);
        return frames >= 10 && pair.host->customAudioDevice()->deliveredFrameCount() > 4800;
    }));

    int seen = 0;
    // Linux lists one directory per thread here, named by its thread id, with the thread's name in
    // comm. The walk covers the whole process, including the test's own threads.
    DIR* dir = opendir("/proc/self/task");
    ASSERT_TRUE(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        const pid_t tid = std::atoi(entry->d_name);
        sched_param param{};
        const int policy = sched_getscheduler(tid);
        if (policy < 0 || sched_getparam(tid, &param) != 0) continue;  // gone meanwhile
        ++seen;
        // Only the audio encoder's thread may be real-time, and then only up to the cap. At normal
        // priority it falls through to the general check and passes there too.
        if (name == "AudioEncoder" && (policy == SCHED_FIFO || policy == SCHED_RR))
            EXPECT_LE(param.sched_priority, NativeWebRTCEngine::audioRealtimePriorityCap);
        else
            EXPECT_EQ(policy, SCHED_OTHER) << name << " at priority " << param.sched_priority;
    }
    closedir(dir);
    // Guards against a walk that found next to nothing, in which case the checks in the loop would
    // pass without having looked at the library's threads.
    EXPECT_GT(seen, 10);
}

// The largest clip message either side sends crosses the "clip" channel both ways, and the
// channel stays open for the next one.
TEST_F(NativeEngine, TheLargestClipMessageCrossesTheChannel) {
    struct Received {
        std::mutex mutex;
        std::vector<std::string> texts;
        void watch(WebRTCEngine& engine) {
            engine.callbacks().setOnDataChannelMessage(
                [this](const std::string& label, const std::vector<std::uint8_t>& bytes, bool) {
                    // Messages on the other channels are left out, so the list holds clip messages
                    // alone and can be indexed by position further down.
                    if (label != "clip") return;
                    std::lock_guard lock(mutex);
                    texts.emplace_back(bytes.begin(), bytes.end());
                });
        }
        std::size_t count() {
            std::lock_guard lock(mutex);
            return texts.size();
        }
    } atHost, atViewer;
    EventLog hostLog;
    auto pair = harness.makePair();
    hostLog.watch(*pair.host);
    atHost.watch(*pair.host);
    atViewer.watch(*pair.viewer);
    // The handshake is spelled out here instead of calling negotiate(), because the test has to
    // see in the offer that the advertised message size equals the coordinator's own limit.
    const std::string offer = await(pair.viewer->createOffer());
    EXPECT_NE(offer.find("a=max-message-size:" +
                         std::to_string(ClipboardCoordinator::channelMessageLimit) + "\r\n"),
              std::string::npos);
    const std::string answer =
        await(pair.host->acceptOfferAndCreateAnswer(offer, pair.hostBridgePort, false));
    await(pair.viewer->acceptAnswer(answer, pair.viewerBridgePort, false));
    ASSERT_TRUE(harness.waitUntil([&] { return hostLog.hasOpened({"clip"}); }));
    ASSERT_TRUE(harness.waitUntil([&] { return pair.viewer->isDataChannelOpen("clip"); }));

    // A small message sent behind each large one. Its arrival, unchanged and in second place,
    // shows that the large one neither closed the channel nor disturbed the order.
    const std::string after = KXJSONCoding::makeEncoder().encode(
        ClipChannelMessage::get(ClipGetMessage{"pull-1", ClipboardKind::text}));
    std::size_t expected = 0;
    for (const ClipTextShape& shape : clipTextShapes) {
        SCOPED_TRACE(shape.name);
        const std::string text = largestOfferedText(shape);
        // A fresh coordinator for each shape, so the offer made next is its first one, and the
        // request for "clip-1" is answered with this shape's text and not an earlier one's.
        ClipboardCoordinator coordinator(true);
        (void)coordinator.makeOffer(text, true);
        const std::string message = KXJSONCoding::makeEncoder().encode(
            coordinator.answerRequest("clip-1", ClipboardKind::text));
        pair.viewer->sendText(message, "clip");
        pair.viewer->sendText(after, "clip");
        pair.host->sendText(message, "clip");
        pair.host->sendText(after, "clip");
        // Each side receives two messages per shape, and the lists are never cleared. After the
        // third shape expected is 6, so the large message is at index 4 and the small one at index
        // 5. The exact size check also catches a message delivered twice.
        expected += 2;
        ASSERT_TRUE(harness.waitUntil(
            [&] { return atHost.count() >= expected && atViewer.count() >= expected; }));
        for (Received* side : {&atHost, &atViewer}) {
            std::lock_guard lock(side->mutex);
            ASSERT_EQ(side->texts.size(), expected);
            const auto data =
                KXJSONCoding::makeDecoder().decode<ClipChannelMessage>(side->texts[expected - 2]);
            ASSERT_TRUE(data.get<ClipChannelMessage::Kind::data>());
            EXPECT_EQ(
                ClipboardCoordinator::acceptedText(*data.get<ClipChannelMessage::Kind::data>()),
                text);
            EXPECT_EQ(side->texts[expected - 1], after);
        }
        EXPECT_TRUE(pair.host->isDataChannelOpen("clip"));
        EXPECT_TRUE(pair.viewer->isDataChannelOpen("clip"));
    }
}

// Every failed handshake leaves its engine behind for good; past the bound no engine is made,
// with a log line. Run in a child process: the engines left behind would refuse the later
// tests' engines.
TEST_F(NativeEngine, EnginesOfFailedHandshakesAreBounded) {
    // This style runs the test binary anew for the child instead of only forking. A fork would
    // copy just the calling thread, leaving the child with library state whose threads are
    // missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [this] {
        std::mutex mutex;
        std::vector<std::string> logged;
        setRuntimeLogSink([&](std::string_view line) {
            std::lock_guard lock(mutex);
            logged.emplace_back(line);
        });
        bool refused = false;
        // Ten attempts are more than enough to reach the bound; if none is refused, the loop ends
        // with refused still false and the child exits with 1.
        for (int attempt = 0; attempt < 10 && !refused; ++attempt) {
            States viewerStates;  // outlives the engines, whose late events reach it
            EnginePair pair;
            try {
                pair = harness.makePair();
            } catch (const WebRTCEngineError& e) {
                // Only the error for a peer connection that could not be created counts as the
                // refusal. Another engine error also ends the loop, but makes the run fail.
                refused = e.is<webrtc::FailedToCreatePeerConnection>();
                break;
            }
            viewerStates.watch(*pair.viewer);
            const std::string offer = await(pair.viewer->createOffer());
            std::string answer =
                await(pair.host->acceptOfferAndCreateAnswer(offer, pair.hostBridgePort, false));
            char& digit = answer[answer.find("a=fingerprint:sha-256 ") + 22];
            digit = digit == 'A' ? 'B' : 'A';
            await(pair.viewer->acceptAnswer(answer, pair.viewerBridgePort, false));
            // Exit code 2 tells a handshake that never failed apart from a bound that was not
            // kept, which gives 1.
            if (!harness.waitUntil([&] { return viewerStates.has(&States::pc, "failed"); })) {
                std::fprintf(stderr, "no failed handshake\n");
                std::_Exit(2);
            }
        }
        // Each engine runs one network thread, and the pairs are out of scope by now, so the
        // threads still running under this name count the engines left behind.
        const int kept = static_cast<int>(test::threadsNamed("kx-rtc-network"));
        std::lock_guard lock(mutex);
        const bool said =
            !logged.empty() && logged.back().find("no engine made") != std::string::npos;
        std::fprintf(stderr, "refused=%d kept=%d said=%d\n", refused, kept, said);
        // Leaves at once, without destructors or exit handlers, which would otherwise run while
        // the threads of the leftover engines are still active. The line printed above is what the
        // parent matches, so a failure shows which of the three values was wrong.
        std::_Exit(refused && said && kept <= int(NativeWebRTCEngine::maxLeftoverEngines) ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "refused=1 kept=[1-4] said=1");
}

}  // namespace kx::testing

namespace kx::testing {
namespace {

// A picture that carries its number: 16 blocks across the top, white for a set bit, on a
// grey field whose shade follows the number (so every picture differs everywhere).
constexpr int kNumberBits = 16;

// The shade stays between 64 and 127, clear of both the black and the white blocks, and moves by 7
// for each step of the number, wrapping at 64: number 1 gives 71, number 2 gives 78. The sizes
// given should be the buffer's own, as the loops write that many pixels.
void paintNumbered(PixelBuffer& frame, int width, int height, std::uint32_t n) {
    const auto shade = static_cast<std::uint8_t>(0x40 + (n * 7) % 64);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.baseAddress() + static_cast<std::size_t>(y) * frame.bytesPerRow();
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            std::uint8_t v = shade;
            // The blocks fill the top quarter, lowest bit on the left. At a width of 640 each is
            // 40 pixels wide, so columns 0 to 39 show bit 0 and columns 600 to 639 show bit 15.
            if (y < height / 4) v = (n >> (x * kNumberBits / width)) & 1 ? 0xff : 0x00;
            p[0] = p[1] = p[2] = v;
            p[3] = 0xff;
        }
    }
}

// The number a decoded picture carries: each block's centre read from the luma.
std::uint32_t readNumber(const I420FrameBuffer& buffer) {
    std::uint32_t n = 0;
    // An eighth of the height is the middle of the painted quarter, and x is the middle of each
    // block: at a width of 640, column 20 for bit 0 and 620 for bit 15. Reading that far from the
    // edges tolerates compression blur, scaling and a cropped column. 128 lies about midway
    // between the luma of black and white.
    const int y = buffer.height() / 8;
    for (int bit = 0; bit < kNumberBits; ++bit) {
        const int x = (2 * bit + 1) * buffer.width() / (2 * kNumberBits);
        if (buffer.dataY()[y * buffer.strideY() + x] > 128) n |= 1u << bit;
    }
    return n;
}

// Keeps the number of every picture rendered, repeats included, so a test can check the order as
// well as the latest one.
class NumberReader final : public VideoRenderer {
  public:
    void renderFrame(const RemoteVideoFrame& frame) override {
        if (!frame.buffer) return;
        std::lock_guard lock(mutex);
        numbers.push_back(readNumber(*frame.buffer));
        width = frame.width;
        height = frame.height;
    }
    std::uint32_t last() {
        // Zero also stands for "nothing shown yet", so a number waited for with show() must not be
        // zero, or the wait would succeed before any picture arrived.
        std::lock_guard lock(mutex);
        return numbers.empty() ? 0 : numbers.back();
    }
    std::mutex mutex;
    std::vector<std::uint32_t> numbers;
    int width = 0, height = 0;
};

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Restricts the calling thread, and so every thread it starts, to its first count CPUs.
class AffinityLimit {
  public:
    // Picks from the CPUs already allowed, since others may be refused: with 2, 3 and 6 allowed
    // and a count of 2, it keeps 2 and 3. If fewer are allowed than asked for, it keeps them all.
    // Threads that already run are not affected, so the limit has to be in place before the
    // engines are made.
    explicit AffinityLimit(int count) {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t limited;
        CPU_ZERO(&limited);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &limited);
                ++taken;
            }
        sched_setaffinity(0, sizeof limited, &limited);
    }
    // Restores the calling thread only, so the object has to be destroyed on the thread that made
    // it. Threads started in between keep the narrow mask.
    ~AffinityLimit() { sched_setaffinity(0, sizeof saved_, &saved_); }

  private:
    cpu_set_t saved_;
};

}  // namespace

class H264Engine : public NativeEngine {
  protected:
    // A negotiated pair preferring videoCodec, the viewer's pictures read by reader.
    EnginePair connected(const std::string& videoCodec, std::shared_ptr<NumberReader> reader) {
        auto pair = harness.makePair(48000, videoCodec);
        hostLog.watch(*pair.host);
        pair.viewer->addRemoteVideoRenderer(reader);
        negotiate(pair);
        // EXPECT and not ASSERT, because a function that returns a value cannot use the latter. A
        // pair that failed to connect is still returned, and the test fails on this line.
        EXPECT_TRUE(harness.waitUntil([&] { return hostLog.hasOpened({"control"}); }));
        return pair;
    }
    // Pushes picture n until the viewer shows it (the first pictures may come before the
    // encoder is set up), or once and waits for it (an encoder must not hold a picture back
    // until the next one comes).
    bool show(EnginePair& pair, PixelBuffer& frame, int width, int height, NumberReader& reader,
              std::uint32_t n, bool once = false) {
        // Painted over the whole buffer, not the size pushed, so that the number still spans the
        // full width after the engine has cropped or scaled it.
        paintNumbered(frame, frame.width(), frame.height(), n);
        // The single push happens before the wait, and the wait then only looks. If the encoder
        // held the picture back for a following one, the viewer would never show it and the wait
        // would run out after ten seconds.
        if (once)
            pair.host->pushHostVideoFrame(frame, width, height, nowNs(), VideoRotation::rotation0);
        return harness.waitUntil(
            [&] {
                if (!once)
                    pair.host->pushHostVideoFrame(frame, width, height, nowNs(),
                                                  VideoRotation::rotation0);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return reader.last() == n;
            },
            10'000);
    }
    std::uint64_t bytesSent(EnginePair& pair) {
        return await(pair.host->collectStats()).videoBytesSent;
    }
    EventLog hostLog;  // outlives the engines that call it
};

// Every picture pushed is shown by the viewer's decoder as pushed, in order, without waiting
// for the next one; an odd size is cropped to even (4:2:0), by the host's source or by the
// encoder.
TEST_F(H264Engine, OurEncoderIsChosenAndTheDecoderShowsEveryPicture) {
    // pushedOnce: each picture after the first is pushed once and must be shown without
    // another behind it. Not at 1080p: while the bandwidth estimate ramps up, a whole new
    // 1080p picture exceeds a frame's share and the one after it gets almost no bits (it is
    // shown right only when pushed again).
    struct Case {
        int bufferWidth, bufferHeight, pushedWidth, pushedHeight, width, height;
        bool pushedOnce;
    };
    for (const Case c :
         {Case{1920, 1080, 1920, 1080, 1920, 1080, false}, Case{641, 361, 640, 360, 640, 360, true},
          Case{640, 360, 640, 360, 640, 360, true}, Case{641, 361, 641, 361, 640, 360, true}}) {
        SCOPED_TRACE(std::to_string(c.pushedWidth) + "x" + std::to_string(c.pushedHeight));
        auto reader = std::make_shared<NumberReader>();
        auto pair = connected("H264", reader);
        auto frame = PixelBuffer::create(c.bufferWidth, c.bufferHeight);
        ASSERT_TRUE(frame);
        std::vector<std::uint32_t> pushed;
        for (std::uint32_t i = 1; i <= 12; ++i) {
            // Spreads the bits, so that neighbouring pictures differ in several blocks: 1 gives
            // 0x1357 and 2 gives 0x26ae. For the twelve values used here the numbers are distinct
            // and none is zero, which the reader needs.
            pushed.push_back(i * 0x1357 % 0xffff);
            ASSERT_TRUE(show(pair, *frame, c.pushedWidth, c.pushedHeight, *reader, pushed.back(),
                             c.pushedOnce && i > 1))
                << i;
        }
        {
            std::lock_guard lock(reader->mutex);
            EXPECT_EQ(reader->width, c.width);
            EXPECT_EQ(reader->height, c.height);
            // Nothing garbled or out of order: the pictures shown, repeats left out, are the
            // pictures pushed (with a starved picture in between where pushed again).
            std::vector<std::uint32_t> shown;
            // Runs of one number collapse to a single entry, as the first picture, and at 1080p
            // every picture, is pushed repeatedly: 1, 1, 2, 2, 2 becomes 1, 2.
            for (const std::uint32_t n : reader->numbers)
                if (shown.empty() || shown.back() != n) shown.push_back(n);
            if (c.pushedOnce) {
                EXPECT_EQ(shown, pushed);
            } else {
                // Checks that the pushed pictures appear in order with others allowed in between.
                // With A, B, C pushed, A, X, B, C reaches 3 and passes, while A, C, B skips C,
                // matches B and ends at 2.
                std::size_t next = 0;
                for (const std::uint32_t n : shown)
                    if (next < pushed.size() && n == pushed[next]) ++next;
                EXPECT_EQ(next, pushed.size()) << "pushed, shown out of order";
            }
        }
        // The x264 encoder can hand over to a fallback, and the pictures would still be right. The
        // implementation name shows that no such handover took place.
        const WebRTCEngineStats stats = await(pair.host->collectStats());
        EXPECT_EQ(stats.videoCodecMime, std::optional<std::string>("video/H264"));
        EXPECT_EQ(stats.encoderImplementation, std::optional<std::string>("x264"));
    }
}

// A still picture costs almost nothing once sent; a requested key frame is a whole picture.
TEST_F(H264Engine, KeyFrameOnRequest) {
    auto reader = std::make_shared<NumberReader>();
    auto pair = connected("H264", reader);
    auto frame = PixelBuffer::create(1280, 720);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(show(pair, *frame, 1280, 720, *reader, 0x5a5a));
    // Pushes the unchanged picture 15 times over about 300 ms, then leaves 200 ms for the last
    // packets to go out before the bytes are counted again.
    auto window = [&] {
        const std::uint64_t before = bytesSent(pair);
        for (int i = 0; i < 15; ++i) {
            pair.host->pushHostVideoFrame(*frame, 1280, 720, nowNs(), VideoRotation::rotation0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return bytesSent(pair) - before;
    };
    // The result is thrown away: after the first picture the encoder still spends bits on refining
    // it, and those would inflate the figure taken as still.
    window();  // the picture settles
    const std::uint64_t still = window();
    pair.host->requestHostKeyFrame();
    const std::uint64_t withKey = window();
    // Compared with the still window instead of a fixed size, because other traffic on the video
    // stream is in both. The margin of 2000 bytes keeps small variations from passing for a key
    // frame.
    EXPECT_GT(withKey, still + 2000) << still;
}

// The test scene changes every frame; the encoder keeps to the sender's cap over seconds.
TEST_F(H264Engine, TargetBitrateIsHeld) {
    auto reader = std::make_shared<NumberReader>();
    auto pair = connected("H264", reader);
    constexpr std::int64_t kCapBps = 1'000'000;
    pair.host->applyVideoSenderLimits(kCapBps, 300'000, 30);
    auto frame = PixelBuffer::create(1280, 720);
    ASSERT_TRUE(frame);
    std::uint32_t n = 1;
    // Every picture has a new number and so a new shade over the whole field, which keeps the
    // encoder from saving bits on a scene that stands still.
    auto run = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            paintNumbered(*frame, 1280, 720, n++);
            pair.host->pushHostVideoFrame(*frame, 1280, 720, nowNs(), VideoRotation::rotation0);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    };
    run(2000);  // the estimate ramps up to the cap
    const std::uint64_t before = bytesSent(pair);
    const auto start = std::chrono::steady_clock::now();
    run(3000);
    // The time that really passed is used, since the loop can run past its 3000 ms. At the cap, 3
    // seconds would carry 375,000 bytes. The lower bound of 0.4 catches an encoder that stays
    // under the cap only by starving the picture.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double bps = static_cast<double>(bytesSent(pair) - before) * 8 / seconds;
    EXPECT_LT(bps, kCapBps * 1.2);
    EXPECT_GT(bps, kCapBps * 0.4);
}

// Our encoder changes nothing peers see: the offer's H264 formats are the library's own.
TEST_F(H264Engine, SdpListsTheLibrarysFormats) {
    auto configuration = WebRTCEngineConfiguration::forSession(DeviceRole::viewer);
    configuration.preferredVideoCodec = "H264";
    auto viewer = harness.make(configuration);
    const std::string offer = await(viewer->createOffer());
    EXPECT_EQ(firstVideoCodec(offer), "H264");
    for (const std::string& codec : NativeWebRTCEngine::supportedVideoEncoderCodecs()) {
        if (codec.rfind("H264(", 0) != 0) continue;
        const auto at = codec.find("profile-level-id=");
        ASSERT_NE(at, std::string::npos) << codec;
        // 23 characters take "profile-level-id=" and its six hex digits, and 20 take
        // "packetization-mode=" and its single digit, so whatever else the entry holds is left out
        // of the comparison.
        const std::string profile = codec.substr(at, 23);
        const std::string mode = codec.substr(codec.find("packetization-mode="), 20);
        bool listed = false;
        for (std::size_t line = offer.find("a=fmtp:"); line != std::string::npos;
             line = offer.find("a=fmtp:", line + 1)) {
            const std::string text = offer.substr(line, offer.find('\n', line) - line);
            // Both parts have to be on the same line. One profile can be offered with either
            // packetization mode, and matching them apart could combine two different formats.
            listed = listed || (text.find(profile) != std::string::npos &&
                                text.find(mode) != std::string::npos);
        }
        EXPECT_TRUE(listed) << codec;
    }
}

// A process allowed two CPUs gets no more encoder threads than that, whatever the machine
// has: the library's VP8 encoder and ours alike.
TEST_F(H264Engine, TwoCpusStartNoMoreEncoderThreadsThanThat) {
    for (const char* codec : {"VP8", "H264"}) {
        SCOPED_TRACE(codec);
        // Set before the engines are made, so that their threads inherit the mask and pool sizes
        // are worked out from two CPUs. It is also destroyed after the pair, once per codec, so
        // the second round starts from the full mask again.
        AffinityLimit limit(2);
        auto reader = std::make_shared<NumberReader>();
        auto pair = connected(codec, reader);
        auto frame = PixelBuffer::create(1920, 1080);
        ASSERT_TRUE(frame);
        // Waiting until the viewer shows a picture means the encoder is set up and its threads
        // exist when they are counted. At two CPUs the rule for x264's slice threads gives one,
        // half of them.
        ASSERT_TRUE(show(pair, *frame, 1920, 1080, *reader, 0x2468));
        // The encoder's threads are started by the encoder queue's and carry its name.
        EXPECT_GE(test::threadsNamed("EncoderQueue"), 1u);
        EXPECT_LE(test::threadsNamed("EncoderQueue"), 2u);
    }
}

}  // namespace kx::testing

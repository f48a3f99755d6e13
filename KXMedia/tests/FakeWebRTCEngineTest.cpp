// What the fake adds to the contract: scripting, recording, the send-buffer model, sender
// limits and the fake audio device.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iterator>

#include "KXMedia/tests/FakeEngineHarness.hpp"

namespace kx::testing {
namespace {

// Gives each test its own harness, and with it its own manual clock and executor. Time passes when
// a test waits through the harness, so delays and timeouts can be checked to the millisecond.
class FakeWebRTCEngineTest : public ::testing::Test {
  protected:
    // Starts the task, then moves the manual clock on until it is done, for at most the harness's
    // default of 120 s. take() hands back the result or throws the error the task ended with,
    // which is why tests can wrap await in try blocks.
    template <class T>
    T await(Task<T> task) {
        auto outcome = harness.start(std::move(task));
        EXPECT_TRUE(harness.waitUntil([&] { return outcome->isDone(); }));
        if constexpr (std::is_void_v<T>)
            outcome->take();
        else
            return outcome->take();
    }
    // Answers a minimal offer without any viewer joined, then waits for "control": channels open
    // after a delay on the manual clock, so they are not yet usable when the answer returns.
    std::shared_ptr<FakeWebRTCEngine> connectedHost(FakeWebRTCEngineOptions options = {}) {
        auto host =
            harness.makeFake(WebRTCEngineConfiguration::forSession(DeviceRole::host), options);
        await(host->acceptOfferAndCreateAnswer("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n", 40000,
                                               false));
        EXPECT_TRUE(harness.waitUntil([&] { return host->isDataChannelOpen("control"); }));
        return host;
    }

    // Holds its fakes by weak pointer, so a test that drops its own pointer really releases the
    // engine.
    FakeEngineHarness harness;
};

TEST_F(FakeWebRTCEngineTest, ScriptedFailuresCarryTheirTexts) {
    auto viewer = harness.makeFake(WebRTCEngineConfiguration::forSession(DeviceRole::viewer));
    viewer->failNext(FakeEngineStep::createOffer, "nil offer");
    try {
        await(viewer->createOffer());
        ADD_FAILURE();
    } catch (const WebRTCEngineError& error) {
        EXPECT_TRUE(error.is<webrtc::SdpOperationFailed>());
        EXPECT_EQ(error.text(), "nil offer");
    }
    // With false as the last argument the loopback candidate is added inside acceptAnswer, so a
    // failure scripted for addCandidate comes out of that call. Its text gets the step's name in
    // front, unlike the createOffer text above.
    viewer->failNext(FakeEngineStep::addCandidate, "refused");
    try {
        await(viewer->acceptAnswer("v=0\r\na=mid:audio\r\n", 42000, false));
        ADD_FAILURE();
    } catch (const WebRTCEngineError& error) {
        EXPECT_EQ(error.text(), "addCandidate: refused");
    }
    // A failed injection still counts as the one injection.
    EXPECT_TRUE(viewer->isLoopbackCandidateInjected());
    // The list records candidates that were taken, so it stays empty although the injected flag is
    // set.
    EXPECT_TRUE(viewer->addedRemoteCandidates().empty());
}

TEST_F(FakeWebRTCEngineTest, OfferIsRewrittenAndCandidateNamesFirstMid) {
    auto configuration = WebRTCEngineConfiguration::forSession(DeviceRole::viewer);
    // Moves the H264 payload types 102 and 103 ahead of 96 and 97 in the video line, and makes
    // H264 the codec that receives the start bitrate.
    configuration.preferredVideoCodec = "H264";
    auto viewer = harness.makeFake(configuration);
    const std::string offer = await(viewer->createOffer());
    EXPECT_NE(offer.find("m=video 9 UDP/TLS/RTP/SAVPF 102 103 96 97"), std::string::npos);
    EXPECT_NE(offer.find("x-google-start-bitrate=3000"), std::string::npos);
    EXPECT_NE(offer.find("maxaveragebitrate=128000"), std::string::npos);
    EXPECT_NE(viewer->localDescription()->find("a=candidate:"), std::string::npos);  // kept locally
    // The mid is written with spaces around it and must come out trimmed, as the "video" before
    // the bar below. With true as the last argument the candidate is held back until
    // allowLoopbackCandidate(), which builds it with the port given here, 42000.
    await(viewer->acceptAnswer("v=0\r\nm=video 9 X 96\r\na=mid: video \r\n", 42000, true));
    EXPECT_TRUE(viewer->addedRemoteCandidates().empty());
    await(viewer->allowLoopbackCandidate());
    EXPECT_EQ(
        viewer->addedRemoteCandidates(),
        std::vector<std::string>{"video|candidate:1 1 udp 2130706431 127.0.0.1 42000 typ host"});
}

TEST_F(FakeWebRTCEngineTest, HeldStepWaitsUntilReleasedOrClosed) {
    auto viewer = harness.makeFake(WebRTCEngineConfiguration::forSession(DeviceRole::viewer));
    viewer->holdNext(FakeEngineStep::createOffer);
    auto offer = harness.start(viewer->createOffer());
    // The condition is never met, so this just lets 1000 ms of manual time pass, to show that a
    // held step does not finish by itself.
    harness.waitUntil([] { return false; }, 1000);
    EXPECT_FALSE(offer->isDone());
    EXPECT_EQ(viewer->heldCount(), 1u);
    viewer->releaseHeld();
    ASSERT_TRUE(harness.waitUntil([&] { return offer->isDone(); }));
    EXPECT_NO_THROW(offer->take());

    // Closing ends a held stats call without an error: it returns the seed values, not the
    // scripted 5000 bytes. A held answer, by contrast, fails when its engine goes away, as the
    // next test shows.
    viewer->holdNext(FakeEngineStep::stats);
    viewer->scriptStats([] {
        WebRTCEngineStats stats;
        stats.videoBytesReceived = 5000;
        return stats;
    }());
    auto stats = harness.start(viewer->collectStats());
    EXPECT_FALSE(stats->isDone());
    viewer->close();
    ASSERT_TRUE(harness.waitUntil([&] { return stats->isDone(); }));
    EXPECT_EQ(stats->take(), WebRTCEngineStats::seed("new", "new"));
}

// The controller drops its engine while an answer is held and a channel open is polling:
// both complete as after close(), nothing touches the released engine.
TEST_F(FakeWebRTCEngineTest, ReleasedEngineCompletesItsOperations) {
    auto host = harness.makeFake(WebRTCEngineConfiguration::forSession(DeviceRole::host));
    host->holdNext(FakeEngineStep::createAnswer);
    auto answer = harness.start(host->acceptOfferAndCreateAnswer("v=0\r\n", 1, false));
    auto open = harness.start(host->openDataChannel("file-r", true, std::nullopt, 60000));
    EXPECT_FALSE(answer->isDone() || open->isDone());
    // This is the last strong pointer, since the harness keeps weak ones, so the engine is
    // destroyed here with both operations still pending. They must end with an error instead of
    // waiting forever.
    host.reset();
    ASSERT_TRUE(harness.waitUntil([&] { return answer->isDone() && open->isDone(); }));
    EXPECT_THROW(answer->take(), WebRTCEngineError);
    EXPECT_THROW(open->take(), WebRTCEngineError);
}

// The wait is counted in 5 ms steps: with 20 ms the error follows the fourth sleep, even when
// the channel opened during that sleep (at 17 ms); opening before the last look succeeds.
TEST_F(FakeWebRTCEngineTest, OpenTimeoutFollowsTheLastSleepWithoutAnotherLook) {
    // The channel is looked at after 0, 5, 10 and 15 ms, and the wait ends at 20. Opening at 13 ms
    // is seen by the look at 15; opening at 17 falls after that look, so the call fails.
    const struct {
        std::int64_t openDelayMs;
        bool opens;
    } cases[] = {{17, false}, {13, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.openDelayMs);
        FakeWebRTCEngineOptions options;
        options.channelOpenDelayMs = c.openDelayMs;  // also for the channel opened here
        auto host = connectedHost(options);
        auto open = harness.start(host->openDataChannel("file-t", true, std::nullopt, 20));
        ASSERT_TRUE(harness.waitUntil([&] { return open->isDone(); }));
        if (c.opens) {
            EXPECT_NO_THROW(open->take());
            continue;
        }
        try {
            open->take();
            ADD_FAILURE();
        } catch (const WebRTCEngineError& error) {
            EXPECT_EQ(error.text(), "file-t open timeout");
        }
        // The timeout ends the wait but does not close the channel, which did open at 17 ms.
        EXPECT_TRUE(host->isDataChannelOpen("file-t"));
    }
}

TEST_F(FakeWebRTCEngineTest, SendBufferDrainsOnTheClockAndRefusesBeyondItsLimit) {
    FakeWebRTCEngineOptions options;
    options.drainBytesPerMs = 1000;
    options.sendBufferLimit = 10'000;
    auto host = connectedHost(options);
    std::vector<std::uint64_t> amounts;
    host->callbacks().setOnDataChannelBufferedAmountChange(
        [&](const std::string&, std::uint64_t amount) { amounts.push_back(amount); });
    // Drained at 1000 bytes per ms, but the clock stands still between the two sends: the second
    // would bring the buffer to 12000 bytes, over the limit of 10000, and is refused whole.
    host->sendData(std::vector<std::uint8_t>(6000), "clip", true);
    EXPECT_EQ(host->bufferedAmount("clip"), 6000u);
    try {
        host->sendData(std::vector<std::uint8_t>(6000), "clip", true);
        ADD_FAILURE();
    } catch (const WebRTCEngineError& error) {
        EXPECT_EQ(error.text(), "clip sendData returned false");
    }
    EXPECT_TRUE(host->isDataChannelOpen("clip"));  // a refused send leaves the channel open
    const std::int64_t before = harness.timers.nowMs();
    // Going from 6000 bytes down to 1000 takes 5 ms at this drain rate, so the first poll after
    // the start already finds the threshold reached. Reaching it exactly is enough.
    await(host->waitForBufferedAmount("clip", 1000, 30000));
    EXPECT_EQ(harness.timers.nowMs() - before, 5);  // polled in 5 ms steps
    EXPECT_EQ(host->bufferedAmount("clip"), 1000u);
    // The callbacks run on the fake's event thread; draining it makes sure that amounts is
    // complete before it is read.
    host->drainEvents();
    EXPECT_EQ(amounts, std::vector<std::uint64_t>{6000});  // the amount just sent
    // The refused message is not recorded as sent.
    ASSERT_EQ(host->sentMessages().size(), 1u);
    EXPECT_EQ(host->sentMessages()[0].label, "clip");
}

TEST_F(FakeWebRTCEngineTest, UnpairedHostSeesTheViewersFixedChannels) {
    // No viewer is joined to this host, so the fake itself has to supply the four channels that a
    // viewer would have created.
    auto host = connectedHost();
    for (const char* label : {"control", "input", "clip"})
        EXPECT_EQ(host->channelSettings(label), (FakeChannelSettings{true, std::nullopt, true}));
    EXPECT_EQ(host->channelSettings("pointer"), (FakeChannelSettings{false, 0, true}));
    EXPECT_EQ(host->audioSenderMaxBitrateBps(), 128000u);
}

// The first three fields are the arguments of applyVideoSenderLimits, the others what must come
// out of them.
struct LimitCase {
    std::int64_t max, min, fps;
    std::int64_t effectiveMin;
    double scale;
    bool balanced;
    std::int64_t bweMax;
};

TEST_F(FakeWebRTCEngineTest, SenderLimitsFollowTheSenderRules) {
    auto host = connectedHost();
    // Connecting already applies one set of limits, before the test has asked for any.
    const FakeSenderLimits initial = host->appliedSenderLimits().at(0);
    EXPECT_EQ(initial.maxBitrateBps, 10'000'000);
    EXPECT_EQ(initial.bweMaxBitrateBps, 10'192'000);
    EXPECT_FALSE(initial.bweCurrentBitrateBps);  // the first, nothing to lower from
    // The cases sit on both sides of two thresholds. Up to 600'000 the picture is halved and
    // degradation is balanced. The total limit adds 48'000 up to 600'000, 96'000 up to 2'600'000
    // and 192'000 above. The minimum is capped at half the maximum, but that cap does not go below
    // 100'000: 500'000 gives 250'000, while 150'000 gives 100'000 and not 75'000.
    const LimitCase cases[] = {
        {600'000, 300'000, 30, 300'000, 2.0, true, 648'000},
        {600'001, 300'000, 30, 300'000, 1.0, false, 696'001},
        {2'600'000, 300'000, 30, 300'000, 1.0, false, 2'696'000},
        {2'600'001, 300'000, 30, 300'000, 1.0, false, 2'792'001},
        {150'000, 300'000, 15, 100'000, 2.0, true, 198'000},
        {500'000, 300'000, 30, 250'000, 2.0, true, 548'000},
    };
    for (const auto& c : cases) {
        host->applyVideoSenderLimits(c.max, c.min, c.fps);
        const FakeSenderLimits applied = host->appliedSenderLimits().back();
        EXPECT_EQ(applied.minBitrateBps, c.effectiveMin) << c.max;
        EXPECT_EQ(applied.scaleResolutionDownBy, c.scale) << c.max;
        EXPECT_EQ(applied.balancedDegradation, c.balanced) << c.max;
        EXPECT_EQ(applied.bweMaxBitrateBps, c.bweMax) << c.max;
        // The limits reported back hold the minimum after capping, not the one asked for.
        EXPECT_EQ(host->currentVideoEncodingLimits(),
                  (VideoEncodingLimits{c.max, c.effectiveMin, c.fps}));
    }
    // The last case left the maximum at 500'000, so it has to be raised first for the next call to
    // be a lowering.
    host->applyVideoSenderLimits(10'000'000, 300'000, 60);
    host->applyVideoSenderLimits(5'000'000, 300'000, 60);  // lowering names the current rate
    EXPECT_EQ(host->appliedSenderLimits().back().bweCurrentBitrateBps, 5'000'000);

    auto viewer = harness.makeFake(WebRTCEngineConfiguration::forSession(DeviceRole::viewer));
    viewer->applyVideoSenderLimits(1'000'000, 300'000, 30);  // no video sender: nothing
    EXPECT_TRUE(viewer->appliedSenderLimits().empty());
    EXPECT_EQ(viewer->currentVideoEncodingLimits(), VideoEncodingLimits{});
}

// The counter is atomic because frames arrive on a fake's event thread while the test thread reads
// it.
struct CountingRenderer : VideoRenderer {
    std::atomic<int> frames{0};
    void renderFrame(const RemoteVideoFrame&) override { ++frames; }
};

TEST_F(FakeWebRTCEngineTest, PairedHostFramesReachTheViewersRenderers) {
    auto pair = harness.makePair();
    // The cast holds because makePair() builds both engines as FakeWebRTCEngine.
    auto& viewer = static_cast<FakeWebRTCEngine&>(*pair.viewer);
    std::mutex mutex;
    std::vector<WebRTCVideoFrameInfo> infos;
    std::vector<std::string> tracks;
    viewer.callbacks().setOnRemoteVideoFrame([&](const WebRTCVideoFrameInfo& info) {
        std::lock_guard lock(mutex);
        infos.push_back(info);
    });
    viewer.callbacks().setOnRemoteVideoTrackAttached([&](const std::string& id) {
        std::lock_guard lock(mutex);
        tracks.push_back(id);
    });
    auto renderer = std::make_shared<CountingRenderer>();
    viewer.addRemoteVideoRenderer(renderer);
    // Adding the same renderer again has no effect; otherwise each frame would be counted twice
    // and the total below would be 6.
    viewer.addRemoteVideoRenderer(renderer);
    EXPECT_EQ(viewer.rendererCount(), 1u);

    const std::string offer = await(pair.viewer->createOffer());
    const std::string answer = await(pair.host->acceptOfferAndCreateAnswer(offer, 1, false));
    await(pair.viewer->acceptAnswer(answer, 2, false));
    ASSERT_TRUE(harness.waitUntil([&] { return viewer.isDataChannelOpen("control"); }));
    auto frame = PixelBuffer::create(1920, 1080);
    // Without a size the frame is reported with the buffer's own, 1920 × 1080. The third push
    // names 1280 × 720, and that is what the viewer is told although the buffer is the same.
    pair.host->pushHostVideoFrame(*frame, 1000, VideoRotation::rotation0);
    pair.host->pushHostVideoFrame(*frame, 2000, VideoRotation::rotation0);
    pair.host->pushHostVideoFrame(*frame, 1280, 720, 3000, VideoRotation::rotation0);
    pair.host->pushHostVideoFrame(*frame, 0, 720, 4000, VideoRotation::rotation0);  // dropped
    // Frames are handed over on the event threads, so the counts can be checked once these are
    // quiet.
    harness.settle();
    EXPECT_EQ(renderer->frames.load(), 3);
    std::lock_guard lock(mutex);
    EXPECT_EQ(tracks, std::vector<std::string>{"kx-video-host"});
    ASSERT_EQ(infos.size(), 3u);
    // The last field is the viewer's running frame count: 2 for the second push and 3 for the
    // third. The frame of zero width arrives nowhere.
    EXPECT_EQ(infos[1], (WebRTCVideoFrameInfo{1920, 1080, 2000, 2}));
    EXPECT_EQ(infos[2], (WebRTCVideoFrameInfo{1280, 720, 3000, 3}));
}

TEST_F(FakeWebRTCEngineTest, ClosingOneSideClosesThePeersChannels) {
    auto pair = harness.makePair();
    std::atomic<int> closes{0};
    pair.host->callbacks().setOnDataChannelClose([&](const std::string&) { ++closes; });
    const std::string offer = await(pair.viewer->createOffer());
    await(pair.viewer->acceptAnswer(await(pair.host->acceptOfferAndCreateAnswer(offer, 1, false)),
                                    2, false));
    ASSERT_TRUE(harness.waitUntil([&] { return pair.host->isDataChannelOpen("clip"); }));
    pair.viewer->close();
    harness.settle();
    // One close for each of the channels control, input, clip and pointer.
    EXPECT_EQ(closes.load(), 4);
    EXPECT_FALSE(pair.host->isDataChannelOpen("control"));
}

TEST_F(FakeWebRTCEngineTest, FactoryPairsByRoleAndFailsOnRequest) {
    FakeWebRTCEngineFactory factory(harness.executor, harness.timers);
    factory.setPairing(true);
    // The scripted failure is used up by the first makeEngine call. The next call for the same
    // role succeeds, and the failed engine is not among the two counted below.
    factory.failNextEngine(webrtc::FailedToGenerateCertificate{});
    EXPECT_THROW(factory.makeEngine(WebRTCEngineConfiguration::forSession(DeviceRole::host)),
                 WebRTCEngineError);
    auto host = factory.makeEngine(WebRTCEngineConfiguration::forSession(DeviceRole::host));
    auto viewer = factory.makeEngine(WebRTCEngineConfiguration::forSession(DeviceRole::viewer));
    EXPECT_EQ(factory.latest(DeviceRole::viewer), viewer);
    EXPECT_EQ(factory.engines().size(), 2u);
    std::atomic<int> messages{0};
    host->callbacks().setOnDataChannelMessage(
        [&](const std::string&, const std::vector<std::uint8_t>&, bool) { ++messages; });
    // Nothing joins the two engines by hand: with pairing on, the factory connects the host and
    // viewer it made, so the usual offer and answer are enough.
    const std::string offer = await(viewer->createOffer());
    await(viewer->acceptAnswer(await(host->acceptOfferAndCreateAnswer(offer, 1, false)), 2, false));
    ASSERT_TRUE(harness.waitUntil([&] { return viewer->isDataChannelOpen("input"); }));
    viewer->sendText("{\"t\":\"key\"}", "input");
    ASSERT_TRUE(harness.waitUntil([&] { return messages.load() == 1; }));
    // The factory does not keep its engines alive: once the test drops the viewer, it is gone from
    // the list.
    viewer.reset();
    EXPECT_EQ(factory.engines().size(), 1u);
}

// The device core is KXCustomAudioDevice's (tested there); the fake adds the scripted engine.
TEST(FakeCustomAudioDevice, KeepsDeliveriesPlaysQueuedSoundAndObeysTheEngine) {
    FakeCustomAudioDevice device(0, 0, 7);  // normalised to 48000 Hz, 2 and 2
    EXPECT_EQ(device.sampleRate(), 48000);
    EXPECT_EQ(device.inputChannels(), 2);
    // Samples are clamped to ±1 and scaled by 32767, so ±1.5 gives ±32767, and 0.5 gives 16383.5,
    // rounded to 16384. NaN becomes silence.
    const float floats[] = {1.5f, -1.5f, 0.5f, std::nanf("")};
    std::vector<float> chunk(960, 0.0f);
    std::copy(std::begin(floats), std::end(floats), chunk.begin());
    device.enqueueRecordedFloat32Samples(chunk.data(), 480, 2);
    EXPECT_EQ(device.deliveredFrameCount(), 480u);
    const auto delivered = device.deliveredSamples();
    ASSERT_EQ(delivered.size(), 960u);
    EXPECT_EQ((std::vector<std::int16_t>(delivered.begin(), delivered.begin() + 4)),
              (std::vector<std::int16_t>{32767, -32767, 16384, 0}));
    // A delivery that the engine refuses is not kept, but its status is remembered.
    device.setDeliverStatus(-1);
    device.enqueueRecordedFloat32Samples(chunk.data(), 480, 2);
    EXPECT_EQ(device.deliveredFrameCount(), 480u);
    EXPECT_EQ(device.lastDeliverStatus(), -1);
    // While recording is off, sound is not delivered even though the status is good again: the
    // total stays at the 480 × 2 samples of the first call.
    device.setRecording(false);
    device.setDeliverStatus(0);
    device.enqueueRecordedFloat32Samples(chunk.data(), 480, 2);
    EXPECT_EQ(device.deliveredSamples().size(), 960u);

    // Two interleaved frames. 16384 / 32768 = 0.5, and the gain of 0.5 makes it 0.25.
    device.queuePlayout({16384, -16384, 16384, 0});
    float left[2], right[2];
    EXPECT_TRUE(device.pullPlayoutDeinterleavedFloat32Left(left, right, 2, 0.5f));
    EXPECT_EQ((std::vector<float>{left[0], right[0], left[1], right[1]}),
              (std::vector<float>{0.25f, -0.25f, 0.25f, 0.0f}));
    device.setPlayoutStatus(-2);
    std::int16_t out[960];
    EXPECT_FALSE(device.pullPlayoutInt16Samples(out, 480, 2));
    EXPECT_EQ(device.lastPlayoutStatus(), -2);
    device.setPlayoutStatus(0);
    device.setPlaying(false);
    // The marker shows that a pull while stopped reports failure and still overwrites the buffer
    // with silence, so a caller does not play stale samples.
    out[0] = 5;
    EXPECT_FALSE(device.pullPlayoutInt16Samples(out, 2, 2));
    EXPECT_EQ(out[0], 0);
}

}  // namespace
}  // namespace kx::testing

/*
 * Tests the bridge that plays pulled audio into an output device, and the rules that choose which
 * sound devices may be recorded. The fake backend opens streams that render from a real thread, so
 * starting, stopping and swapping handlers are tested against concurrent render cycles. Other
 * tests call render directly, where every sample can be checked. The device rules at the end are
 * plain functions over lists of names and need no backend.
 */
#include "KXMedia/VirtualMicOutputBridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KXMedia/SoundDevices.hpp"

namespace kx {
namespace {

// Like a sound server's threaded loop: the first render cycle comes from the server's thread
// before openPlayback returns, and the stream's end waits for its thread.
class ThreadedPlayback final : public AudioPlaybackStream {
  public:
    ThreadedPlayback(AudioRenderCallback render, std::atomic<int>& live)
        : live_(live), thread_([this, render] {
              std::vector<float> buffer(2 * 480);
              while (!done_) {
                  render(buffer.data(), 480, 2);
                  ++cycles;
              }
          }) {
        ++live_;
    }
    ~ThreadedPlayback() override {
        // The flag has to be set before the join, or the render loop would never end. The live
        // count drops after the join, so a count of 0 means that no thread can still call render.
        done_ = true;
        thread_.join();
        --live_;
    }
    std::atomic<int> cycles{0};

  private:
    std::atomic<int>& live_;
    std::atomic<bool> done_{false};
    // Declared last because members are initialised in order of declaration: the thread reads
    // done_ and cycles as soon as it starts, so both must exist by then.
    std::thread thread_;
};

class FakeOutput final : public AudioOutputBackend {
  public:
    std::optional<std::uint32_t> sinkIndex(const std::string& name) override {
        return hasSink && name == sound::internalOutputDeviceUID ? std::optional(7u) : std::nullopt;
    }
    std::optional<std::uint32_t> sourceIndex(const std::string& name) override {
        return hasSource && name == sound::remoteMicDeviceUID ? std::optional(9u) : std::nullopt;
    }
    std::unique_ptr<AudioPlaybackStream> openPlayback(const std::string&,
                                                      AudioRenderCallback render) override {
        ++opened;
        // The wait below makes two whole render cycles finish before the stream is returned. If
        // the bridge held a lock around this call that its render also takes, the cycles would not
        // advance and start would hang.
        auto stream = std::make_unique<ThreadedPlayback>(std::move(render), live);
        while (stream->cycles < 2) std::this_thread::yield();  // cycles during the set-up
        return stream;
    }
    bool hasSink = true;
    bool hasSource = true;
    std::atomic<int> opened{0};
    std::atomic<int> live{0};
};

TEST(VirtualMicOutputBridgeTest, StartsOnceEvenWhenTheServerRendersDuringSetUp) {
    auto backend = std::make_shared<FakeOutput>();
    VirtualMicOutputBridge bridge(backend);
    EXPECT_TRUE(bridge.start());
    EXPECT_TRUE(bridge.start());
    EXPECT_EQ(backend->opened, 1);
    bridge.stop();
    // By the time stop returns, the stream is destroyed and its thread joined.
    EXPECT_EQ(backend->live, 0);
    bridge.stop();  // stopped: nothing
}

TEST(VirtualMicOutputBridgeTest, DriverStatusFollowsBothDevices) {
    auto backend = std::make_shared<FakeOutput>();
    EXPECT_EQ(VirtualMicOutputBridge::driverStatus(*backend), AudioDriverStatus::installed);
    EXPECT_EQ(VirtualMicOutputBridge::audioDeviceID(*backend, "com.vantorix.audio.remote-mic"), 9u);
    backend->hasSource = false;  // the output alone: start works, the driver counts as missing
    EXPECT_EQ(VirtualMicOutputBridge::driverStatus(*backend), AudioDriverStatus::missing);
    VirtualMicOutputBridge bridge(backend);
    EXPECT_TRUE(bridge.start());
    bridge.stop();
    backend->hasSink = false;
    // Without the output device start fails before a stream is opened, so the count stays at the 1
    // from the earlier start.
    EXPECT_FALSE(bridge.start());
    EXPECT_EQ(backend->opened, 1);
    EXPECT_EQ(VirtualMicOutputBridge::driverStatus(*backend), AudioDriverStatus::missing);
}

TEST(VirtualMicOutputBridgeTest, RenderCycles) {
    VirtualMicOutputBridge bridge(std::make_shared<FakeOutput>());
    int calls = 0;
    bool answer = true;
    std::uint32_t channelsSeen = 0;
    bridge.setPlayoutPullHandler([&](float* d, std::uint32_t n, std::uint32_t ch, float gain) {
        ++calls;
        channelsSeen = ch;
        // Half the gain makes the gain visible in the samples: the 0.5 expected below means that
        // the bridge passed 1.0.
        for (std::uint32_t i = 0; i < n * ch; ++i) d[i] = gain / 2;
        return answer;
    });
    std::vector<float> buffer(8, 9.0f);
    bridge.render(buffer.data(), 4, 2);  // inactive microphone: silence, no pull
    EXPECT_EQ(buffer, std::vector<float>(8, 0.0f));
    EXPECT_EQ(calls, 0);

    bridge.setActiveMic(true);
    bridge.render(buffer.data(), 4, 2);
    EXPECT_EQ(buffer, std::vector<float>(8, 0.5f));
    answer = false;  // a failed pull zeroes that cycle only
    // The handler has already written 0.5 into the buffer when it reports failure, so the bridge
    // must overwrite those samples with silence.
    bridge.render(buffer.data(), 4, 2);
    EXPECT_EQ(buffer, std::vector<float>(8, 0.0f));
    answer = true;
    std::fill(buffer.begin(), buffer.end(), 9.0f);
    bridge.render(buffer.data(), 4, 0);  // 0 channels read as 1
    EXPECT_EQ(channelsSeen, 1u);
    // Four frames of one channel are four samples; the other half of the buffer keeps its 9s.
    EXPECT_EQ(buffer, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 9, 9, 9, 9}));
}

TEST(VirtualMicOutputBridgeTest, HandlerSwapsWhileTheServerRendersAndSurvivesStop) {
    auto backend = std::make_shared<FakeOutput>();
    VirtualMicOutputBridge bridge(backend);
    std::atomic<int> pulls{0};
    bridge.setActiveMic(true);
    ASSERT_TRUE(bridge.start());
    for (int i = 0; i < 200; ++i) {
        bridge.setPlayoutPullHandler([&pulls](float*, std::uint32_t, std::uint32_t, float) {
            ++pulls;
            return false;
        });
        bridge.setActiveMic(i % 2 == 0);
    }
    // The loop's last pass has i = 199 and leaves the microphone inactive. Without this line no
    // pulls would happen after the restart, and the wait below would not end.
    bridge.setActiveMic(true);
    bridge.stop();
    bridge.start();  // the handler stays installed across a stop
    const int before = pulls;
    while (pulls < before + 3) std::this_thread::yield();
    // The counter is declared after the bridge and so is destroyed first. Joining the render
    // thread here keeps the handler from counting into it afterwards.
    bridge.stop();
}

TEST(SoundDevicesTest, OurOwnDevicesAreNeverRecordedEvenAsDefaults) {
    using sound::SinkEntry;
    using sound::SourceEntry;
    // Each sink comes with the name of the monitor source that records what it plays.
    const std::vector<SinkEntry> sinks{
        {"com.vantorix.audio.internal-out", "com.vantorix.audio.internal-out.monitor"},
        {"alsa_output.speakers", "alsa_output.speakers.monitor"}};
    EXPECT_EQ(sound::systemSoundSource("com.vantorix.audio.internal-out", sinks),
              "alsa_output.speakers.monitor");
    EXPECT_EQ(sound::systemSoundSource("alsa_output.speakers", sinks),
              "alsa_output.speakers.monitor");
    // With our own sink as the only one, the answer is empty rather than a recording of our own
    // output.
    EXPECT_FALSE(sound::systemSoundSource("com.vantorix.audio.internal-out", {sinks[0]}));

    const std::vector<SourceEntry> sources{{"com.vantorix.audio.remote-mic", false},
                                           {"com.vantorix.audio.internal-out.monitor", true},
                                           {"alsa_output.speakers.monitor", true},
                                           {"alsa_input.headset", false}};
    // The flag marks monitor sources. The speakers' monitor comes before the headset in the list
    // and is still passed over, since a monitor is not picked as a replacement microphone.
    EXPECT_EQ(sound::microphoneSource("com.vantorix.audio.remote-mic", sources),
              "alsa_input.headset");
    EXPECT_EQ(sound::microphoneSource("com.vantorix.audio.internal-out.monitor", sources),
              "alsa_input.headset");
    EXPECT_EQ(sound::microphoneSource("alsa_output.speakers.monitor", sources),
              "alsa_output.speakers.monitor");  // a default the user chose stays
    EXPECT_FALSE(
        sound::microphoneSource("com.vantorix.audio.remote-mic", {sources[0], sources[1]}));
}

}  // namespace
}  // namespace kx

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KXMedia/WebRTCEngine.hpp"

namespace kx {
namespace {

TEST(WebRTCEngineTypes, StateNamesAndUnknownValues) {
    EXPECT_EQ(iceConnectionStateName(ICEConnectionState::new_), "new");
    EXPECT_EQ(iceConnectionStateName(ICEConnectionState::completed), "completed");
    EXPECT_EQ(iceConnectionStateName(ICEConnectionState::count), "count");
    EXPECT_EQ(iceConnectionStateName(static_cast<ICEConnectionState>(42)), "unknown");
    EXPECT_EQ(peerConnectionStateName(PeerConnectionState::connecting), "connecting");
    EXPECT_EQ(peerConnectionStateName(PeerConnectionState::closed), "closed");
    EXPECT_EQ(peerConnectionStateName(static_cast<PeerConnectionState>(-1)), "unknown");
}

TEST(WebRTCEngineTypes, ErrorTextsAndDescriptions) {
    const WebRTCEngineError open = webrtc::DataChannelNotOpen{"file-7 open timeout"};
    EXPECT_EQ(open.text(), "file-7 open timeout");
    EXPECT_STREQ(open.what(),
                 "WebRTCEngineError.dataChannelNotOpen(text: \"file-7 open timeout\")");
    const WebRTCEngineError pc = webrtc::FailedToCreatePeerConnection{};
    EXPECT_EQ(pc.text(), "");
    EXPECT_STREQ(pc.what(), "WebRTCEngineError.failedToCreatePeerConnection");
}

TEST(WebRTCEngineTypes, SessionConfigurationsAndSeedRecord) {
    const auto host = WebRTCEngineConfiguration::forSession(DeviceRole::host);
    EXPECT_TRUE(host.disableHostAudioProcessing);
    EXPECT_EQ(host.preferredVideoCodec, "H264");
    EXPECT_EQ(host.audioSampleRate, 48000);
    const auto viewer = WebRTCEngineConfiguration::forSession(DeviceRole::viewer);
    EXPECT_EQ(viewer.role, DeviceRole::viewer);
    EXPECT_FALSE(viewer.disableHostAudioProcessing);
    EXPECT_TRUE(viewer.useCustomAudioDevice && viewer.enableAudio && viewer.enableVideo);

    const auto seed = WebRTCEngineStats::seed("checking", "connecting");
    WebRTCEngineStats expected;
    expected.iceConnectionState = "checking";
    expected.peerConnectionState = "connecting";
    EXPECT_EQ(seed, expected);
    EXPECT_FALSE(seed.currentRoundTripTimeMs);
    EXPECT_TRUE(seed.candidatePairDiagnostics.empty());
}

// A callback replaced while another thread calls it: each call runs a whole function, old or
// new, and the replaced one stays alive until its call returns.
TEST(WebRTCEngineTypes, CallbacksReplacedWhileCalled) {
    WebRTCEngineCallbacks callbacks;
    std::atomic<int> calls{0};
    callbacks.setOnDataChannelOpen([&](const std::string&) { ++calls; });
    std::thread caller([&] {
        for (int i = 0; i < 2000; ++i) callbacks.dataChannelOpen("control");
    });
    for (int i = 0; i < 200; ++i) {
        auto marker = std::make_shared<int>(i);
        callbacks.setOnDataChannelOpen([&, marker](const std::string&) { calls += *marker >= 0; });
    }
    caller.join();
    EXPECT_EQ(calls.load(), 2000);
    callbacks.setOnDataChannelOpen(nullptr);
    callbacks.dataChannelOpen("control");
    EXPECT_EQ(calls.load(), 2000);
}

TEST(WebRTCEngineTypes, PixelBufferSizes) {
    EXPECT_FALSE(PixelBuffer::create(0, 10));
    EXPECT_FALSE(PixelBuffer::create(10, -1));
    auto buffer = PixelBuffer::create(7, 3);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->bytesPerRow(), 28u);
    auto copy = *buffer;
    copy.baseAddress()[0] = 9;
    EXPECT_EQ(buffer->baseAddress()[0], 9);  // copies share the pixels
}

}  // namespace
}  // namespace kx

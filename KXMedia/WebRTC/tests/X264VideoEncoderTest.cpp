// The x264 encoder on its own: what it hands the library for each picture.
#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <api/video_codecs/video_codec.h>
#include <gtest/gtest.h>
#include <modules/video_coding/include/video_codec_interface.h>
#include <modules/video_coding/include/video_error_codes.h>

#include <cstdint>
#include <vector>

#include "KXMedia/WebRTC/X264VideoEncoder.hpp"

namespace kx {
namespace {

class Collector final : public ::webrtc::EncodedImageCallback {
  public:
    Result OnEncodedImage(const ::webrtc::EncodedImage& image,
                          const ::webrtc::CodecSpecificInfo*) override {
        qps.push_back(image.qp_);
        return Result(Result::OK);
    }
    std::vector<int> qps;
};

// Noise changing every picture, the hardest content for the rate: the quantiser has to follow
// the bitrate.
::webrtc::VideoFrame noisePicture(int width, int height, std::uint32_t& seed) {
    auto buffer = ::webrtc::I420Buffer::Create(width, height);
    auto fill = [&](std::uint8_t* plane, int stride, int w, int h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                plane[y * stride + x] = static_cast<std::uint8_t>(seed >> 24);
            }
    };
    fill(buffer->MutableDataY(), buffer->StrideY(), width, height);
    fill(buffer->MutableDataU(), buffer->StrideU(), buffer->ChromaWidth(), buffer->ChromaHeight());
    fill(buffer->MutableDataV(), buffer->StrideV(), buffer->ChromaWidth(), buffer->ChromaHeight());
    return ::webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).build();
}

// The quantiser of the last of ten pictures encoded at this bitrate.
int lastQp(int kbps) {
    auto encoder = makeX264VideoEncoder(nullptr);
    ::webrtc::VideoCodec codec;
    codec.codecType = ::webrtc::kVideoCodecH264;
    codec.width = 320;
    codec.height = 180;
    codec.maxFramerate = 30;
    codec.startBitrate = static_cast<unsigned>(kbps);
    codec.maxBitrate = static_cast<unsigned>(kbps);
    const ::webrtc::VideoEncoder::Settings settings(::webrtc::VideoEncoder::Capabilities(false), 2,
                                                    1200);
    EXPECT_EQ(encoder->InitEncode(&codec, settings), WEBRTC_VIDEO_CODEC_OK);
    Collector collector;
    encoder->RegisterEncodeCompleteCallback(&collector);
    std::uint32_t seed = 1;
    const std::vector<::webrtc::VideoFrameType> delta = {
        ::webrtc::VideoFrameType::kVideoFrameDelta};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(encoder->Encode(noisePicture(320, 180, seed), &delta), WEBRTC_VIDEO_CODEC_OK);
    encoder->Release();
    return collector.qps.empty() ? -1 : collector.qps.back();
}

// The library's quality scaler and its statistics read the quantiser of each encoded picture.
TEST(X264VideoEncoder, ReportsTheQuantiserOfEachPicture) {
    const int low = lastQp(100), high = lastQp(20000);
    EXPECT_GE(high, 1);
    EXPECT_LE(low, 51);
    EXPECT_GT(low, high + 5) << "a lower bitrate quantises more coarsely";
}

}  // namespace
}  // namespace kx

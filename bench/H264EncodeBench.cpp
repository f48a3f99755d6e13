// The packaged H264 encoder at 1920×1080, the session's codec: the time of one frame of the
// run's test scene (a band whose shade steps each frame under frame-number blocks) in the
// screen-cast mode the host's source asks for, and in the camera mode for comparison; and the
// BGRA to I420 conversion in front of it. The encoder runs on one thread, so its time per frame
// bounds both the frame rate and the capture-to-decoded latency of a session.

#include <benchmark/benchmark.h>

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <api/video_codecs/video_codec.h>
#include <api/video_codecs/video_encoder.h>
#include <libyuv/convert.h>
#include <media/base/media_constants.h>
#include <modules/video_coding/codecs/h264/include/h264.h>
#include <modules/video_coding/include/video_error_codes.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int width = 1920, height = 1080, block = 64;

// The scene's picture number n as BGRA: 16 black or white blocks, a shaded band below them.
void paintScene(std::vector<std::uint8_t>& bgra, std::uint32_t n) {
    const std::uint32_t step = n % 128;
    const auto shade = static_cast<std::uint8_t>(0x40 + (step < 64 ? step : 127 - step));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bgra.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = row + x * 4;
            if (y < block && x < 16 * block) {
                const std::uint8_t v = (n >> (x / block)) & 1 ? 0xff : 0x00;
                p[0] = p[1] = p[2] = v;
            } else {
                p[0] = shade;
                p[1] = p[2] = 0x40;
            }
            p[3] = 0xff;
        }
    }
}

rtc::scoped_refptr<webrtc::I420Buffer> convert(const std::vector<std::uint8_t>& bgra) {
    auto buffer = webrtc::I420Buffer::Create(width, height);
    libyuv::ARGBToI420(bgra.data(), width * 4, buffer->MutableDataY(), buffer->StrideY(),
                       buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(),
                       buffer->StrideV(), width, height);
    return buffer;
}

class CountingCallback final : public webrtc::EncodedImageCallback {
  public:
    Result OnEncodedImage(const webrtc::EncodedImage& image,
                          const webrtc::CodecSpecificInfo*) override {
        bytes += image.size();
        ++frames;
        return Result(Result::OK);
    }
    std::uint64_t bytes = 0;
    std::uint64_t frames = 0;
};

void BM_ConvertBGRAToI420_1080p(benchmark::State& state) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    paintScene(bgra, 1);
    for (auto _ : state) benchmark::DoNotOptimize(convert(bgra));
}
BENCHMARK(BM_ConvertBGRAToI420_1080p)->Unit(benchmark::kMillisecond);

// state.range(0): 1 for the screen-cast mode, 0 for the camera mode.
void BM_H264Encode1080p(benchmark::State& state) {
    const bool screen = state.range(0) == 1;
    auto encoder = webrtc::H264Encoder::Create(cricket::VideoCodec(cricket::kH264CodecName));
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecH264;
    codec.width = width;
    codec.height = height;
    codec.maxFramerate = 60;
    codec.startBitrate = 25000;  // kbit/s: the LAN tier of the session
    codec.maxBitrate = 25000;
    codec.minBitrate = 300;
    codec.mode = screen ? webrtc::VideoCodecMode::kScreensharing
                        : webrtc::VideoCodecMode::kRealtimeVideo;
    codec.H264()->keyFrameInterval = 3000;
    codec.H264()->numberOfTemporalLayers = 1;
    const webrtc::VideoEncoder::Settings settings(
        webrtc::VideoEncoder::Capabilities(false),
        static_cast<int>(std::thread::hardware_concurrency()), 1200);
    if (encoder->InitEncode(&codec, settings) != WEBRTC_VIDEO_CODEC_OK) {
        state.SkipWithError("the encoder did not initialise");
        return;
    }
    CountingCallback callback;
    encoder->RegisterEncodeCompleteCallback(&callback);

    // Pictures converted beforehand: the loop times the encoder alone.
    std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> pictures;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t n = 1; n <= 128; ++n) {
        paintScene(bgra, n);
        pictures.push_back(convert(bgra));
    }
    const std::vector<webrtc::VideoFrameType> delta{webrtc::VideoFrameType::kVideoFrameDelta};
    std::uint32_t n = 0;
    for (auto _ : state) {
        const auto frame = webrtc::VideoFrame::Builder()
                               .set_video_frame_buffer(pictures[n % pictures.size()])
                               .set_timestamp_rtp(n * 1500)
                               .set_timestamp_us(static_cast<std::int64_t>(n) * 16667)
                               .build();
        encoder->Encode(frame, n == 0 ? nullptr : &delta);
        ++n;
    }
    encoder->Release();
    state.counters["bytesPerFrame"] =
        callback.frames ? static_cast<double>(callback.bytes) / static_cast<double>(callback.frames)
                        : 0;
}
BENCHMARK(BM_H264Encode1080p)->ArgName("screen")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

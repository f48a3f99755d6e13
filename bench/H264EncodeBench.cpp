// The H264 encoders at 1920×1080, the session's codec: the packaged library's own (one thread,
// one slice) in the screen-cast mode the host's source asks for and in the camera mode, and
// the engine's x264 encoder (slice threads by the process's CPUs), side by side on two
// scenes: the run's test scene (a band whose shade steps each frame under frame-number
// blocks) and a desktop-like one (lines of text, a window moving across them, a line being
// typed). Each prints ms per frame (mean, p50, p95), the bitrate at 60 fps and the PSNR of
// the luma decoded by the library's decoder against the source; and the BGRA to I420
// conversion in front of the encoder: whole into a new buffer each frame, and only the changed
// rows into the screen-cast source's kept buffers (a line being typed, a 400×300 window
// moving, both, and the whole screen changing).

#include <benchmark/benchmark.h>

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <api/video_codecs/video_codec.h>
#include <api/video_codecs/video_decoder.h>
#include <api/video_codecs/video_encoder.h>
#include <libyuv/convert.h>
#include <media/base/media_constants.h>
#include <modules/video_coding/codecs/h264/include/h264.h>
#include <modules/video_coding/include/video_error_codes.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "KXMedia/WebRTC/IncrementalI420Converter.hpp"
#include "KXMedia/WebRTC/X264VideoEncoder.hpp"

namespace {

constexpr int width = 1920, height = 1080, block = 64, pictures = 128;
constexpr int kbps = 25000;  // the LAN tier of the session
constexpr int fps = 60;

void fillRect(std::vector<std::uint8_t>& bgra, int x0, int y0, int w, int h, std::uint8_t b,
              std::uint8_t g, std::uint8_t r) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
            std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 0xff;
        }
}

// The scene's picture number n as BGRA: 16 black or white blocks, a shaded band below them.
void paintTestScene(std::vector<std::uint8_t>& bgra, std::uint32_t n) {
    const std::uint32_t step = n % 128;
    const auto shade = static_cast<std::uint8_t>(0x40 + (step < 64 ? step : 127 - step));
    fillRect(bgra, 0, 0, width, height, shade, 0x40, 0x40);
    for (int bit = 0; bit < 16; ++bit) {
        const std::uint8_t v = (n >> bit) & 1 ? 0xff : 0x00;
        fillRect(bgra, bit * block, 0, block, block, v, v, v);
    }
}

// A glyph-like pattern of 7×12 pixels, different for each code.
void paintGlyph(std::vector<std::uint8_t>& bgra, int x0, int y0, std::uint32_t code,
                std::uint8_t ink) {
    std::uint32_t bits = code * 2654435761u;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 7; ++x) {
            bits = bits * 1103515245u + 12345u;
            if ((bits >> 16) % 3 == 0) fillRect(bgra, x0 + x, y0 + y, 1, 1, ink, ink, ink);
        }
}

void paintTextLines(std::vector<std::uint8_t>& bgra, int x0, int y0, int w, int h,
                    std::uint32_t seed) {
    for (int line = 0; line * 18 + 12 < h; ++line)
        for (int column = 0; column * 8 + 7 < w; ++column) {
            const std::uint32_t code = seed + static_cast<std::uint32_t>(line * 997 + column);
            if (code % 11 == 0) continue;  // spaces between words
            paintGlyph(bgra, x0 + column * 8, y0 + line * 18, code, 0x20);
        }
}

// Text on white, a window with its own text moving over it, a line typed one glyph a frame.
void paintDesktop(std::vector<std::uint8_t>& bgra, std::uint32_t n) {
    fillRect(bgra, 0, 0, width, height, 0xf0, 0xf0, 0xf0);
    paintTextLines(bgra, 20, 40, width - 40, height - 120, 1);
    const int wx = 200 + static_cast<int>(n % 120) * 6, wy = 150 + static_cast<int>(n % 120) * 2;
    fillRect(bgra, wx - 1, wy - 1, 802, 502, 0x60, 0x60, 0x60);
    fillRect(bgra, wx, wy, 800, 30, 0xc0, 0x80, 0x40);
    fillRect(bgra, wx, wy + 30, 800, 470, 0xff, 0xff, 0xff);
    paintTextLines(bgra, wx + 10, wy + 40, 780, 450, 7);
    const int typed = static_cast<int>(n % 200);
    fillRect(bgra, 20, height - 60, width - 40, 24, 0xff, 0xff, 0xff);
    for (int i = 0; i < typed; ++i)
        paintGlyph(bgra, 24 + i * 8, height - 54, 5000 + static_cast<std::uint32_t>(i), 0x10);
}

rtc::scoped_refptr<webrtc::I420Buffer> convert(const std::vector<std::uint8_t>& bgra) {
    auto buffer = webrtc::I420Buffer::Create(width, height);
    libyuv::ARGBToI420(bgra.data(), width * 4, buffer->MutableDataY(), buffer->StrideY(),
                       buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(),
                       buffer->StrideV(), width, height);
    return buffer;
}

std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> scene(bool desktop) {
    std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> frames;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t n = 1; n <= pictures; ++n) {
        desktop ? paintDesktop(bgra, n) : paintTestScene(bgra, n);
        frames.push_back(convert(bgra));
    }
    return frames;
}

// Keeps every encoded picture with the number of its source, decoded after the timed loop.
class KeepingCallback final : public webrtc::EncodedImageCallback {
  public:
    Result OnEncodedImage(const webrtc::EncodedImage& image,
                          const webrtc::CodecSpecificInfo*) override {
        bytes += image.size();
        images.push_back(image);
        sources.push_back(current);
        return Result(Result::OK);
    }
    std::uint64_t bytes = 0;
    std::size_t current = 0;
    std::vector<webrtc::EncodedImage> images;
    std::vector<std::size_t> sources;
};

class LumaPsnr final : public webrtc::DecodedImageCallback {
  public:
    int32_t Decoded(webrtc::VideoFrame& frame) override {
        const auto decoded = frame.video_frame_buffer()->ToI420();
        const webrtc::I420BufferInterface& source = *expected;
        double sum = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int d = decoded->DataY()[y * decoded->StrideY() + x] -
                              source.DataY()[y * source.StrideY() + x];
                sum += d * d;
            }
        const double mse = sum / (static_cast<double>(width) * height);
        total += mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
        ++frames;
        return 0;
    }
    const webrtc::I420BufferInterface* expected = nullptr;
    double total = 0;
    int frames = 0;
};

enum Encoder { libraryScreen = 0, libraryCamera = 1, ours = 2 };

// state.range(0): the encoder (Encoder); state.range(1): 0 the test scene, 1 the desktop.
void BM_H264Encode1080p(benchmark::State& state) {
    const auto kind = static_cast<Encoder>(state.range(0));
    const cricket::VideoCodec format(cricket::kH264CodecName);
    auto library = webrtc::H264Encoder::Create(format);
    auto encoder = kind == ours ? kx::makeX264VideoEncoder(nullptr) : std::move(library);
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecH264;
    codec.width = width;
    codec.height = height;
    codec.maxFramerate = fps;
    codec.startBitrate = kbps;
    codec.maxBitrate = kbps;
    codec.minBitrate = 300;
    codec.mode = kind == libraryCamera ? webrtc::VideoCodecMode::kRealtimeVideo
                                       : webrtc::VideoCodecMode::kScreensharing;
    codec.H264()->keyFrameInterval = 3000;
    codec.H264()->numberOfTemporalLayers = 1;
    const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(false),
                                                  kx::usableCpuCount(), 1200);
    if (encoder->InitEncode(&codec, settings) != WEBRTC_VIDEO_CODEC_OK)
        return state.SkipWithError("the encoder did not initialise");
    webrtc::VideoBitrateAllocation allocation;
    allocation.SetBitrate(0, 0, kbps * 1000u);
    encoder->SetRates(webrtc::VideoEncoder::RateControlParameters(allocation, fps));
    KeepingCallback callback;
    encoder->RegisterEncodeCompleteCallback(&callback);

    // Pictures converted beforehand: the loop times the encoder alone.
    const auto frames = scene(state.range(1) == 1);
    const std::vector<webrtc::VideoFrameType> delta{webrtc::VideoFrameType::kVideoFrameDelta};
    std::vector<double> ms;
    std::uint32_t n = 0;
    for (auto _ : state) {
        callback.current = n % frames.size();
        const auto frame = webrtc::VideoFrame::Builder()
                               .set_video_frame_buffer(frames[callback.current])
                               .set_timestamp_rtp(n * (90000 / fps))
                               .set_timestamp_us(static_cast<std::int64_t>(n) * 1'000'000 / fps)
                               .build();
        const auto start = std::chrono::steady_clock::now();
        encoder->Encode(frame, n == 0 ? nullptr : &delta);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        ++n;
    }
    encoder->Release();

    auto decoder = webrtc::H264Decoder::Create();
    webrtc::VideoDecoder::Settings decoding;
    decoding.set_codec_type(webrtc::kVideoCodecH264);
    decoding.set_max_render_resolution({width, height});
    decoder->Configure(decoding);
    LumaPsnr psnr;
    decoder->RegisterDecodeCompleteCallback(&psnr);
    for (std::size_t i = 0; i < callback.images.size(); ++i) {
        psnr.expected = frames[callback.sources[i]].get();
        decoder->Decode(callback.images[i], false, 0);
    }
    decoder->Release();

    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["p95_ms"] = ms.empty() ? 0 : ms[ms.size() * 95 / 100];
    state.counters["Mbit_per_s"] = callback.images.empty()
                                       ? 0
                                       : static_cast<double>(callback.bytes) * 8 * fps / 1e6 /
                                             static_cast<double>(callback.images.size());
    state.counters["psnr_y"] = psnr.frames ? psnr.total / psnr.frames : 0;
    state.counters["decoded"] = psnr.frames;
}
BENCHMARK(BM_H264Encode1080p)
    ->ArgNames({"encoder", "desktop"})
    ->ArgsProduct({{libraryScreen, libraryCamera, ours}, {0, 1}})
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond);

void BM_ConvertBGRAToI420_1080p(benchmark::State& state) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    paintTestScene(bgra, 1);
    for (auto _ : state) benchmark::DoNotOptimize(convert(bgra));
}
BENCHMARK(BM_ConvertBGRAToI420_1080p)->Unit(benchmark::kMillisecond);

enum ChangedScene { typing, movingWindow, typingAndWindow, wholeScreen };

// The rows picture n changed against picture n - 1 in the scene.
std::vector<kx::RowSpan> changedRows(ChangedScene scene, std::uint32_t n) {
    std::vector<kx::RowSpan> rows;
    if (scene == typing || scene == typingAndWindow) rows.push_back({height - 60, height - 36});
    if (scene == movingWindow || scene == typingAndWindow) {
        const auto top = [](std::uint32_t k) {
            return 150 + static_cast<std::int64_t>(k % 120) * 2;
        };
        rows.push_back({std::min(top(n - 1), top(n)), std::max(top(n - 1), top(n)) + 300});
    }
    if (scene == wholeScreen) rows.push_back({0, height});
    std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.top < b.top; });
    return rows;
}

// The encoder holds each frame until the next one is converted, so the converter alternates
// between two buffers, each catching up on two pictures' changes.
void BM_ConvertChangedRowsToI420_1080p(benchmark::State& state) {
    const auto scene = static_cast<ChangedScene>(state.range(0));
    auto picture = *kx::PixelBuffer::create(width, height);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    paintDesktop(bgra, 1);
    std::memcpy(picture.baseAddress(), bgra.data(), bgra.size());
    const auto stream = kx::PictureChange::newStream();
    std::uint32_t n = 1;
    kx::IncrementalI420Converter converter;
    rtc::scoped_refptr<webrtc::I420Buffer> held;
    std::int64_t rows = 0, frames = 0;
    for (auto _ : state) {
        ++n;
        picture.setChange({stream, n, changedRows(scene, n)});
        auto frame = converter.convert(picture, width, height);
        rows += converter.lastConvertedRows();
        ++frames;
        held = frame;
    }
    state.counters["rows_per_frame"] = static_cast<double>(rows) / static_cast<double>(frames);
}
BENCHMARK(BM_ConvertChangedRowsToI420_1080p)
    ->ArgName("scene")
    ->DenseRange(typing, wholeScreen)
    ->Unit(benchmark::kMillisecond);

}  // namespace

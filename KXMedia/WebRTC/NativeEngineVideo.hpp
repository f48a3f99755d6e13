#pragma once
// The engine's video pieces in the library's terms: the encoders that send key frames on
// request with the preferred codec first, the host's screen-cast source, and the renderers of
// decoded frames.

#include <api/video/i420_buffer.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <media/base/adapted_video_track_source.h>
#include <rtc_base/time_utils.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>

#include "KXMedia/WebRTC/IncrementalI420Converter.hpp"
#include "KXMedia/WebRTC/X264VideoEncoder.hpp"
#include "KXMedia/WebRTCEngine.hpp"

namespace kx {

namespace nativeengine {

inline std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// ---------------------------------------------------------------------------------------------
// A built-in encoder that sends key frames on our own request too: while one is wanted, every
// frame it is given is encoded as a key frame, until one comes out (the encoder may skip a
// frame to keep its rate).
class KeyFrameOnRequestEncoder final : public ::webrtc::VideoEncoder,
                                       public ::webrtc::EncodedImageCallback {
  public:
    KeyFrameOnRequestEncoder(std::unique_ptr<::webrtc::VideoEncoder> inner,
                             std::shared_ptr<std::atomic<bool>> keyFrameWanted)
        : inner_(std::move(inner)), keyFrameWanted_(std::move(keyFrameWanted)) {}

    void SetFecControllerOverride(::webrtc::FecControllerOverride* fec) override {
        inner_->SetFecControllerOverride(fec);
    }
    // The library counts the machine's CPUs; the encoders size their thread pools by the
    // CPUs this process may use instead, or a process under a CPU set over-subscribes them.
    int InitEncode(const ::webrtc::VideoCodec* codec,
                   const ::webrtc::VideoEncoder::Settings& settings) override {
        ::webrtc::VideoEncoder::Settings usable = settings;
        usable.number_of_cores = std::min(settings.number_of_cores, usableCpuCount());
        return inner_->InitEncode(codec, usable);
    }
    int32_t RegisterEncodeCompleteCallback(::webrtc::EncodedImageCallback* callback) override {
        callback_ = callback;
        return inner_->RegisterEncodeCompleteCallback(callback ? this : nullptr);
    }
    int32_t Release() override { return inner_->Release(); }
    int32_t Encode(const ::webrtc::VideoFrame& frame,
                   const std::vector<::webrtc::VideoFrameType>* frameTypes) override {
        if (!keyFrameWanted_->load()) return inner_->Encode(frame, frameTypes);
        const std::vector<::webrtc::VideoFrameType> keys(frameTypes ? frameTypes->size() : 1,
                                                         ::webrtc::VideoFrameType::kVideoFrameKey);
        return inner_->Encode(frame, &keys);
    }
    void SetRates(const RateControlParameters& parameters) override {
        inner_->SetRates(parameters);
    }
    void OnPacketLossRateUpdate(float rate) override { inner_->OnPacketLossRateUpdate(rate); }
    void OnRttUpdate(int64_t rttMs) override { inner_->OnRttUpdate(rttMs); }
    void OnLossNotification(const LossNotification& notification) override {
        inner_->OnLossNotification(notification);
    }
    EncoderInfo GetEncoderInfo() const override { return inner_->GetEncoderInfo(); }

    Result OnEncodedImage(const ::webrtc::EncodedImage& image,
                          const ::webrtc::CodecSpecificInfo* info) override {
        if (image._frameType == ::webrtc::VideoFrameType::kVideoFrameKey)
            keyFrameWanted_->store(false);
        return callback_ ? callback_->OnEncodedImage(image, info)
                         : Result(Result::ERROR_SEND_FAILED);
    }
    void OnDroppedFrame(DropReason reason) override {
        if (callback_) callback_->OnDroppedFrame(reason);
    }

  private:
    std::unique_ptr<::webrtc::VideoEncoder> inner_;
    std::shared_ptr<std::atomic<bool>> keyFrameWanted_;
    ::webrtc::EncodedImageCallback* callback_ = nullptr;
};

// The built-in encoders with the preferred codec listed first, each sending a key frame when
// keyFrameWanted is set; H264 in the formats it takes is encoded by our x264 encoder, with
// the built-in one as its fallback.
class PreferredFirstEncoderFactory final : public ::webrtc::VideoEncoderFactory {
  public:
    PreferredFirstEncoderFactory(std::string preferred,
                                 std::shared_ptr<std::atomic<bool>> keyFrameWanted)
        : inner_(::webrtc::CreateBuiltinVideoEncoderFactory()),
          preferred_(upper(std::move(preferred))),
          keyFrameWanted_(std::move(keyFrameWanted)) {}
    std::vector<::webrtc::SdpVideoFormat> GetSupportedFormats() const override {
        auto formats = inner_->GetSupportedFormats();
        std::stable_partition(formats.begin(), formats.end(),
                              [&](const auto& format) { return upper(format.name) == preferred_; });
        return formats;
    }
    std::unique_ptr<::webrtc::VideoEncoder> CreateVideoEncoder(
        const ::webrtc::SdpVideoFormat& format) override {
        auto encoder = inner_->CreateVideoEncoder(format);
        if (x264TakesFormat(format)) encoder = makeX264VideoEncoder(std::move(encoder));
        if (!encoder) return encoder;
        return std::make_unique<KeyFrameOnRequestEncoder>(std::move(encoder), keyFrameWanted_);
    }

  private:
    std::unique_ptr<::webrtc::VideoEncoderFactory> inner_;
    std::string preferred_;
    std::shared_ptr<std::atomic<bool>> keyFrameWanted_;
};

// The host's screen-cast source: pushed BGRA frames become I420 with the library's libyuv, on
// the pushing thread (the capture's), only where they changed since the buffer they go into
// was last written; the encoder's thread gets them ready to encode.
class HostVideoSource : public rtc::AdaptedVideoTrackSource {
  public:
    bool is_screencast() const override { return true; }
    absl::optional<bool> needs_denoising() const override { return false; }
    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }

    // Converts at width × height: the top-left part of a buffer larger by at most one column
    // and one row (scaling by a pixel would blur the whole picture), else the buffer scaled.
    void push(const PixelBuffer& frame, std::int64_t width, std::int64_t height,
              std::int64_t timestampNs, VideoRotation rotation) {
        const std::int64_t frameWidth = frame.width(), frameHeight = frame.height();
        if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) return;
        const bool crop = width <= frameWidth && height <= frameHeight && frameWidth - width <= 1 &&
                          frameHeight - height <= 1;
        const int convertWidth = static_cast<int>(crop ? width : frameWidth);
        const int convertHeight = static_cast<int>(crop ? height : frameHeight);
        rtc::scoped_refptr<::webrtc::I420Buffer> converted;
        {
            std::lock_guard lock(converterMutex_);
            converted = converter_.convert(frame, convertWidth, convertHeight);
        }
        rtc::scoped_refptr<::webrtc::I420Buffer> buffer = converted;
        if (!crop) {
            buffer =
                ::webrtc::I420Buffer::Create(static_cast<int>(width), static_cast<int>(height));
            buffer->ScaleFrom(*converted);
        }
        OnFrame(::webrtc::VideoFrame::Builder()
                    .set_video_frame_buffer(buffer)
                    .set_timestamp_us(timestampNs / 1000)
                    .set_rotation(static_cast<::webrtc::VideoRotation>(static_cast<int>(rotation)))
                    .build());
    }

  private:
    std::mutex converterMutex_;  // pushes may come from more than one thread
    IncrementalI420Converter converter_;
};

// Our view of a decoded frame, keeping the library's buffer alive without copying.
class LibraryI420Buffer final : public I420FrameBuffer {
  public:
    explicit LibraryI420Buffer(rtc::scoped_refptr<::webrtc::I420BufferInterface> buffer)
        : buffer_(std::move(buffer)) {}
    int width() const override { return buffer_->width(); }
    int height() const override { return buffer_->height(); }
    const std::uint8_t* dataY() const override { return buffer_->DataY(); }
    const std::uint8_t* dataU() const override { return buffer_->DataU(); }
    const std::uint8_t* dataV() const override { return buffer_->DataV(); }
    int strideY() const override { return buffer_->StrideY(); }
    int strideU() const override { return buffer_->StrideU(); }
    int strideV() const override { return buffer_->StrideV(); }

  private:
    rtc::scoped_refptr<::webrtc::I420BufferInterface> buffer_;
};

inline RemoteVideoFrame remoteFrameOf(const ::webrtc::VideoFrame& frame) {
    RemoteVideoFrame out;
    out.width = frame.width();
    out.height = frame.height();
    out.timestampNs = frame.timestamp_us() * 1000;
    out.rotation = static_cast<VideoRotation>(static_cast<int>(frame.rotation()));
    if (auto buffer = frame.video_frame_buffer()) {
        if (auto i420 = buffer->ToI420()) out.buffer = std::make_shared<LibraryI420Buffer>(i420);
    }
    return out;
}

// The engine's own renderer: counts frames and reports each one. It holds the callbacks, never
// the engine, so a frame thread can never be the engine's last owner.
class CallbackVideoRenderer final : public rtc::VideoSinkInterface<::webrtc::VideoFrame> {
  public:
    explicit CallbackVideoRenderer(std::shared_ptr<WebRTCEngineCallbacks> callbacks)
        : callbacks_(std::move(callbacks)) {}
    void OnFrame(const ::webrtc::VideoFrame& frame) override {
        const std::uint64_t number = ++frameCounter_;
        const RemoteVideoFrame remote = remoteFrameOf(frame);
        callbacks_->remoteVideoRTCFrame(remote);
        callbacks_->remoteVideoFrame({remote.width, remote.height, remote.timestampNs, number});
    }

  private:
    const std::shared_ptr<WebRTCEngineCallbacks> callbacks_;
    std::atomic<std::uint64_t> frameCounter_{0};
};

class ExternalRendererSink final : public rtc::VideoSinkInterface<::webrtc::VideoFrame> {
  public:
    explicit ExternalRendererSink(std::shared_ptr<VideoRenderer> renderer)
        : renderer_(std::move(renderer)) {}
    void OnFrame(const ::webrtc::VideoFrame& frame) override {
        renderer_->renderFrame(remoteFrameOf(frame));
    }
    const std::shared_ptr<VideoRenderer>& renderer() const { return renderer_; }

  private:
    std::shared_ptr<VideoRenderer> renderer_;
};

}  // namespace nativeengine

}  // namespace kx

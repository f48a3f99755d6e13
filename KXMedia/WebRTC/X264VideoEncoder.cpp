#include "KXMedia/WebRTC/X264VideoEncoder.hpp"

#include <api/video/encoded_image.h>
#include <api/video/i420_buffer.h>
#include <api/video/video_content_type.h>
#include <api/video/video_timing.h>
#include <api/video_codecs/h264_profile_level_id.h>
#include <api/video_codecs/video_encoder_software_fallback_wrapper.h>
#include <common_video/h264/h264_bitstream_parser.h>
#include <media/base/media_constants.h>
#include <modules/video_coding/include/video_codec_interface.h>
#include <modules/video_coding/include/video_error_codes.h>

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

extern "C" {
#include <x264.h>
}

namespace kx {

int usableCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

int x264SliceThreads(int usableCpus) {
    return std::clamp(usableCpus / 2, 1, 4);
}

bool x264TakesFormat(const ::webrtc::SdpVideoFormat& format) {
    std::string name = format.name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name != cricket::kH264CodecName) return false;
    const auto mode = format.parameters.find(cricket::kH264FmtpPacketizationMode);
    if (mode == format.parameters.end() || mode->second != "1") return false;
    const auto profile = ::webrtc::ParseSdpForH264ProfileLevelId(format.parameters);
    return profile && (profile->profile == ::webrtc::H264Profile::kProfileConstrainedBaseline ||
                       profile->profile == ::webrtc::H264Profile::kProfileBaseline);
}

namespace {

// Below this QP the picture may grow, above it the library scales it down (the thresholds the
// library's own H264 encoder reports).
constexpr int kLowQpThreshold = 24;
constexpr int kHighQpThreshold = 37;

// 4:2:0 needs even sizes: an odd picture loses its last column or row, read in place (the
// planes keep their strides).
int even(int size) {
    return size & ~1;
}

class X264VideoEncoder final : public ::webrtc::VideoEncoder {
  public:
    ~X264VideoEncoder() override { Release(); }

    int InitEncode(const ::webrtc::VideoCodec* codec,
                   const ::webrtc::VideoEncoder::Settings& settings) override {
        if (!codec || codec->codecType != ::webrtc::kVideoCodecH264 || codec->width < 2 ||
            codec->height < 2 || codec->maxFramerate == 0)
            return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
        if (codec->numberOfSimulcastStreams > 1)
            return WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
        Release();
        width_ = even(codec->width);
        height_ = even(codec->height);
        framerate_ = codec->maxFramerate;
        bitrateBps_ = static_cast<std::uint32_t>(codec->startBitrate) * 1000;
        screen_ = codec->mode == ::webrtc::VideoCodecMode::kScreensharing;
        threads_ = x264SliceThreads(std::min(settings.number_of_cores, usableCpuCount()));
        return open() ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_ERROR;
    }

    int32_t RegisterEncodeCompleteCallback(::webrtc::EncodedImageCallback* callback) override {
        callback_ = callback;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t Release() override {
        if (encoder_) x264_encoder_close(encoder_);
        encoder_ = nullptr;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t Encode(const ::webrtc::VideoFrame& frame,
                   const std::vector<::webrtc::VideoFrameType>* frameTypes) override {
        if (!encoder_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
        if (bitrateBps_ == 0) return WEBRTC_VIDEO_CODEC_OK;  // paused: nothing to send
        const bool keyWanted =
            frameTypes && std::find(frameTypes->begin(), frameTypes->end(),
                                    ::webrtc::VideoFrameType::kVideoFrameKey) != frameTypes->end();
        // An I420 buffer is used as it is, without a copy.
        const auto buffer = frame.video_frame_buffer()->ToI420();
        if (!buffer) return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
        if (buffer->width() < 2 || buffer->height() < 2) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
        if (even(buffer->width()) != width_ || even(buffer->height()) != height_) {
            // A frame of another size before the library reconfigured: start over at it.
            Release();
            width_ = even(buffer->width());
            height_ = even(buffer->height());
            if (!open()) return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
        }

        x264_picture_t picture;
        x264_picture_init(&picture);
        picture.img.i_csp = X264_CSP_I420;
        picture.img.i_plane = 3;
        picture.img.plane[0] = const_cast<std::uint8_t*>(buffer->DataY());
        picture.img.plane[1] = const_cast<std::uint8_t*>(buffer->DataU());
        picture.img.plane[2] = const_cast<std::uint8_t*>(buffer->DataV());
        picture.img.i_stride[0] = buffer->StrideY();
        picture.img.i_stride[1] = buffer->StrideU();
        picture.img.i_stride[2] = buffer->StrideV();
        picture.i_type = keyWanted ? X264_TYPE_IDR : X264_TYPE_AUTO;
        picture.i_pts = frameCount_++;

        x264_nal_t* nals = nullptr;
        int nalCount = 0;
        x264_picture_t output;
        const int size = x264_encoder_encode(encoder_, &nals, &nalCount, &picture, &output);
        if (size < 0) return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
        if (size == 0 || nalCount == 0) return WEBRTC_VIDEO_CODEC_OK;

        // The NAL units lie one after another, each behind a start code: the packetiser
        // splits them there and fragments those larger than a packet.
        ::webrtc::EncodedImage image;
        image.SetEncodedData(::webrtc::EncodedImageBuffer::Create(nals[0].p_payload,
                                                                  static_cast<std::size_t>(size)));
        image._encodedWidth = static_cast<std::uint32_t>(width_);
        image._encodedHeight = static_cast<std::uint32_t>(height_);
        image.SetTimestamp(frame.timestamp());
        image.ntp_time_ms_ = frame.ntp_time_ms();
        image.capture_time_ms_ = frame.render_time_ms();
        image.rotation_ = frame.rotation();
        image.SetColorSpace(frame.color_space());
        image.content_type_ = screen_ ? ::webrtc::VideoContentType::SCREENSHARE
                                      : ::webrtc::VideoContentType::UNSPECIFIED;
        image.timing_.flags = ::webrtc::VideoSendTiming::kInvalid;
        image._frameType = output.b_keyframe ? ::webrtc::VideoFrameType::kVideoFrameKey
                                             : ::webrtc::VideoFrameType::kVideoFrameDelta;
        // The quantiser of the picture's slices as the decoder reads it: the library's quality
        // scaler and statistics go by it. x264's own figure (i_qpplus1) is what its rate
        // control asked for, up to 69 at low rates, beyond the valid 0-51 the slices carry.
        parser_.ParseBitstream(::rtc::ArrayView<const std::uint8_t>(image.data(), image.size()));
        image.qp_ = parser_.GetLastSliceQp().value_or(-1);

        ::webrtc::CodecSpecificInfo info;
        info.codecType = ::webrtc::kVideoCodecH264;
        info.codecSpecific.H264.packetization_mode =
            ::webrtc::H264PacketizationMode::NonInterleaved;
        info.codecSpecific.H264.temporal_idx = ::webrtc::kNoTemporalIdx;
        info.codecSpecific.H264.base_layer_sync = false;
        info.codecSpecific.H264.idr_frame = output.b_keyframe != 0;
        callback_->OnEncodedImage(image, &info);
        return WEBRTC_VIDEO_CODEC_OK;
    }

    void SetRates(const RateControlParameters& parameters) override {
        const std::uint32_t bitrate = parameters.bitrate.get_sum_bps();
        const auto framerate =
            static_cast<std::uint32_t>(std::max(1.0, parameters.framerate_fps + 0.5));
        if (bitrate == bitrateBps_ && framerate == framerate_) return;
        bitrateBps_ = bitrate;
        framerate_ = framerate;
        if (encoder_ && bitrate != 0) reconfigureRate();
    }

    EncoderInfo GetEncoderInfo() const override {
        EncoderInfo info;
        info.supports_native_handle = false;
        info.implementation_name = "x264";
        info.scaling_settings = ScalingSettings(kLowQpThreshold, kHighQpThreshold);
        info.is_hardware_accelerated = false;
        // x264's buffer keeps every frame to its share: the library's own frame dropper would
        // only drop pictures (a single changed picture on a still desktop, the viewer waiting
        // for the next change to see it).
        info.has_trusted_rate_controller = true;
        info.supports_simulcast = false;
        info.preferred_pixel_formats = {::webrtc::VideoFrameBuffer::Type::kI420};
        return info;
    }

  private:
    // x264 spends its bitrate over its frame rate per frame, fixed when it opens; the frames
    // come at the library's rate instead, so each frame gets the target over that rate. A
    // buffer of about one frame: a frame larger than its share would wait in the pacer and
    // delay the ones behind it. One and a half, not one: with exactly one frame's buffer the
    // slice holding the detail of a key frame at a low rate is starved to nothing (the
    // viewer's first pictures show grey there).
    void applyRate(x264_param_t& param) const {
        const double frameKbit = std::max(1.0, bitrateBps_ / 1000.0 / std::max(1u, framerate_));
        param.rc.i_rc_method = X264_RC_ABR;
        param.rc.i_bitrate = std::max(1, static_cast<int>(frameKbit * openFramerate_));
        param.rc.i_vbv_max_bitrate = param.rc.i_bitrate;
        param.rc.i_vbv_buffer_size = std::max(1, static_cast<int>(frameKbit * 1.5));
    }
    void reconfigureRate() {
        x264_param_t param;
        x264_encoder_parameters(encoder_, &param);
        applyRate(param);
        x264_encoder_reconfig(encoder_, &param);
    }

    bool open() {
        x264_param_t param;
        if (x264_param_default_preset(&param, "ultrafast", "zerolatency") != 0) return false;
        param.i_log_level = X264_LOG_NONE;
        param.i_threads = threads_;
        param.b_sliced_threads = 1;
        param.i_lookahead_threads = 1;
        param.i_width = width_;
        param.i_height = height_;
        param.i_csp = X264_CSP_I420;
        openFramerate_ = std::max(1u, framerate_);
        param.i_fps_num = openFramerate_;
        param.i_fps_den = 1;
        // Rate control by the frame count, not by timestamps: with timestamps x264 holds
        // every frame back until the next one shows how long it lasted.
        param.b_vfr_input = 0;
        // Key frames only when the library asks for one (a new viewer, a loss, a path switch).
        param.i_keyint_max = X264_KEYINT_MAX_INFINITE;
        param.b_intra_refresh = 0;
        // Parameter sets before every key frame, so a key frame alone starts the decoder.
        param.b_repeat_headers = 1;
        param.b_annexb = 1;
        param.b_aud = 0;
        applyRate(param);
        param.rc.f_vbv_buffer_init = 1.0f;
        if (x264_param_apply_profile(&param, "baseline") != 0) return false;
        encoder_ = x264_encoder_open(&param);
        frameCount_ = 0;
        return encoder_ != nullptr;
    }

    x264_t* encoder_ = nullptr;
    ::webrtc::H264BitstreamParser parser_;  // keeps the parameter sets of the last key frame
    ::webrtc::EncodedImageCallback* callback_ = nullptr;
    int width_ = 0, height_ = 0, threads_ = 1;
    std::uint32_t framerate_ = 30, openFramerate_ = 30;
    std::uint32_t bitrateBps_ = 0;
    bool screen_ = false;
    std::int64_t frameCount_ = 0;
};

}  // namespace

std::unique_ptr<::webrtc::VideoEncoder> makeX264VideoEncoder(
    std::unique_ptr<::webrtc::VideoEncoder> fallback) {
    auto primary = std::make_unique<X264VideoEncoder>();
    if (!fallback) return primary;
    return ::webrtc::CreateVideoEncoderSoftwareFallbackWrapper(std::move(fallback),
                                                               std::move(primary), false);
}

}  // namespace kx

#pragma once
// The engine's own H264 encoder: x264 in constrained baseline with no lookahead and no
// B-frames, its frame split into slices encoded in parallel, rate-controlled to the library's
// target with a buffer of about one frame. The library's built-in H264 encoder runs on one
// thread and one slice (≈ 23 ms per 1080p frame in screen-cast mode), which bounds both the
// frame rate and the latency; this one takes ≈ 3–4 ms with four slices.
//
// Only the engine's own .cpp files include this header (it names library types).

#include <api/video_codecs/sdp_video_format.h>
#include <api/video_codecs/video_encoder.h>

#include <memory>

namespace kx {

// The CPUs this process may run on (its affinity mask), at least 1: a process under a CPU set
// or in a container sees fewer than the machine has, and sizing thread pools by the machine
// over-subscribes the CPUs it does have.
int usableCpuCount();

// Slice threads for a machine of usableCpus: half of them (the rest of the pipeline — capture,
// conversion, network, decode — runs at the same time), at least 1, at most 4 (beyond that
// the slices get too small to gain).
int x264SliceThreads(int usableCpus);

// Whether the x264 encoder takes this format: H264 in baseline or constrained baseline with
// packetization mode 1 (slices larger than a packet are fragmented).
bool x264TakesFormat(const ::webrtc::SdpVideoFormat& format);

// The x264 encoder, falling back to fallback when it cannot be set up for a codec setting or
// fails to encode. An odd width or height is cropped by its last column or row.
std::unique_ptr<::webrtc::VideoEncoder> makeX264VideoEncoder(
    std::unique_ptr<::webrtc::VideoEncoder> fallback);

}  // namespace kx

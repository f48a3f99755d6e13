#pragma once
// The video values that cross the engine's interface without any WebRTC library type:
// PixelBuffer (a captured or synthetic BGRA frame pushed into the host's video source),
// RemoteVideoFrame (a decoded frame of the remote track, in I420), WebRTCVideoFrameInfo (what
// onRemoteVideoFrame reports) and VideoRenderer (a consumer of remote frames).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kx {

enum class VideoRotation { rotation0 = 0, rotation90 = 90, rotation180 = 180, rotation270 = 270 };

// 32-bit BGRA pixels, rows of bytesPerRow bytes (at least width × 4), top row first.
class PixelBuffer {
  public:
    // None when the size is not positive or the memory cannot be had.
    static std::optional<PixelBuffer> create(std::int64_t width, std::int64_t height);
    // Pixels in memory that someone else provides (a shared-memory image of the screen); the
    // buffer and its copies keep that memory alive. bytesPerRow is at least width × 4.
    static PixelBuffer wrap(std::int64_t width, std::int64_t height, std::size_t bytesPerRow,
                            std::shared_ptr<std::uint8_t> memory) {
        return PixelBuffer(width, height, bytesPerRow, std::move(memory));
    }

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::uint8_t* baseAddress() { return bytes_.get(); }
    const std::uint8_t* baseAddress() const { return bytes_.get(); }

  private:
    PixelBuffer(std::int64_t width, std::int64_t height, std::size_t bytesPerRow,
                std::shared_ptr<std::uint8_t> bytes)
        : width_(width), height_(height), bytesPerRow_(bytesPerRow), bytes_(std::move(bytes)) {}

    std::int64_t width_;
    std::int64_t height_;
    std::size_t bytesPerRow_;
    std::shared_ptr<std::uint8_t> bytes_;  // copies share the pixels
};

// The planes of one decoded frame; an engine wraps its own buffer without copying.
class I420FrameBuffer {
  public:
    virtual ~I420FrameBuffer() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual const std::uint8_t* dataY() const = 0;
    virtual const std::uint8_t* dataU() const = 0;
    virtual const std::uint8_t* dataV() const = 0;
    virtual int strideY() const = 0;
    virtual int strideU() const = 0;
    virtual int strideV() const = 0;
};

struct RemoteVideoFrame {
    int width = 0;
    int height = 0;
    std::int64_t timestampNs = 0;
    VideoRotation rotation = VideoRotation::rotation0;
    std::shared_ptr<const I420FrameBuffer> buffer;  // may be null in tests
};

struct WebRTCVideoFrameInfo {
    int width = 0;
    int height = 0;
    std::int64_t timestampNs = 0;
    std::uint64_t frameCount = 0;  // the engine's frame number; the first frame is 1
    bool operator==(const WebRTCVideoFrameInfo&) const = default;
};

// A consumer of the remote video track (the viewer's view). Called on the engine's frame
// thread; it must not call back into the engine from there.
class VideoRenderer {
  public:
    virtual ~VideoRenderer() = default;
    virtual void renderFrame(const RemoteVideoFrame& frame) = 0;
};

}  // namespace kx

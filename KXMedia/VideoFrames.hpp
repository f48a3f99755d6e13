#pragma once
// The video values that cross the engine's interface without any WebRTC library type:
// PixelBuffer (a captured or synthetic BGRA frame pushed into the host's video source) with
// PictureChange (where a captured picture differs from its stream's previous one),
// RemoteVideoFrame (a decoded frame of the remote track, in I420), WebRTCVideoFrameInfo (what
// onRemoteVideoFrame reports) and VideoRenderer (a consumer of remote frames).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kx {

// Rows [top, bottom) of a picture.
struct RowSpan {
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    std::int64_t rows() const { return bottom - top; }
    bool operator==(const RowSpan&) const = default;
};

// Where a captured picture may differ from the picture its grab stream handed out just before
// it (sequence - 1): a consumer that keeps something made from that picture (its I420
// conversion) brings it up to date by redoing only these rows. stream 0: nothing is known, the
// picture may differ anywhere. The rows may cover more than what changed, never less.
struct PictureChange {
    std::uint64_t stream = 0;    // the grab stream, unique in the process (newStream)
    std::uint64_t sequence = 0;  // the picture's number in its stream, from 1
    std::vector<RowSpan> rows;   // in order, without overlaps
    // A stream number no other stream of this process has.
    static std::uint64_t newStream();
    bool operator==(const PictureChange&) const = default;
};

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
    // How the pixels differ from the stream's previous picture; none set: unknown.
    const PictureChange& change() const { return change_; }
    void setChange(PictureChange change) { change_ = std::move(change); }

  private:
    PixelBuffer(std::int64_t width, std::int64_t height, std::size_t bytesPerRow,
                std::shared_ptr<std::uint8_t> bytes)
        : width_(width), height_(height), bytesPerRow_(bytesPerRow), bytes_(std::move(bytes)) {}

    std::int64_t width_;
    std::int64_t height_;
    std::size_t bytesPerRow_;
    std::shared_ptr<std::uint8_t> bytes_;  // copies share the pixels
    PictureChange change_;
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

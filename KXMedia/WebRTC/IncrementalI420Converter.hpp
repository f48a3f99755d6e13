#pragma once
// IncrementalI420Converter: the host's BGRA pictures as I420 frames for the encoder, each
// converted only where it changed. A few I420 buffers are kept, each remembering the picture
// it holds. For a new picture it takes a buffer the encoder no longer holds and converts into
// it only the rows changed since that buffer's picture: the rows each picture in between names
// as changed against its predecessor (PixelBuffer::change), kept for a short history. Without
// such a record (a picture of unknown change, another stream, a gap in the numbers, a buffer
// older than the history, a new size) the whole picture is converted. The chroma planes take
// two rows into one, so changed rows are converted in whole pairs; the result equals a whole
// conversion of the same picture byte for byte. When the encoder holds every kept buffer, the
// picture goes whole into a buffer of its own. Used by one thread at a time.

#include <api/scoped_refptr.h>
#include <api/video/i420_buffer.h>
#include <rtc_base/ref_counted_object.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "KXMedia/VideoFrames.hpp"

namespace kx {

class IncrementalI420Converter {
  public:
    static constexpr std::size_t maxBuffers = 4;
    static constexpr std::size_t historyLength = 16;

    // The top-left width × height of the picture (1 … its own size) in I420.
    rtc::scoped_refptr<::webrtc::I420Buffer> convert(const PixelBuffer& picture, int width,
                                                     int height);
    // How many rows the last convert call converted (0 for a picture the buffer already held).
    std::int64_t lastConvertedRows() const { return lastConvertedRows_; }

  private:
    // Its reference count tells whether anyone besides this converter still holds it.
    using Buffer = rtc::RefCountedObject<::webrtc::I420Buffer>;
    struct Slot {
        rtc::scoped_refptr<Buffer> buffer;
        std::uint64_t stream = 0;  // the picture it holds; stream 0: nothing known
        std::uint64_t sequence = 0;
    };
    struct Past {
        std::uint64_t sequence = 0;
        std::vector<RowSpan> rows;  // changed against sequence - 1
    };

    void remember(const PictureChange& change);
    // The rows (in pairs) that bring the slot from its picture to this one; none: all of them.
    std::optional<std::vector<RowSpan>> rowsToRefresh(const Slot& slot,
                                                      const PictureChange& change) const;

    int width_ = 0;
    int height_ = 0;
    std::vector<Slot> slots_;
    std::uint64_t historyStream_ = 0;
    std::deque<Past> history_;  // consecutive sequences
    std::int64_t lastConvertedRows_ = 0;
};

}  // namespace kx

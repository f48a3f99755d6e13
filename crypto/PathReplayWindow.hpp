#pragma once
// PathReplayWindow: the sliding window of 1,024 sequence numbers behind the highest one seen,
// with which a path refuses replayed control packets. Bit i of the bitmap (word i / 64, bit
// i % 64, least significant first) is set when highestSeq - i has been recorded. Sequence
// number 0 is never valid; anything ahead of the window is acceptable however far ahead.

#include <array>
#include <cstdint>

namespace kx {

class PathReplayWindow {
  public:
    static constexpr std::uint32_t windowSize = 1024;
    static constexpr std::size_t wordCount = windowSize / 64;
    using Bitmap = std::array<std::uint64_t, wordCount>;

    // Whether seq would be accepted now; changes nothing.
    bool wouldAccept(std::uint32_t seq) const;
    // Records seq; 0 and numbers behind the window change nothing.
    void markReceived(std::uint32_t seq);
    // Moves every recorded bit n places further back, dropping those that leave the window.
    void shift(std::uint32_t n);

    bool hasReceivedAny() const { return hasReceivedAny_; }
    std::uint32_t highestSeq() const { return highestSeq_; }
    const Bitmap& bitmap() const { return bitmap_; }

    bool operator==(const PathReplayWindow&) const = default;

  private:
    bool isSet(std::uint32_t distance) const {
        return (bitmap_[distance / 64] >> (distance % 64)) & 1u;
    }
    void set(std::uint32_t distance) {
        bitmap_[distance / 64] |= std::uint64_t{1} << (distance % 64);
    }

    bool hasReceivedAny_ = false;
    std::uint32_t highestSeq_ = 0;
    Bitmap bitmap_{};
};

}  // namespace kx

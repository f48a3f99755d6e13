/*
 * Answers whether a sequence number is still fresh and records it, with callers asking first and
 * recording after their own checks.
 */
#include "crypto/PathReplayWindow.hpp"

namespace kx {

bool PathReplayWindow::wouldAccept(std::uint32_t seq) const {
    if (seq == 0) return false;
    if (!hasReceivedAny_ || seq > highestSeq_) return true;
    // With a highest number of 2000, 977 is at distance 1023 and can still be accepted, while 976
    // at 1024 is too old.
    const std::uint32_t distance = highestSeq_ - seq;
    return distance < windowSize && !isSet(distance);
}

void PathReplayWindow::markReceived(std::uint32_t seq) {
    if (seq == 0) return;
    if (!hasReceivedAny_) {
        hasReceivedAny_ = true;
        highestSeq_ = seq;
        bitmap_ = {};
        bitmap_[0] = 1;
        return;
    }
    if (seq > highestSeq_) {
        shift(seq - highestSeq_);
        highestSeq_ = seq;
        set(0);
        return;
    }
    const std::uint32_t distance = highestSeq_ - seq;
    if (distance < windowSize) set(distance);
}

void PathReplayWindow::shift(std::uint32_t n) {
    Bitmap shifted{};
    if (n < windowSize) {
        const std::size_t words = n / 64, bits = n % 64;
        for (std::size_t i = 0; i + words < wordCount; ++i) {
            shifted[i + words] |= bitmap_[i] << bits;
            // Carries the high bits into the next word; without the zero test, the shift by 64
            // would be undefined.
            if (bits != 0 && i + words + 1 < wordCount)
                shifted[i + words + 1] |= bitmap_[i] >> (64 - bits);
        }
    }
    bitmap_ = shifted;
}

}  // namespace kx

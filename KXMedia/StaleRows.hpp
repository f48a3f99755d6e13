#pragma once
// StaleRows: which rows of each of a grab stream's pictures no longer show the screen. A stream
// keeps a few pictures (shared images that go to the encoder in turn); a change on the screen
// makes its rows stale in every picture, and a grab into one picture fetches only that
// picture's stale rows and leaves the others stale. Rows, not rectangles: a band of whole rows
// is contiguous in the picture, so the display server can write it straight into place.
// Used from the stream's thread only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "KXMedia/VideoFrames.hpp"

namespace kx {

// A rectangle of a picture in pixels; it may reach beyond the picture (clipped where used).
struct PixelRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PixelRect&) const = default;
};

// The rows the rectangles cover within a picture of the given height, in order, without
// overlaps; spans fewer than mergeGap rows apart become one (each span costs the server a
// request), and the closest are merged until at most maxSpans are left.
std::vector<RowSpan> coveredRows(std::span<const PixelRect> rects, std::int64_t height,
                                 std::int64_t mergeGap, std::size_t maxSpans);

// The rows of the spans in order, overlapping and touching spans joined.
std::vector<RowSpan> joinedRows(std::vector<RowSpan> spans);

// Copies the rows of the spans from one picture into another of the same size.
void copyRows(const PixelBuffer& from, PixelBuffer& into, std::span<const RowSpan> rows);

class StaleRows {
  public:
    static constexpr std::int64_t mergeGap = 16;
    static constexpr std::size_t maxSpans = 8;

    explicit StaleRows(std::int64_t height) : height_(height) {}

    // A new picture, stale all through; returns its index.
    std::size_t addPicture();
    std::size_t pictures() const { return stale_.size(); }

    // The screen changed there: stale in every picture.
    void changed(std::span<const PixelRect> rects);
    // The screen may have changed anywhere (no change reports, a display change).
    void changedAll();
    // One picture no longer shows the screen there (something was drawn into it, such as the
    // cursor, or a grab into it failed part-way).
    void spoiled(std::size_t picture, RowSpan rows);
    void spoiledAll(std::size_t picture);

    // The rows to grab into the picture; they count as fresh from now on.
    std::vector<RowSpan> take(std::size_t picture);

  private:
    void add(std::vector<RowSpan>& spans, RowSpan rows) const;

    std::int64_t height_;
    std::vector<std::vector<RowSpan>> stale_;  // per picture, merged as coveredRows merges
};

}  // namespace kx

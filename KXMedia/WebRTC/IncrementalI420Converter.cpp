/*
 * Turns pictures into I420 while reusing up to maxBuffers earlier results. Each call first records
 * the picture's changed rows, then asks for every free slot which rows would bring it up to date,
 * and converts into the cheapest one. The slot is then stamped with the picture's stream and
 * sequence, which the next call relies on. Those stamps and the unbroken history must agree, or
 * old rows would stay in a frame.
 */
#include "KXMedia/WebRTC/IncrementalI420Converter.hpp"

#include <libyuv/convert.h>

#include <algorithm>
#include <limits>

#include "KXMedia/StaleRows.hpp"

namespace kx {

namespace {

std::int64_t rowCount(const std::vector<RowSpan>& spans) {
    std::int64_t rows = 0;
    for (const auto& span : spans) rows += span.rows();
    return rows;
}

// Converts rows [span.top, span.bottom) of the picture; top is even, so the chroma rows line
// up with a whole conversion's.
void convertRows(const PixelBuffer& picture, ::webrtc::I420Buffer& into, RowSpan span) {
    // Chroma has half as many rows, so a span from row 10 starts at luma row 10 and chroma row 5.
    // What libyuv calls ARGB lies in memory as B, G, R, A, which is the pictures' layout.
    const auto top = static_cast<int>(span.top);
    libyuv::ARGBToI420(
        picture.baseAddress() + static_cast<std::size_t>(top) * picture.bytesPerRow(),
        static_cast<int>(picture.bytesPerRow()), into.MutableDataY() + top * into.StrideY(),
        into.StrideY(), into.MutableDataU() + top / 2 * into.StrideU(), into.StrideU(),
        into.MutableDataV() + top / 2 * into.StrideV(), into.StrideV(), into.width(),
        static_cast<int>(span.rows()));
}

}  // namespace

rtc::scoped_refptr<::webrtc::I420Buffer> IncrementalI420Converter::convert(
    const PixelBuffer& picture, int width, int height) {
    if (width != width_ || height != height_) {
        // Buffers of the old size cannot be refilled; those the encoder still holds live on
        // through its own references.
        slots_.clear();
        width_ = width;
        height_ = height;
    }
    const PictureChange& change = picture.change();
    // Must precede the search below, because rowsToRefresh needs this picture's own rows in the
    // history.
    remember(change);

    // The buffer nobody else holds that needs the fewest rows.
    Slot* chosen = nullptr;
    std::optional<std::vector<RowSpan>> rows;
    std::int64_t fewest = std::numeric_limits<std::int64_t>::max();
    for (auto& slot : slots_) {
        if (!slot.buffer->HasOneRef()) continue;  // the encoder may still read it
        auto refresh = rowsToRefresh(slot, change);
        // A slot without a usable record costs a whole picture. At height 1080, a slot needing 40
        // rows beats it, and one that already holds this picture costs 0.
        const auto cost = refresh ? rowCount(*refresh) : height;
        if (cost < fewest) {
            fewest = cost;
            chosen = &slot;
            rows = std::move(refresh);
        }
    }
    rtc::scoped_refptr<Buffer> own;
    if (!chosen) {
        own = rtc::scoped_refptr<Buffer>(new Buffer(width, height));
        // With every slot in use and the limit reached, the new buffer goes to the caller only and
        // is never reused.
        if (slots_.size() < maxBuffers) {
            slots_.push_back({own, 0, 0});
            chosen = &slots_.back();
        }
        rows.reset();
    }
    ::webrtc::I420Buffer& into = chosen ? *chosen->buffer : *own;
    // An empty list and no list differ: the first converts nothing, the second the full height.
    const auto spans = rows ? std::move(*rows) : std::vector<RowSpan>{{0, height}};
    for (const auto& span : spans) convertRows(picture, into, span);
    lastConvertedRows_ = rowCount(spans);
    if (!chosen) return own;
    // A picture of stream 0 marks the slot as unknown, so its next use converts everything.
    chosen->stream = change.stream;
    chosen->sequence = change.sequence;
    return chosen->buffer;
}

void IncrementalI420Converter::remember(const PictureChange& change) {
    if (change.stream == 0) return;
    if (change.stream != historyStream_) {
        history_.clear();
        historyStream_ = change.stream;
    }
    if (!history_.empty()) {
        // With 7 as the newest entry, 7 or 5 is ignored, 8 is appended, and 10 clears the list and
        // starts it anew.
        if (change.sequence <= history_.back().sequence) return;  // a repeat or an older one
        if (change.sequence != history_.back().sequence + 1) history_.clear();  // a gap
    }
    history_.push_back({change.sequence, change.rows});
    while (history_.size() > historyLength) history_.pop_front();
}

std::optional<std::vector<RowSpan>> IncrementalI420Converter::rowsToRefresh(
    const Slot& slot, const PictureChange& change) const {
    if (change.stream == 0 || slot.stream != change.stream || slot.sequence > change.sequence)
        return std::nullopt;
    // Tested before the history, so a repeated picture needs no record at all.
    if (slot.sequence == change.sequence) return std::vector<RowSpan>{};  // the same picture
    // Every picture after the slot's, up to this one, must be on record.
    if (history_.empty() || history_.front().sequence > slot.sequence + 1 ||
        history_.back().sequence < change.sequence)
        return std::nullopt;
    // A slot at 5 going to 8 needs the rows of 6, 7 and 8, so the history must start at 6 or
    // earlier and reach 8.
    std::vector<RowSpan> spans;
    for (const auto& past : history_) {
        if (past.sequence <= slot.sequence || past.sequence > change.sequence) continue;
        for (const auto& span : past.rows) {
            // Widened to whole pairs, as each chroma row is made from two picture rows: [5, 9)
            // becomes [4, 10). With an odd height of 1079, a bottom of 1079 rounds to 1080 and is
            // cut back to 1079.
            const auto top = std::clamp<std::int64_t>(span.top, 0, height_) & ~std::int64_t{1};
            const auto bottom = std::min<std::int64_t>(
                (std::clamp<std::int64_t>(span.bottom, 0, height_) + 1) & ~std::int64_t{1},
                height_);
            if (top < bottom) spans.push_back({top, bottom});
        }
    }
    // Spans of different pictures can overlap up to here, and rowCount would count shared rows
    // twice.
    return joinedRows(std::move(spans));
}

}  // namespace kx

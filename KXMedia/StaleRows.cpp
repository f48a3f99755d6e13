#include "KXMedia/StaleRows.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kx {

namespace {

// Sorts, joins overlapping and near spans, then merges the closest until few enough are left.
void normalise(std::vector<RowSpan>& spans, std::int64_t mergeGap, std::size_t maxSpans) {
    std::sort(spans.begin(), spans.end(),
              [](const RowSpan& a, const RowSpan& b) { return a.top < b.top; });
    std::vector<RowSpan> merged;
    for (const auto& span : spans) {
        // Overlapping and touching spans always join.
        if (!merged.empty() &&
            span.top - merged.back().bottom < std::max<std::int64_t>(mergeGap, 1))
            merged.back().bottom = std::max(merged.back().bottom, span.bottom);
        else
            merged.push_back(span);
    }
    while (merged.size() > std::max<std::size_t>(maxSpans, 1)) {
        std::size_t closest = 0;
        for (std::size_t i = 1; i + 1 < merged.size(); ++i)
            if (merged[i + 1].top - merged[i].bottom <
                merged[closest + 1].top - merged[closest].bottom)
                closest = i;
        merged[closest].bottom = merged[closest + 1].bottom;
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
    }
    spans = std::move(merged);
}

}  // namespace

std::vector<RowSpan> coveredRows(std::span<const PixelRect> rects, std::int64_t height,
                                 std::int64_t mergeGap, std::size_t maxSpans) {
    std::vector<RowSpan> spans;
    for (const auto& rect : rects) {
        if (rect.width <= 0 || rect.height <= 0) continue;
        const auto top = std::clamp<std::int64_t>(rect.y, 0, height);
        const auto bottom = std::clamp<std::int64_t>(rect.y + rect.height, 0, height);
        if (top < bottom) spans.push_back({top, bottom});
    }
    normalise(spans, mergeGap, maxSpans);
    return spans;
}

std::vector<RowSpan> joinedRows(std::vector<RowSpan> spans) {
    std::erase_if(spans, [](const RowSpan& span) { return span.top >= span.bottom; });
    normalise(spans, 0, spans.size());
    return spans;
}

void copyRows(const PixelBuffer& from, PixelBuffer& into, std::span<const RowSpan> rows) {
    const auto rowBytes = static_cast<std::size_t>(std::min(from.width(), into.width())) * 4;
    const auto height = std::min(from.height(), into.height());
    for (const auto& span : rows) {
        for (auto row = std::max<std::int64_t>(span.top, 0); row < std::min(span.bottom, height);
             ++row) {
            std::memcpy(into.baseAddress() + static_cast<std::size_t>(row) * into.bytesPerRow(),
                        from.baseAddress() + static_cast<std::size_t>(row) * from.bytesPerRow(),
                        rowBytes);
        }
    }
}

std::size_t StaleRows::addPicture() {
    stale_.push_back({RowSpan{0, height_}});
    return stale_.size() - 1;
}

void StaleRows::add(std::vector<RowSpan>& spans, RowSpan rows) const {
    rows.top = std::clamp<std::int64_t>(rows.top, 0, height_);
    rows.bottom = std::clamp<std::int64_t>(rows.bottom, 0, height_);
    if (rows.top >= rows.bottom) return;
    spans.push_back(rows);
    normalise(spans, mergeGap, maxSpans);
}

void StaleRows::changed(std::span<const PixelRect> rects) {
    const auto rows = coveredRows(rects, height_, mergeGap, maxSpans);
    for (auto& spans : stale_) {
        spans.insert(spans.end(), rows.begin(), rows.end());
        normalise(spans, mergeGap, maxSpans);
    }
}

void StaleRows::changedAll() {
    for (auto& spans : stale_) spans = {RowSpan{0, height_}};
}

void StaleRows::spoiled(std::size_t picture, RowSpan rows) {
    if (picture < stale_.size()) add(stale_[picture], rows);
}

void StaleRows::spoiledAll(std::size_t picture) {
    if (picture < stale_.size()) stale_[picture] = {RowSpan{0, height_}};
}

std::vector<RowSpan> StaleRows::take(std::size_t picture) {
    if (picture >= stale_.size()) return {};
    return std::exchange(stale_[picture], {});
}

}  // namespace kx

#include "protocol/FileDataFrame.hpp"

#include <string_view>

namespace kx {
namespace {

void requireChunkLength(std::size_t length) {
    if (length > FileDataFrame::maxChunkLength)
        throw FileDataFrame::Error(filedataframe::ChunkTooLarge{static_cast<std::int64_t>(length)});
}

}  // namespace

FileDataFrame::FileDataFrame(std::uint64_t offset, std::vector<std::uint8_t> data)
    : offset(offset), data(std::move(data)) {
    requireChunkLength(this->data.size());
}

std::vector<std::uint8_t> FileDataFrame::encoded() const {
    requireChunkLength(data.size());
    std::vector<std::uint8_t> out;
    out.reserve(offsetLength + data.size());
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(offset >> shift));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

FileDataFrame FileDataFrame::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < offsetLength)
        throw Error(filedataframe::Truncated{static_cast<std::int64_t>(bytes.size())});
    requireChunkLength(bytes.size() - offsetLength);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < offsetLength; ++i) offset = (offset << 8) | bytes[i];
    return FileDataFrame(offset,
                         std::vector<std::uint8_t>(bytes.begin() + offsetLength, bytes.end()));
}

}  // namespace kx

std::size_t std::hash<kx::FileDataFrame>::operator()(
    const kx::FileDataFrame& frame) const noexcept {
    const std::string_view chunk(reinterpret_cast<const char*>(frame.data.data()),
                                 frame.data.size());
    return std::hash<std::uint64_t>{}(frame.offset) * 31 + std::hash<std::string_view>{}(chunk);
}

#include "protocol/FileDataFrame.hpp"

#include <string_view>

#include "protocol/BigEndian.hpp"
#include "protocol/RecordHash.hpp"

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
    appendBigEndian(out, offset);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

FileDataFrame FileDataFrame::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < offsetLength)
        throw Error(filedataframe::Truncated{static_cast<std::int64_t>(bytes.size())});
    requireChunkLength(bytes.size() - offsetLength);
    return FileDataFrame(readBigEndian<std::uint64_t>(bytes),
                         std::vector<std::uint8_t>(bytes.begin() + offsetLength, bytes.end()));
}

}  // namespace kx

std::size_t std::hash<kx::FileDataFrame>::operator()(
    const kx::FileDataFrame& frame) const noexcept {
    kx::RecordHasher hasher;
    hasher.add(frame.offset);
    hasher.addBytes(frame.data);
    return hasher.value();
}

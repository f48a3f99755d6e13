// Arbitrary binary messages as file data frames: whatever decodes re-encodes to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/FileDataFrame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const kx::FileDataFrame frame = kx::FileDataFrame::decode(std::span(data, size));
        const auto bytes = frame.encoded();
        if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data)) std::abort();
    } catch (const kx::FileDataFrame::Error&) {
        if (size >= kx::FileDataFrame::offsetLength && size <= kx::FileDataFrame::maxLength)
            std::abort();
    }
    return 0;
}

// The viewer's text as the host prepares it for typing, and a password cut into characters:
// any bytes must give at most the code-point limit, no control character but Return and Tab,
// chunks within their size that never split a surrogate pair, and characters that together
// hold exactly the text's code points.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "input/LockScreenPasswordTypingPlan.hpp"
#include "input/UnicodeText.hpp"
#include "input/UnicodeTextChunker.hpp"

namespace {
bool isHighSurrogate(std::uint16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kx::PreparedText prepared = kx::UnicodeTextChunker::prepare(text, 64);
    const auto points = kx::decodeUtf16(prepared.utf16);
    if (points.size() > 64) std::abort();
    for (char32_t cp : points) {
        if ((cp < 0x20 && cp != 0x0D && cp != 0x09) || (cp >= 0x7F && cp <= 0x9F)) std::abort();
    }
    std::size_t units = 0;
    for (const auto& chunk :
         kx::UnicodeTextChunker::chunks(prepared.utf16, kx::kMaxTextChunkUnits)) {
        if (chunk.empty() || chunk.size() > kx::kMaxTextChunkUnits) std::abort();
        if (isHighSurrogate(chunk.back()) && units + chunk.size() < prepared.utf16.size())
            std::abort();
        units += chunk.size();
    }
    if (units != prepared.utf16.size()) std::abort();

    std::size_t typed = 0;
    for (const auto& character : kx::LockScreenPasswordTypingPlan::characters(text)) {
        if (character.empty()) std::abort();
        typed += character.size();
    }
    if (typed != kx::utf16Units(text).size()) std::abort();
    return 0;
}

// Arbitrary bytes as a paired-device store file: whatever decodes must write a file that
// decodes to the same content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KXSession/StorageBlob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kx::StorageBlob blob;
    try {
        blob = kx::StorageBlob::decodeFile(text);
    } catch (const kx::DecodingError&) {
        return 0;
    }
    if (kx::StorageBlob::decodeFile(blob.encodedFile()) != blob) std::abort();
    return 0;
}

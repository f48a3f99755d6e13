#include "KXSession/StorageBlob.hpp"

#include "protocol/KXJSONCoding.hpp"

namespace kx {

std::string StorageBlob::encodedFile() const {
    json::CodingPath path;
    const std::string compact =
        KXJSONCoding::dump(json::JSONCodec<StorageBlob>::encode(*this, path));
    // Compact JSON has "/" only inside strings, so every one of them is escaped here.
    std::string out;
    out.reserve(compact.size() + compact.size() / 16);
    for (char c : compact) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

StorageBlob StorageBlob::decodeFile(std::string_view text) {
    return KXJSONCoding::decode<StorageBlob>(text);
}

}  // namespace kx

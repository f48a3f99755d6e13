#pragma once
// StorageBlob: the whole content of a paired-device store file, and the file's text form.
//
// The file is one compact UTF-8 JSON object with the four required keys "viewers", "hosts",
// "revokedIds" and "logs". Keys are looked up by name, unknown keys are ignored, absent
// optionals are left out (null reads as absent), bytes are padded standard Base64, and every
// "/" inside a string is written as "\/". One record that does not decode fails the whole file.

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "KXSession/ConnectionLogEntry.hpp"
#include "KXSession/PairedHostRecord.hpp"
#include "KXSession/PairedViewerRecord.hpp"
#include "protocol/JSONCodec.hpp"

// A set travels as an array without duplicates; duplicates in a read array collapse.
template <class T>
struct kx::json::JSONCodec<std::set<T>> {
    static Node encode(const std::set<T>& v, CodingPath& path) {
        return JSONCodec<std::vector<T>>::encode(std::vector<T>(v.begin(), v.end()), path);
    }
    static std::set<T> decode(const Node& n, CodingPath& path) {
        auto items = JSONCodec<std::vector<T>>::decode(n, path);
        return std::set<T>(std::make_move_iterator(items.begin()),
                           std::make_move_iterator(items.end()));
    }
};

namespace kx {

struct StorageBlob {
    std::vector<PairedViewerRecord> viewers;  // most recently added first
    std::vector<PairedHostRecord> hosts;      // most recently added first
    std::set<std::string> revokedIds;
    std::vector<ConnectionLogEntry> logs;  // newest first

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("viewers", &StorageBlob::viewers),
            json::field("hosts", &StorageBlob::hosts),
            json::field("revokedIds", &StorageBlob::revokedIds),
            json::field("logs", &StorageBlob::logs),
        };
    }
    bool operator==(const StorageBlob&) const = default;

    // The file text; throws EncodingError (a string that is not UTF-8).
    std::string encodedFile() const;
    // The blob of a file's text; throws DecodingError.
    static StorageBlob decodeFile(std::string_view text);
};

}  // namespace kx

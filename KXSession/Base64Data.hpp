#pragma once
// Base64Data: bytes that a stored file writes as padded standard Base64 (RFC 4648 section 4),
// such as the public keys in the paired-device store. Reading is strict: the length is a
// multiple of four, every character is in the alphabet and "=" appears only as one or two
// final characters; anything else fails the whole file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/JSONCodec.hpp"

namespace kx {

struct Base64Data {
    std::vector<std::uint8_t> bytes;

    std::string base64() const;
    // The bytes of strict padded Base64 text, or nothing.
    static std::optional<Base64Data> fromBase64(std::string_view text);

    bool operator==(const Base64Data&) const = default;
};

}  // namespace kx

template <>
struct kx::json::JSONCodec<kx::Base64Data> {
    static Node encode(const Base64Data& v, CodingPath&) { return Node(v.base64()); }
    static Base64Data decode(const Node& n, CodingPath& path) {
        if (!n.is_string()) throwTypeMismatch("String", path);
        if (auto data = Base64Data::fromBase64(n.get_ref<const std::string&>())) return *data;
        throwDataCorrupted("Encountered Data is not valid Base64.", path);
    }
};

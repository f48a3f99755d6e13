#pragma once
// UUID: a 128-bit identifier, written as the 36-character hyphenated text in upper-case
// hexadecimal ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"). Reading accepts either case.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/JSONCodec.hpp"

namespace kx {

class UUID {
  public:
    UUID() = default;
    explicit UUID(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

    // A random (version 4) identifier from the system's random source.
    static UUID random();
    static std::optional<UUID> parse(std::string_view text);

    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

  private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace kx

template <>
struct std::hash<kx::UUID> {
    std::size_t operator()(const kx::UUID& id) const noexcept;
};

template <>
struct kx::json::JSONCodec<kx::UUID> {
    static Node encode(const UUID& v, CodingPath&) { return Node(v.uuidString()); }
    static UUID decode(const Node& n, CodingPath& path) {
        if (!n.is_string()) throwTypeMismatch("String", path);
        const auto& text = n.get_ref<const std::string&>();
        if (auto id = UUID::parse(text)) return *id;
        throwDataCorrupted("Attempted to decode UUID from invalid UUID string.", path);
    }
};

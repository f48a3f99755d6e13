#pragma once
// ClipboardError: why a clipboard offer or answer was refused, or the system clipboard could
// not be reached.

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/TypedError.hpp"

namespace kx {

namespace clipboard {
// A get for an id this side never offered, no longer keeps, or for another kind than text.
struct UnknownOfferId {
    static constexpr std::string_view name = "unknownOfferId";
    std::string id;
    auto fields() const { return errorFields("id", id); }
    bool operator==(const UnknownOfferId&) const = default;
};
struct DisabledInViewOnly {
    static constexpr std::string_view name = "disabledInViewOnly";
    bool operator==(const DisabledInViewOnly&) const = default;
};
// A text whose clip data message would be too large for the channel: size is the encoded
// message's bytes, limit the most it may have.
struct TextTooLarge {
    static constexpr std::string_view name = "textTooLarge";
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    auto fields() const { return errorFields("size", size, "limit", limit); }
    bool operator==(const TextTooLarge&) const = default;
};
// The desktop's clipboard cannot be reached (no display connection).
struct SystemClipboardUnavailable {
    static constexpr std::string_view name = "systemClipboardUnavailable";
    bool operator==(const SystemClipboardUnavailable&) const = default;
};
}  // namespace clipboard

struct ClipboardError
    : TypedError<ClipboardError, clipboard::UnknownOfferId, clipboard::DisabledInViewOnly,
                 clipboard::TextTooLarge, clipboard::SystemClipboardUnavailable> {
    static constexpr std::string_view area = "ClipboardError";
    using TypedError::TypedError;
};

}  // namespace kx

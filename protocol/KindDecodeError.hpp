#pragma once
// KindDecodeError: the error of a message family that carries several kinds in one JSON object
// (peer payloads, sealed messages, data-channel messages, ...) when the kind string is none of
// its own. Its single case carries the kind exactly as received.
//
//   using PeerPayloadDecodeError = KindDecodeError<"PeerPayload.DecodeError">;

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/TypedError.hpp"

namespace kx {

template <std::size_t N>
struct FixedString {
    char chars[N]{};
    constexpr FixedString(const char (&text)[N]) { std::copy_n(text, N, chars); }
    constexpr std::string_view view() const { return {chars, N - 1}; }
};

namespace kinddecode {
struct UnknownType {
    static constexpr std::string_view name = "unknownType";
    std::string type;
    auto fields() const { return errorFields("type", type); }
    bool operator==(const UnknownType&) const = default;
};
}  // namespace kinddecode

template <FixedString Area>
struct KindDecodeError : TypedError<KindDecodeError<Area>, kinddecode::UnknownType> {
    static constexpr std::string_view area = Area.view();
    using Base = TypedError<KindDecodeError<Area>, kinddecode::UnknownType>;
    using Base::Base;
    explicit KindDecodeError(std::string kind) : Base(kinddecode::UnknownType{std::move(kind)}) {}
};

}  // namespace kx

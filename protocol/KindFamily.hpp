#pragma once
// KindFamily: the value type of a message family written as one flat JSON object whose tag key
// names the kind (peer payloads, pairing payloads, data-channel messages). It holds one record
// of the family; each record converts to the family implicitly.
//
//   struct PeerPayload : KindFamily<"PeerPayload.DecodeError", ConnectRequestMessage, ...> {
//       using KindFamily::KindFamily;
//   };

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/KindDecodeError.hpp"

namespace kx {

template <FixedString DecodeErrorArea, class... Records>
struct KindFamily {
    // Alternatives in the order their kinds are matched on decoding.
    using Message = std::variant<Records...>;
    // unknownType carries the tag exactly as received.
    using DecodeError = KindDecodeError<DecodeErrorArea>;

    Message message;

    template <class M>
    requires std::is_constructible_v<Message, M&&> KindFamily(
        M&& m)  // NOLINT(google-explicit-constructor): each record is one case
        : message(std::forward<M>(m)) {}

    // The tag of this message's kind.
    std::string_view kind() const {
        return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kind; }, message);
    }
    // The record if the message is of that kind, else null.
    template <class M>
    const M* get() const {
        return std::get_if<M>(&message);
    }
    bool operator==(const KindFamily&) const = default;
};

}  // namespace kx

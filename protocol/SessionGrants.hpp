#pragma once
// SessionGrants: what a host lets a viewer do in one session. The host decides it per session
// and sends it in its accept; the control channel carries it again when permissions change. Its
// canonical text is signed in the accept and hashed into the session keys: never change it.

#include <cstddef>
#include <functional>
#include <string>
#include <tuple>

#include "protocol/JSONCodec.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct SessionGrants {
    // "control" lets the viewer send pointer and keyboard input; "view" only watches.
    AccessLevel access = AccessLevel::view;
    bool mic = false;        // the viewer may send its microphone sound
    bool clipboard = false;  // clipboard exchange is allowed
    bool files = false;      // file transfer is allowed

    // "access=<view|control>;mic=<1|0>;clipboard=<1|0>;files=<1|0>", digits for the booleans,
    // no spaces and no trailing separator.
    std::string canonicalString() const;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("access", &SessionGrants::access),
            json::field("mic", &SessionGrants::mic),
            json::field("clipboard", &SessionGrants::clipboard),
            json::field("files", &SessionGrants::files),
        };
    }
    bool operator==(const SessionGrants&) const = default;
};

}  // namespace kx

template <>
struct std::hash<kx::SessionGrants> {
    std::size_t operator()(const kx::SessionGrants& g) const noexcept {
        // Every combination has its own value: the access case above three flag bits.
        return std::hash<unsigned>{}((static_cast<unsigned>(g.access) << 3) |
                                     (unsigned{g.mic} << 2) | (unsigned{g.clipboard} << 1) |
                                     unsigned{g.files});
    }
};

#pragma once
// PresencePermissions: what a host reports about its own permissions (screen recording, input
// injection, the virtual-microphone driver). Viewers keep the last report with each paired host.

#include <tuple>

#include "protocol/JSONCodec.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct PresencePermissions {
    bool screen = false;
    bool input = false;
    AudioDriverStatus audioDriver = AudioDriverStatus::missing;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("screen", &PresencePermissions::screen),
            json::field("input", &PresencePermissions::input),
            json::field("audioDriver", &PresencePermissions::audioDriver),
        };
    }
    bool operator==(const PresencePermissions&) const = default;
};

}  // namespace kx

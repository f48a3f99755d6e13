#pragma once
// PairedHostRecord: what a viewer keeps about a host paired with it, identified by deviceId.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "KXSession/Base64Data.hpp"
#include "KXSession/PresencePermissions.hpp"
#include "protocol/JSONCodec.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct PairedHostRecord {
    std::string deviceId;
    std::string name;
    std::string model;
    Base64Data publicKeyX963;  // P-256 signing key, X9.63 form
    std::string serverURL;     // the signaling server the host was paired through
    AccessLevel access = AccessLevel::view;
    bool confirmEachTime = true;
    bool favorite = false;
    std::int64_t pairedAtMs = 0;  // ms since 1970
    std::optional<std::int64_t> lastUsedAtMs;
    std::optional<PresenceStateStatus> lastKnownStatus;
    PresencePermissions lastKnownPermissions;

    static constexpr auto jsonFields() {
        using R = PairedHostRecord;
        return std::tuple{
            json::field("deviceId", &R::deviceId),
            json::field("name", &R::name),
            json::field("model", &R::model),
            json::field("publicKeyX963", &R::publicKeyX963),
            json::field("serverURL", &R::serverURL),
            json::field("access", &R::access),
            json::field("confirmEachTime", &R::confirmEachTime),
            json::field("favorite", &R::favorite),
            json::field("pairedAtMs", &R::pairedAtMs),
            json::field("lastUsedAtMs", &R::lastUsedAtMs),
            json::field("lastKnownStatus", &R::lastKnownStatus),
            json::field("lastKnownPermissions", &R::lastKnownPermissions),
        };
    }
    bool operator==(const PairedHostRecord&) const = default;
};

}  // namespace kx

template <>
struct std::hash<kx::PairedHostRecord> {
    std::size_t operator()(const kx::PairedHostRecord& r) const noexcept;
};

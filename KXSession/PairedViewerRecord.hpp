#pragma once
// PairedViewerRecord: what a host keeps about a viewer paired with it, identified by deviceId.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "KXSession/Base64Data.hpp"
#include "protocol/JSONCodec.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct PairedViewerRecord {
    std::string deviceId;
    std::string name;
    DevicePlatform platform = DevicePlatform::ios;
    Base64Data publicKeyX963;  // P-256 signing key, X9.63 form
    AccessLevel access = AccessLevel::view;
    bool confirmEachTime = true;
    std::int64_t pairedAtMs = 0;  // ms since 1970
    std::optional<std::int64_t> lastConnectedAtMs;

    static constexpr auto jsonFields() {
        using R = PairedViewerRecord;
        return std::tuple{
            json::field("deviceId", &R::deviceId),
            json::field("name", &R::name),
            json::field("platform", &R::platform),
            json::field("publicKeyX963", &R::publicKeyX963),
            json::field("access", &R::access),
            json::field("confirmEachTime", &R::confirmEachTime),
            json::field("pairedAtMs", &R::pairedAtMs),
            json::field("lastConnectedAtMs", &R::lastConnectedAtMs),
        };
    }
    bool operator==(const PairedViewerRecord&) const = default;
};

}  // namespace kx

template <>
struct std::hash<kx::PairedViewerRecord> {
    std::size_t operator()(const kx::PairedViewerRecord& r) const noexcept;
};

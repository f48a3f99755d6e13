#pragma once
// ConnectionLogEntry: one line of the paired-device store's connection log (a pairing, a
// session start, a session end), identified by its random id.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "KXSession/UUID.hpp"
#include "protocol/JSONCodec.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

enum class ConnectionLogEventKind { paired, sessionStarted, sessionEnded };
template <>
struct WireEnum<ConnectionLogEventKind> {
    static constexpr std::string_view name = "ConnectionLogEventKind";
    static constexpr auto cases = std::to_array<WireCase<ConnectionLogEventKind>>({
        {ConnectionLogEventKind::paired, "paired"},
        {ConnectionLogEventKind::sessionStarted, "sessionStarted"},
        {ConnectionLogEventKind::sessionEnded, "sessionEnded"},
    });
};

struct ConnectionLogEntry {
    UUID id;
    std::int64_t timestampMs = 0;  // ms since 1970
    std::optional<std::string> deviceId;
    std::optional<std::string> deviceName;
    std::string summary;  // chosen by the writer, never interpreted
    std::optional<ConnectionLogEventKind> eventKind;
    std::optional<AccessLevel> access;
    std::optional<SessionEndReason> endReason;
    std::optional<std::string> takeoverPeerName;

    static constexpr auto jsonFields() {
        using R = ConnectionLogEntry;
        return std::tuple{
            json::field("id", &R::id),
            json::field("timestampMs", &R::timestampMs),
            json::field("deviceId", &R::deviceId),
            json::field("deviceName", &R::deviceName),
            json::field("summary", &R::summary),
            json::field("eventKind", &R::eventKind),
            json::field("access", &R::access),
            json::field("endReason", &R::endReason),
            json::field("takeoverPeerName", &R::takeoverPeerName),
        };
    }
    bool operator==(const ConnectionLogEntry&) const = default;
};

}  // namespace kx

template <>
struct std::hash<kx::ConnectionLogEntry> {
    std::size_t operator()(const kx::ConnectionLogEntry& e) const noexcept;
};

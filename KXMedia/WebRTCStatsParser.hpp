#pragma once
// The statistics report of a peer connection as plain values (StatsSnapshot; the engine copies
// the library's report into one), and parseStats, which turns it into a WebRTCEngineStats.
//
// Where several entries feed one field, the result does not depend on the report's order: the
// round-trip time and the available bitrate come from the transport's selected candidate pair
// (else a succeeded or nominated pair, else the video remote-inbound-rtp entry), and of several
// RTP entries of one type and kind the one with more packets wins.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "KXMedia/WebRTCEngineStats.hpp"

namespace kx {

using StatsValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;

struct StatsEntry {
    std::string id;
    std::string type;
    std::map<std::string, StatsValue> values;
};

struct StatsSnapshot {
    std::vector<StatsEntry> entries;
};

WebRTCEngineStats parseStats(const StatsSnapshot& snapshot, WebRTCEngineStats seed);

}  // namespace kx

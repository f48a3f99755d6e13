/*
 * Turns a flat list of statistics entries into one record, in two stages. The first loop sorts the
 * entries by type: codec and candidate texts go into maps keyed by entry id, while RTP entries and
 * candidate pairs are kept as pointers, so references between entries resolve wherever they stand
 * in the report. The second stage fills the record the caller passed in: RTP entries, then
 * candidate pairs, then a fallback for the round-trip time. Order matters there, because a later
 * block overwrites fields it shares with an earlier one. The typed readers at the top give nothing
 * for a missing or unsuitable value.
 */
#include "KXMedia/WebRTCStatsParser.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace kx {

namespace {

// The result points into the entry's own map, so it is valid only while that entry lives
// unchanged. Null means the key is absent.
const StatsValue* find(const StatsEntry& entry, const std::string& key) {
    auto it = entry.values.find(key);
    return it == entry.values.end() ? nullptr : &it->second;
}

std::optional<std::string> text(const StatsEntry& entry, const std::string& key) {
    const StatsValue* value = find(entry, key);
    if (!value) return std::nullopt;
    if (auto* s = std::get_if<std::string>(value)) return *s;
    return std::nullopt;
}

// Takes any of the three numeric alternatives; a bool or string gives nothing. NaN and infinity
// count as missing, so they can't spread into the record. Integers beyond 2^53 may be rounded.
std::optional<double> number(const StatsEntry& entry, const std::string& key) {
    const StatsValue* value = find(entry, key);
    if (!value) return std::nullopt;
    if (auto* d = std::get_if<double>(value))
        return std::isfinite(*d) ? std::optional(*d) : std::nullopt;
    if (auto* i = std::get_if<std::int64_t>(value)) return static_cast<double>(*i);
    if (auto* u = std::get_if<std::uint64_t>(value)) return static_cast<double>(*u);
    return std::nullopt;
}

// A negative value gives nothing instead of wrapping to a huge count; a fraction is cut off, so
// 2.9 reads 2.
std::optional<std::uint64_t> counter(const StatsEntry& entry, const std::string& key) {
    const StatsValue* value = find(entry, key);
    if (!value) return std::nullopt;
    if (auto* u = std::get_if<std::uint64_t>(value)) return *u;
    if (auto* i = std::get_if<std::int64_t>(value))
        return *i < 0 ? std::nullopt : std::optional<std::uint64_t>(*i);
    if (auto* d = std::get_if<double>(value)) {
        // Casting an out-of-range double to an integer is undefined, so the range is checked
        // first. The bound is 2^64, which a double holds exactly, unlike the largest uint64.
        // Writing !(*d >= 0) also rejects NaN.
        if (!(*d >= 0) || *d >= 18446744073709551616.0) return std::nullopt;
        return static_cast<std::uint64_t>(*d);
    }
    return std::nullopt;
}

// For values that may be below zero, which counter() would drop. An unsigned value too large for
// int64 gives nothing.
std::optional<std::int64_t> signedNumber(const StatsEntry& entry, const std::string& key) {
    const StatsValue* value = find(entry, key);
    if (!value) return std::nullopt;
    if (auto* i = std::get_if<std::int64_t>(value)) return *i;
    if (auto* u = std::get_if<std::uint64_t>(value))
        return *u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::nullopt
                   : std::optional<std::int64_t>(static_cast<std::int64_t>(*u));
    if (auto* d = std::get_if<double>(value)) {
        // The lower bound, -2^63, is itself a valid int64 and is included; the upper, 2^63, is one
        // too many and is excluded. NaN fails both comparisons.
        if (!(*d >= -9223372036854775808.0 && *d < 9223372036854775808.0)) return std::nullopt;
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

// Accepts a bool or a nonzero number. A missing key and any string, even "true", read as false.
bool flag(const StatsEntry& entry, const std::string& key) {
    const StatsValue* value = find(entry, key);
    if (!value) return false;
    if (auto* b = std::get_if<bool>(value)) return *b;
    if (auto n = number(entry, key)) return *n != 0;
    return false;
}

// Without a value the field keeps what it held. T is deduced from both arguments, so a
// std::optional field such as audioLevel does not compile here and is assigned by hand.
template <class T>
void setIf(T& field, const std::optional<T>& value) {
    if (value) field = *value;
}

std::string kindOf(const StatsEntry& entry) {
    if (auto kind = text(entry, "kind")) return *kind;
    if (auto kind = text(entry, "mediaType")) return *kind;
    return {};
}

// Of several RTP entries of one type and kind, the one with the most packets.
const StatsEntry* busiest(const std::vector<const StatsEntry*>& entries,
                          const std::string& packetsKey) {
    const StatsEntry* best = nullptr;
    std::uint64_t bestPackets = 0;
    for (const StatsEntry* entry : entries) {
        const std::uint64_t packets = counter(*entry, packetsKey).value_or(0);
        // The !best test lets an entry with zero or no packet count be picked when nothing beats
        // it. The strict comparison keeps the earlier entry on a tie: of 0, 500 and 500 the second
        // wins.
        if (!best || packets > bestPackets) {
            best = entry;
            bestPackets = packets;
        }
    }
    return best;
}

}  // namespace

WebRTCEngineStats parseStats(const StatsSnapshot& snapshot, WebRTCEngineStats stats) {
    std::unordered_map<std::string, std::string> codecs, candidates;
    std::optional<std::string> selectedPair;
    // These pointers, and those in pairs, refer to elements of snapshot.entries, which must stay
    // unchanged during the call.
    std::map<std::string, std::vector<const StatsEntry*>> rtp;  // "type/kind"
    std::vector<const StatsEntry*> pairs;

    for (const StatsEntry& entry : snapshot.entries) {
        if (entry.type == "codec") {
            if (auto mime = text(entry, "mimeType")) codecs[entry.id] = *mime;
        } else if (entry.type == "local-candidate" || entry.type == "remote-candidate") {
            // Missing parts get placeholders, so a candidate with no details reads "?:0(?)".
            std::string address = text(entry, "ip").value_or(text(entry, "address").value_or("?"));
            const std::int64_t port = signedNumber(entry, "port").value_or(0);
            candidates[entry.id] = address + ":" + std::to_string(port) + "(" +
                                   text(entry, "networkType").value_or("?") + ")";
        } else if (entry.type == "transport") {
            if (auto pair = text(entry, "selectedCandidatePairId")) selectedPair = *pair;
        } else if (entry.type == "outbound-rtp" || entry.type == "inbound-rtp" ||
                   entry.type == "remote-inbound-rtp") {
            const std::string kind = kindOf(entry);
            // Keys look like "outbound-rtp/video". An entry that names no kind is left out.
            if (!kind.empty()) rtp[entry.type + "/" + kind].push_back(&entry);
        } else if (entry.type == "candidate-pair") {
            pairs.push_back(&entry);
        }
    }
    // Needs the finished codecs map. An entry without a codecId leaves the field alone, but an id
    // that resolves to no known codec clears it.
    auto codecOf = [&](const StatsEntry& entry, std::optional<std::string>& field) {
        if (auto id = text(entry, "codecId")) {
            auto it = codecs.find(*id);
            field = it == codecs.end() ? std::nullopt : std::optional(it->second);
        }
    };

    // operator[] creates an empty list for an absent key; busiest() then returns null and the
    // block is skipped. The encoder name is assigned directly, so a missing one clears the field,
    // unlike those set through setIf.
    if (auto* e = busiest(rtp["outbound-rtp/video"], "packetsSent")) {
        stats.encoderImplementation = text(*e, "encoderImplementation");
        setIf(stats.videoFramesSent, counter(*e, "framesSent"));
        setIf(stats.videoBytesSent, counter(*e, "bytesSent"));
        setIf(stats.videoPacketsSent, counter(*e, "packetsSent"));
        if (auto w = signedNumber(*e, "frameWidth")) stats.videoWidth = *w;
        if (auto h = signedNumber(*e, "frameHeight")) stats.videoHeight = *h;
        setIf(stats.videoFps, number(*e, "framesPerSecond"));
        codecOf(*e, stats.videoCodecMime);
    }
    if (auto* e = busiest(rtp["outbound-rtp/audio"], "packetsSent")) {
        setIf(stats.audioBytesSent, counter(*e, "bytesSent"));
        codecOf(*e, stats.audioCodecMime);
    }
    // When video flows both ways, the size, frame rate and codec read here replace the outbound
    // ones.
    if (auto* e = busiest(rtp["inbound-rtp/video"], "packetsReceived")) {
        stats.decoderImplementation = text(*e, "decoderImplementation");
        setIf(stats.videoFramesReceived, counter(*e, "framesReceived"));
        setIf(stats.videoFramesDecoded, counter(*e, "framesDecoded"));
        setIf(stats.videoBytesReceived, counter(*e, "bytesReceived"));
        setIf(stats.videoPacketsReceived, counter(*e, "packetsReceived"));
        setIf(stats.videoPacketsLost, signedNumber(*e, "packetsLost"));
        // Seconds to milliseconds: 0.012 becomes 12.
        if (auto jitter = number(*e, "jitter")) stats.videoJitterMs = *jitter * 1000;
        setIf(stats.videoFreezeCount, counter(*e, "freezeCount"));
        setIf(stats.videoTotalFreezesDurationSec, number(*e, "totalFreezesDuration"));
        if (auto w = signedNumber(*e, "frameWidth")) stats.videoWidth = *w;
        if (auto h = signedNumber(*e, "frameHeight")) stats.videoHeight = *h;
        setIf(stats.videoFps, number(*e, "framesPerSecond"));
        codecOf(*e, stats.videoCodecMime);
    }
    if (auto* e = busiest(rtp["inbound-rtp/audio"], "packetsReceived")) {
        setIf(stats.audioBytesReceived, counter(*e, "bytesReceived"));
        if (auto level = number(*e, "audioLevel")) stats.audioLevel = *level;
        setIf(stats.audioJitterBufferDelaySec, number(*e, "jitterBufferDelay"));
        setIf(stats.audioJitterBufferEmittedCount, counter(*e, "jitterBufferEmittedCount"));
        codecOf(*e, stats.audioCodecMime);
    }
    std::optional<double> rtcpRoundTripMs;
    // Comes after the inbound block, so loss and jitter from this entry take precedence. Its
    // round-trip time is only held back until the candidate pairs have been tried.
    if (auto* e = busiest(rtp["remote-inbound-rtp/video"], "packetsReceived")) {
        setIf(stats.videoPacketsLost, signedNumber(*e, "packetsLost"));
        if (auto lost = number(*e, "fractionLost")) stats.remoteFractionLost = *lost;
        if (auto jitter = number(*e, "jitter")) stats.videoJitterMs = *jitter * 1000;
        if (auto rtt = number(*e, "roundTripTime")) rtcpRoundTripMs = *rtt * 1000;
    }

    // Candidate pairs: every one gives a diagnostic line.
    const StatsEntry* chosen = nullptr;
    for (const StatsEntry* pair : pairs) {
        const StatsEntry& e = *pair;
        // An id with no matching candidate is shown as it is, and a missing id as "?".
        auto describe = [&](const std::string& key) {
            const std::string id = text(e, key).value_or("?");
            auto it = candidates.find(id);
            return it == candidates.end() ? id : it->second;
        };
        const std::string state = text(e, "state").value_or("?");
        const bool nominated = flag(e, "nominated");
        stats.candidatePairDiagnostics.push_back(
            describe("localCandidateId") + " -> " + describe("remoteCandidateId") +
            " state=" + state + " nom=" + (nominated ? "true" : "false") +
            " reqSent=" + std::to_string(counter(e, "requestsSent").value_or(0)) +
            " respRecv=" + std::to_string(counter(e, "responsesReceived").value_or(0)) +
            " txB=" + std::to_string(counter(e, "bytesSent").value_or(0)) +
            " rxB=" + std::to_string(counter(e, "bytesReceived").value_or(0)));
    }
    // The transport's selected pair; without one, the nominated (else succeeded) pair that
    // carried the most bytes.
    auto rank = [](const StatsEntry& e) {
        const bool nominated = flag(e, "nominated");
        const bool succeeded = text(e, "state").value_or("") == "succeeded";
        const std::uint64_t bytes =
            counter(e, "bytesSent").value_or(0) + counter(e, "bytesReceived").value_or(0);
        // Pairs compare by first member, then second: a nominated pair with no bytes (2, 0) beats
        // a succeeded one with 9000 (1, 9000). Bytes decide only within the same class.
        return std::pair<int, std::uint64_t>(nominated ? 2 : succeeded ? 1 : 0, bytes);
    };
    for (const StatsEntry* pair : pairs) {
        // Once a transport has named a pair, ranking is off: if no entry has that id, nothing is
        // chosen. Otherwise a pair of class 0, neither nominated nor succeeded, is never taken.
        if (selectedPair) {
            if (pair->id == *selectedPair) chosen = pair;
        } else if (rank(*pair).first > 0 && (!chosen || rank(*pair) > rank(*chosen))) {
            chosen = pair;
        }
    }
    if (chosen) {
        if (auto rtt = number(*chosen, "currentRoundTripTime"))
            stats.currentRoundTripTimeMs = *rtt * 1000;
        if (auto rate = number(*chosen, "availableOutgoingBitrate"))
            stats.availableOutgoingBitrateBps = *rate;
    }
    // Must run last: the RTP-derived time is used only if neither the chosen pair nor the caller's
    // record supplied one.
    if (!stats.currentRoundTripTimeMs && rtcpRoundTripMs)
        stats.currentRoundTripTimeMs = rtcpRoundTripMs;
    return stats;
}

}  // namespace kx

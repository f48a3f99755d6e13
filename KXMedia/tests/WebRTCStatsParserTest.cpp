#include "KXMedia/WebRTCStatsParser.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kx {
namespace {

StatsEntry entry(std::string id, std::string type, std::map<std::string, StatsValue> values) {
    return {std::move(id), std::move(type), std::move(values)};
}

const WebRTCEngineStats kSeed = WebRTCEngineStats::seed("connected", "connected");

TEST(WebRTCStatsParser, EmptyReportGivesTheSeed) {
    EXPECT_EQ(parseStats({}, kSeed), kSeed);
}

TEST(WebRTCStatsParser, ReadsRtpEntriesCodecsAndCandidatePairs) {
    StatsSnapshot report{{
        entry("C1", "codec", {{"mimeType", std::string("video/VP8")}}),
        entry("C2", "codec", {{"mimeType", std::string("audio/opus")}}),
        entry("L", "local-candidate",
              {{"ip", std::string("127.0.0.1")},
               {"port", std::int64_t{5000}},
               {"networkType", std::string("loopback")}}),
        entry("R", "remote-candidate",
              {{"address", std::string("127.0.0.1")}, {"port", std::int64_t{6000}}}),
        entry("OV", "outbound-rtp",
              {{"kind", std::string("video")},
               {"codecId", std::string("C1")},
               {"framesSent", std::uint64_t{600}},
               {"bytesSent", std::uint64_t{123456}},
               {"packetsSent", std::uint64_t{900}},
               {"frameWidth", std::uint64_t{1920}},
               {"frameHeight", std::uint64_t{1080}},
               {"framesPerSecond", 59.5},
               {"encoderImplementation", std::string("libvpx")}}),
        entry("IA", "inbound-rtp",
              {{"mediaType", std::string("audio")},
               {"codecId", std::string("C2")},
               {"bytesReceived", std::uint64_t{4000}},
               {"audioLevel", 0.25},
               {"jitterBufferDelay", 96.0},
               {"jitterBufferEmittedCount", std::uint64_t{4800}}}),
        entry("RV", "remote-inbound-rtp",
              {{"kind", std::string("video")},
               {"packetsLost", std::int64_t{-2}},
               {"fractionLost", 0.5},
               {"jitter", 0.012},
               {"roundTripTime", 0.2}}),
        entry("RA", "remote-inbound-rtp",
              {{"kind", std::string("audio")}, {"packetsLost", std::int64_t{99}}}),
        entry("P", "candidate-pair",
              {{"localCandidateId", std::string("L")},
               {"remoteCandidateId", std::string("X")},
               {"state", std::string("succeeded")},
               {"nominated", true},
               {"requestsSent", std::uint64_t{3}},
               {"responsesReceived", std::uint64_t{2}},
               {"bytesSent", std::uint64_t{10}},
               {"bytesReceived", std::uint64_t{20}},
               {"currentRoundTripTime", 0.045},
               {"availableOutgoingBitrate", 2.5e6}}),
    }};
    const WebRTCEngineStats stats = parseStats(report, kSeed);
    EXPECT_EQ(stats.encoderImplementation, "libvpx");
    EXPECT_EQ(stats.videoCodecMime, "video/VP8");
    EXPECT_EQ(stats.audioCodecMime, "audio/opus");
    EXPECT_EQ(stats.videoFramesSent, 600u);
    EXPECT_EQ(stats.videoWidth, 1920);
    EXPECT_EQ(stats.videoFps, 59.5);
    EXPECT_EQ(stats.audioBytesReceived, 4000u);
    EXPECT_EQ(stats.audioLevel, 0.25);
    EXPECT_EQ(stats.audioJitterBufferDelaySec, 96.0);
    EXPECT_EQ(stats.audioJitterBufferEmittedCount, 4800u);
    EXPECT_EQ(stats.videoPacketsLost, -2);  // the audio remote-inbound entry is ignored
    EXPECT_EQ(stats.remoteFractionLost, 0.5);
    EXPECT_DOUBLE_EQ(*stats.videoJitterMs, 12);
    EXPECT_DOUBLE_EQ(*stats.currentRoundTripTimeMs, 45);  // the pair wins over RTCP
    EXPECT_EQ(stats.availableOutgoingBitrateBps, 2.5e6);
    ASSERT_EQ(stats.candidatePairDiagnostics.size(), 1u);
    EXPECT_EQ(stats.candidatePairDiagnostics[0],
              "127.0.0.1:5000(loopback) -> X state=succeeded nom=true reqSent=3 respRecv=2 "
              "txB=10 rxB=20");
}

// Whatever order the report lists its entries in, the same entries win: the transport's
// selected pair, and of two RTP entries of one kind the one with more packets.
TEST(WebRTCStatsParser, TheResultDoesNotDependOnTheReportOrder) {
    std::vector<StatsEntry> entries{
        entry("T", "transport", {{"selectedCandidatePairId", std::string("P2")}}),
        entry("P1", "candidate-pair",
              {{"state", std::string("succeeded")}, {"currentRoundTripTime", 0.5}}),
        entry("P2", "candidate-pair",
              {{"state", std::string("succeeded")},
               {"nominated", true},
               {"currentRoundTripTime", 0.01},
               {"availableOutgoingBitrate", 1e6}}),
        entry("V1", "inbound-rtp",
              {{"kind", std::string("video")},
               {"packetsReceived", std::uint64_t{10}},
               {"framesDecoded", std::uint64_t{1}}}),
        entry("V2", "inbound-rtp",
              {{"kind", std::string("video")},
               {"packetsReceived", std::uint64_t{5000}},
               {"framesDecoded", std::uint64_t{300}},
               {"decoderImplementation", std::string("d")}}),
    };
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    std::optional<WebRTCEngineStats> first;
    do {
        const WebRTCEngineStats stats = parseStats({entries}, kSeed);
        EXPECT_DOUBLE_EQ(*stats.currentRoundTripTimeMs, 10);
        EXPECT_EQ(stats.videoFramesDecoded, 300u);
        EXPECT_EQ(stats.decoderImplementation, "d");
        if (first) {
            auto a = stats, b = *first;
            std::sort(a.candidatePairDiagnostics.begin(), a.candidatePairDiagnostics.end());
            std::sort(b.candidatePairDiagnostics.begin(), b.candidatePairDiagnostics.end());
            EXPECT_EQ(a, b);
        }
        first = stats;
    } while (std::next_permutation(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.id < b.id; }));
}

TEST(WebRTCStatsParser, MistypedValuesLeaveFieldsAndPairsWithoutSuccessSetNothing) {
    StatsSnapshot report{{
        entry("OV", "outbound-rtp",
              {{"kind", std::string("video")},
               {"framesSent", std::string("many")},
               {"frameWidth", -5.5}}),
        entry("NoKind", "inbound-rtp", {{"framesDecoded", std::uint64_t{7}}}),
        entry("P", "candidate-pair",
              {{"state", std::string("in-progress")}, {"currentRoundTripTime", 0.3}}),
        entry("RV", "remote-inbound-rtp", {{"kind", std::string("video")}, {"roundTripTime", 0.1}}),
    }};
    const WebRTCEngineStats stats = parseStats(report, kSeed);
    EXPECT_EQ(stats.videoFramesSent, 0u);
    EXPECT_EQ(stats.videoFramesDecoded, 0u);
    EXPECT_FALSE(stats.encoderImplementation);
    EXPECT_DOUBLE_EQ(*stats.currentRoundTripTimeMs, 100);  // RTCP, as no pair succeeded
    EXPECT_FALSE(stats.availableOutgoingBitrateBps);
    EXPECT_EQ(stats.candidatePairDiagnostics.at(0),
              "? -> ? state=in-progress nom=false reqSent=0 respRecv=0 txB=0 rxB=0");
}

}  // namespace
}  // namespace kx

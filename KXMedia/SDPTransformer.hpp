#pragma once
// SDPTransformer: the four text rewrites applied to every offer and answer. No candidate
// travels inside an SDP (both sides strip them, each adds its own loopback candidate); the
// preferred video codec goes first with a start bitrate and its retransmission payloads after
// it; the first Opus payload gets fixed parameters; the first media id names the section of
// the loopback candidate.
//
// Pure and total: none fails, and a function that cannot apply its change returns its input
// byte for byte. Otherwise lines are split at LF (CR LF counts as one break; a lone CR stays
// in its line) and joined with CR LF, ending with one CR LF. Remote SDP is peer input.

#include <string>
#include <string_view>

namespace kx::SDPTransformer {

// Drops every line that, trimmed of spaces and tabs, starts with "a=candidate:" or is
// "a=end-of-candidates".
std::string removingCandidates(std::string_view sdp);

// In the first video section: the payloads whose rtpmap names codec (any case) first, then
// their retransmission payloads, then the rest; ";x-google-start-bitrate=3000" appended to
// the codec's fmtp lines that lack one.
std::string addingVideoStartBitrate(std::string_view codec, std::string_view sdp);

// In the first audio section: the first opus/48000 payload's fmtp line holds minptime=10,
// useinbandfec=1, stereo=1, sprop-stereo=1, maxaveragebitrate=128000, maxplaybackrate=48000
// (inserted after its rtpmap line when absent; other parameters kept).
std::string applyingOpusParameters(std::string_view sdp);

// The value of the first "a=mid:" line trimmed of Unicode white space and line breaks, or
// "0" when there is none.
std::string firstMid(std::string_view sdp);

}  // namespace kx::SDPTransformer

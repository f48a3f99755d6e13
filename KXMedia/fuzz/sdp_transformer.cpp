// Remote SDP is peer input: every rewrite must take any text, never fail, and strip every
// candidate line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KXMedia/SDPTransformer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sdp(reinterpret_cast<const char*>(data), size);
    using namespace kx::SDPTransformer;
    const std::string stripped = removingCandidates(sdp);
    if (stripped.find("\na=candidate:") != std::string::npos) std::abort();
    if (!stripped.ends_with("\r\n")) std::abort();
    const std::string rewritten = applyingOpusParameters(addingVideoStartBitrate("H264", sdp));
    (void)firstMid(rewritten);
    (void)firstMid(sdp);
    (void)removingCandidates(rewritten);
    return 0;
}

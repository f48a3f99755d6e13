#include "KXMedia/SDPTransformer.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

using namespace SDPTransformer;

const std::string videoSection =
    "v=0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "a=rtpmap:103 rtx/90000\r\n"
    "a=fmtp:102 profile-level-id=42e01f\r\n"
    "a=fmtp:103 apt=102\r\n";

TEST(SDPTransformer, RemovingCandidates) {
    EXPECT_EQ(removingCandidates("v=0\na=candidate:1 1 udp 1 1.2.3.4 5 typ host\n"
                                 "  a=end-of-candidates  \nm=audio 9 X 0"),
              "v=0\r\nm=audio 9 X 0\r\n");
    EXPECT_EQ(removingCandidates("v=0\r\n\r\ns=-\r\n"), "v=0\r\n\r\ns=-\r\n");
    EXPECT_EQ(removingCandidates("v=0\r\n  a=rtcp-mux\t\r\n"), "v=0\r\n  a=rtcp-mux\t\r\n");
    EXPECT_EQ(removingCandidates("a=x\rb\n"), "a=x\rb\r\n");  // a lone CR stays
    EXPECT_EQ(removingCandidates(""), "\r\n");
}

TEST(SDPTransformer, VideoStartBitratePrefersTheCodecAndItsRetransmissions) {
    const std::string out = addingVideoStartBitrate("h264", videoSection);
    EXPECT_EQ(out,
              "v=0\r\n"
              "m=video 9 UDP/TLS/RTP/SAVPF 102 103 96 97\r\n"
              "a=rtpmap:96 VP8/90000\r\n"
              "a=rtpmap:102 H264/90000\r\n"
              "a=rtpmap:103 rtx/90000\r\n"
              "a=fmtp:102 profile-level-id=42e01f;x-google-start-bitrate=3000\r\n"
              "a=fmtp:103 apt=102\r\n");
    EXPECT_EQ(addingVideoStartBitrate("H264", out), out);  // already has a start bitrate
}

TEST(SDPTransformer, VideoStartBitrateLeavesInputAloneWhenItCannotApply) {
    const std::string lf = "v=0\nm=video 9 X 96\na=rtpmap:96 VP8/90000\n";
    const std::string cases[] = {
        lf,                                                 // codec absent
        "v=0\nm=audio 9 X 111\na=rtpmap:111 H264/90000\n",  // no video section
        "v=0\nm=video 9 X\na=rtpmap:96 H264/90000\n",       // three fields only
        "v=0\nm=video  9  X \na=rtpmap:96 H264/90000\n",    // three after dropping empties
        "v=0\nm=video 9 X 96\na=rtpmap:96\n",               // one piece
        "v=0\nm=videox 9 X 96\na=rtpmap:96 H264/90000\n",   // not "m=video "
    };
    for (const auto& sdp : cases) EXPECT_EQ(addingVideoStartBitrate("H264", sdp), sdp) << sdp;
    EXPECT_EQ(addingVideoStartBitrate("", lf), lf);
}

TEST(SDPTransformer, VideoStartBitrateTouchesOnlyTheFirstVideoSection) {
    const std::string sdp =
        "m=video 9 X 96 102\na=rtpmap:102 H264/90000\n"
        "m=video 9 X 96 103\na=rtpmap:103 H264/90000\na=fmtp:103 a=1\n";
    EXPECT_EQ(addingVideoStartBitrate("H264", sdp),
              "m=video 9 X 102 96\r\na=rtpmap:102 H264/90000\r\n"
              "m=video 9 X 96 103\r\na=rtpmap:103 H264/90000\r\na=fmtp:103 a=1\r\n");
    // A preferred payload without fmtp gets no start bitrate; a payload named by two rtpmap
    // lines is listed twice.
    EXPECT_EQ(addingVideoStartBitrate("vp8",
                                      "m=video 9 X 97 96\na=rtpmap:96 VP8/90000\n"
                                      "a=rtpmap:96 VP8/90000"),
              "m=video 9 X 96 96 97\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:96 VP8/90000\r\n");
}

TEST(SDPTransformer, OpusParametersInsertedAfterTheRtpmap) {
    EXPECT_EQ(applyingOpusParameters("m=audio 9 X 111\na=rtpmap:111 opus/48000/2\na=mid:1\n"),
              "m=audio 9 X 111\r\na=rtpmap:111 opus/48000/2\r\n"
              "a=fmtp:111 minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;"
              "maxaveragebitrate=128000;maxplaybackrate=48000\r\na=mid:1\r\n");
    EXPECT_EQ(applyingOpusParameters("m=audio 9 X 111\na=rtpmap:111 OPUS/48000/2"),
              "m=audio 9 X 111\r\na=rtpmap:111 OPUS/48000/2\r\n"
              "a=fmtp:111 minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;"
              "maxaveragebitrate=128000;maxplaybackrate=48000\r\n");
}

TEST(SDPTransformer, OpusParametersMergedIntoAnExistingLine) {
    EXPECT_EQ(applyingOpusParameters("m=audio 9 X 111\na=rtpmap:111 opus/48000/2\n"
                                     "a=fmtp:111 Minptime=20; useinbandfec=1;;usedtx=1\n"),
              "m=audio 9 X 111\r\na=rtpmap:111 opus/48000/2\r\n"
              "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=1;stereo=1;sprop-stereo=1;"
              "maxaveragebitrate=128000;maxplaybackrate=48000\r\n");
    EXPECT_EQ(applyingOpusParameters("m=audio 9 X 111\na=rtpmap:111 opus/48000/2\n"
                                     "a=fmtp:111 stereo"),
              "m=audio 9 X 111\r\na=rtpmap:111 opus/48000/2\r\n"
              "a=fmtp:111 stereo;minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;"
              "maxaveragebitrate=128000;maxplaybackrate=48000\r\n");
}

TEST(SDPTransformer, OpusParametersLeaveInputAloneWhenItCannotApply) {
    const std::string cases[] = {
        "m=audio 9 X 111\na=rtpmap:111 opus/24000/2\n", "v=0\nm=video 9 X 96\n",
        "v=0\nm=audio 9 X 111",                                         // the last line
        "m=audio 9 X 0\nm=video 9 X 111\na=rtpmap:111 opus/48000/2\n",  // other section
    };
    for (const auto& sdp : cases) EXPECT_EQ(applyingOpusParameters(sdp), sdp) << sdp;
}

TEST(SDPTransformer, FirstMid) {
    EXPECT_EQ(firstMid("v=0\r\nm=audio 9 X 0\r\n"), "0");
    EXPECT_EQ(firstMid("v=0\r\n\r\na=mid:  audio \r\na=mid:video\r\n"), "audio");
    EXPECT_EQ(firstMid("a=mid:\r\n"), "");
    // Any Unicode white space goes: no-break, em and ideographic spaces, vertical tab.
    EXPECT_EQ(firstMid("a=mid:\xC2\xA0\t1\xE2\x80\x83\xE3\x80\x80\x0B\n"), "1");
    EXPECT_EQ(firstMid("a=mid:\xC2\xA1x\r"), "\xC2\xA1x");
    EXPECT_EQ(firstMid(" a=mid:x\na=mid:y"), "y");  // no trimming before the test
}

}  // namespace
}  // namespace kx

// The library's log lines reach the installed sink with their level; only errors reach the
// terminal; known harmless errors of the library are kept as warnings.
#include "KXMedia/WebRTC/WebRTCLog.hpp"

#include <gtest/gtest.h>
#include <rtc_base/logging.h>

#include <string>
#include <vector>

namespace kx {
namespace {

TEST(WebRTCLog, LevelsAndTerminal) {
    routeWebRTCLog();
    std::vector<std::string> lines;
    setWebRTCLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
    const struct {
        rtc::LoggingSeverity severity;
        std::string message;
        std::string logged;  // the sink's line
        bool onTerminal;
    } cases[] = {
        {rtc::LS_ERROR, "ERROR: Initial encoder max bitrate = -1 which is <= 0!",
         "webrtc warning: ERROR: Initial encoder max bitrate = -1 which is <= 0!", false},
        {rtc::LS_ERROR, "Initial encoder max bitrate = -2",
         "webrtc error: Initial encoder max "
         "bitrate = -2",
         true},
        {rtc::LS_WARNING, "parameter check", "webrtc warning: parameter check", false},
        // The peer's close at a normal end, and real aborts.
        {rtc::LS_ERROR,
         "DcSctpTransport12->OnAborted(error=PEER_REPORTED, message=User-Initiated Abort, "
         "reason=Close called).",
         "webrtc warning: DcSctpTransport12->OnAborted(error=PEER_REPORTED", false},
        {rtc::LS_ERROR,
         "DcSctpTransport3->OnAborted(error=TOO_MANY_RETRIES, message=Too many retransmissions).",
         "webrtc error: DcSctpTransport3->OnAborted(error=TOO_MANY_RETRIES", true},
        {rtc::LS_ERROR,
         "DcSctpTransport4->OnAborted(error=PEER_REPORTED, message=User-Initiated Abort, "
         "reason=Out of memory).",
         "webrtc error: DcSctpTransport4->OnAborted(error=PEER_REPORTED", true},
    };
    for (const auto& c : cases) {
        lines.clear();
        testing::internal::CaptureStderr();
        RTC_LOG_V(c.severity) << c.message;
        const std::string terminal = testing::internal::GetCapturedStderr();
        ASSERT_EQ(lines.size(), 1u) << c.message;
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        EXPECT_EQ(terminal.find(c.message) != std::string::npos, c.onTerminal) << terminal;
    }
    setWebRTCLogSink(nullptr);
}

}  // namespace
}  // namespace kx

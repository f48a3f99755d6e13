#include "KXMedia/WebRTC/WebRTCLog.hpp"

#include <rtc_base/logging.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kx {
namespace {

std::mutex sinkMutex;
WebRTCLogSink& installedSink() {
    static WebRTCLogSink sink;
    return sink;
}

const char* levelName(rtc::LoggingSeverity severity) {
    switch (severity) {
        case rtc::LS_VERBOSE:
            return "verbose";
        case rtc::LS_INFO:
            return "info";
        case rtc::LS_WARNING:
            return "warning";
        default:
            return "error";
    }
}

// Library errors that are no fault of the session, kept in the diagnostics log as warnings.
// The library makes each video send stream before the sender's limits can reach it and falls
// back to a 10 Mbps maximum, the sender's own maximum, which is applied right after. A peer
// that closes its connection at a normal end aborts the data-channel association with the
// reason "Close called", and the library reports that abort as an error; any other abort
// (retransmissions given up, another reason) stays an error.
constexpr std::string_view benignErrors[] = {
    "ERROR: Initial encoder max bitrate = -1 which is <= 0!",
    "->OnAborted(error=PEER_REPORTED, message=User-Initiated Abort, reason=Close called).",
};

rtc::LoggingSeverity effectiveSeverity(std::string_view message, rtc::LoggingSeverity severity) {
    if (severity < rtc::LS_ERROR) return severity;
    for (const auto benign : benignErrors)
        if (message.find(benign) != std::string_view::npos) return rtc::LS_WARNING;
    return severity;
}

void deliver(std::string_view message, rtc::LoggingSeverity severity) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.remove_suffix(1);
    severity = effectiveSeverity(message, severity);
    const std::string line =
        std::string("webrtc ") + levelName(severity) + ": " + std::string(message);
    if (severity >= rtc::LS_ERROR) std::fprintf(stderr, "%s\n", line.c_str());
    std::lock_guard lock(sinkMutex);
    if (const auto& sink = installedSink()) sink(line);
}

// Every way the library hands a line over ends in deliver().
class RoutingSink final : public rtc::LogSink {
  public:
    void OnLogMessage(const std::string& message) override { deliver(message, rtc::LS_INFO); }
    void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override {
        deliver(message, severity);
    }
    void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity,
                      const char*) override {
        deliver(message, severity);
    }
    void OnLogMessage(absl::string_view message) override {
        deliver({message.data(), message.size()}, rtc::LS_INFO);
    }
    void OnLogMessage(absl::string_view message, rtc::LoggingSeverity severity) override {
        deliver({message.data(), message.size()}, severity);
    }
    void OnLogMessage(absl::string_view message, rtc::LoggingSeverity severity,
                      const char*) override {
        deliver({message.data(), message.size()}, severity);
    }
    void OnLogMessage(const rtc::LogLineRef& line) override {
        deliver({line.message().data(), line.message().size()}, line.severity());
    }
};

}  // namespace

void setWebRTCLogSink(WebRTCLogSink sink) {
    std::lock_guard lock(sinkMutex);
    installedSink() = std::move(sink);
}

void routeWebRTCLog() {
    // The library links its sinks into a list: the same sink added twice makes it a loop.
    static std::once_flag once;
    std::call_once(once, [] {
        static RoutingSink sink;  // lives as long as the library may log
        rtc::LogMessage::LogToDebug(std::getenv("KX_WEBRTC_LOG") ? rtc::LS_WARNING : rtc::LS_NONE);
        rtc::LogMessage::AddLogToStream(&sink, rtc::LS_WARNING);
    });
}

}  // namespace kx

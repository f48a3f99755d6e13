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

void deliver(std::string_view message, rtc::LoggingSeverity severity) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.remove_suffix(1);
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
    static RoutingSink sink;  // lives as long as the library may log
    rtc::LogMessage::LogToDebug(std::getenv("KX_WEBRTC_LOG") ? rtc::LS_WARNING : rtc::LS_NONE);
    rtc::LogMessage::AddLogToStream(&sink, rtc::LS_WARNING);
}

}  // namespace kx

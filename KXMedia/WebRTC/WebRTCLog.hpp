#pragma once
// The WebRTC library's own log: its warnings and errors go to a sink the program installs (its
// diagnostics log), each line with the library's level; errors also to standard error, so the
// terminal shows nothing of the library below an error (a few known harmless errors count as
// warnings). With KX_WEBRTC_LOG set the library also writes its own lines to standard error,
// as before.

#include <functional>
#include <string_view>

namespace kx {

using WebRTCLogSink = std::function<void(std::string_view line)>;

// Installs the sink (null: the lines below an error are dropped); any thread. The sink is
// called on the library's threads and must not throw.
void setWebRTCLogSink(WebRTCLogSink sink);

// Routes the library's log to the sink; any thread, any number of times (the first counts).
void routeWebRTCLog();

}  // namespace kx

#pragma once
// The runtime's diagnostics lines: work it dropped (an error escaping a catching spawn or a
// worker). They go to one process-wide sink: standard error until the application installs
// its diagnostics log. Any thread may log; the sink is called outside every runtime lock and
// must not throw.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace kx {

using LogSink = std::function<void(std::string_view line)>;

// Installs sink (null: standard error again) and answers the one it replaces.
LogSink setRuntimeLogSink(LogSink sink);

void runtimeLog(std::string_view line);

// What an exception says: its what() for a std::exception, "unknown error" otherwise.
std::string describeException(const std::exception_ptr& error);

}  // namespace kx

/*
 * Passes diagnostics lines to one replaceable, process-wide sink and turns exceptions into text.
 */
#include "runtime/RuntimeLog.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

namespace kx {

namespace {
std::mutex sinkMutex;
LogSink currentSink;  // guarded by sinkMutex; null: standard error
}  // namespace

LogSink setRuntimeLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex);
    return std::exchange(currentSink, std::move(sink));
}

void runtimeLog(std::string_view line) {
    LogSink sink;
    {
        std::lock_guard lock(sinkMutex);
        // Copied so the call runs unlocked: a sink may log or install another sink without
        // deadlocking.
        sink = currentSink;
    }
    if (sink)
        sink(line);
    else
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::string describeException(const std::exception_ptr& error) {
    // Must come first, since rethrowing a null exception_ptr is undefined behaviour.
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace kx

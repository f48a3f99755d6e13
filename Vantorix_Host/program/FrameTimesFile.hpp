#pragma once
// The host programs' --media-log file: one line "frame GRAB HANDED PUSHED" per captured frame,
// when its grab began, when the capture handed it on and when it was in the engine, in
// monotonic nanoseconds (test runs: the stages of a picture's way). Lines come from the
// capture's thread.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace kx {

class FrameTimesFile {
  public:
    // Truncates the file; throws std::runtime_error when it cannot be written.
    explicit FrameTimesFile(const std::filesystem::path& file);
    // Times in monotonic microseconds, as the capture takes them.
    void add(std::int64_t grabStartedUs, std::int64_t handedUs, std::int64_t pushedUs);

  private:
    std::mutex mutex_;
    std::ofstream out_;
};

}  // namespace kx

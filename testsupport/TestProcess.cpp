/*
 * Counts this process's descriptors and threads by listing /proc/self/fd and /proc/self/task, one
 * entry for each. Matching by name also reads the thread's comm file. Two helpers poll on top of
 * that: one rereads a named count until it reaches zero, the other rereads whatever count it is
 * given until it stops changing. No state is kept between calls.
 */
#include "testsupport/TestProcess.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kx::test {

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    // The directory iterator's own descriptor is counted on every call alike.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

std::size_t threadsNamed(const std::string& name) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread can exit between the listing and this open; the read then fails and the thread
        // is not counted. The kernel keeps at most 15 characters of a thread name, so a longer
        // `name` matches nothing.
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

std::size_t threadsNamedOnceGone(const std::string& name) {
    std::size_t count = threadsNamed(name);
    for (int i = 0; i < 1000 && count != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = threadsNamed(name);
    }
    return count;
}

std::size_t settledCount(const std::function<std::size_t()>& read) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::size_t count = read();
    auto stillSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline &&
           std::chrono::steady_clock::now() - stillSince < 500ms) {
        std::this_thread::sleep_for(20ms);
        if (const std::size_t now = read(); now != count) {
            count = now;
            // Each change restarts the 500 ms window. A count that keeps moving is cut off by the
            // deadline, and the last value read is returned.
            stillSince = std::chrono::steady_clock::now();
        }
    }
    return count;
}

}  // namespace kx::test

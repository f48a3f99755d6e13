/*
 * Counts this process's descriptors and named threads by listing /proc/self, so the numbers are
 * snapshots that other threads may change meanwhile.
 */
#include "net/tests/TestProcess.hpp"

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

std::size_t threadsNamed(const std::string& name) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread that exits after being listed fails the read and is not counted. Linux keeps 15
        // characters of a thread name, so a longer `name` never matches.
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

}  // namespace kx::test

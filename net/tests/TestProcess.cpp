#include "net/tests/TestProcess.hpp"

#include <filesystem>
#include <fstream>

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
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

}  // namespace kx::test

#include "Vantorix_Host/program/FrameTimesFile.hpp"

#include <stdexcept>

namespace kx {

FrameTimesFile::FrameTimesFile(const std::filesystem::path& file) : out_(file, std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot write " + file.string());
}

void FrameTimesFile::add(std::int64_t grabStartedUs, std::int64_t handedUs, std::int64_t pushedUs) {
    std::lock_guard lock(mutex_);
    out_ << "frame " << grabStartedUs * 1000 << " " << handedUs * 1000 << " " << pushedUs * 1000
         << "\n";
}

}  // namespace kx

#pragma once
// Reads and writes the process's limit on open descriptors (RLIMIT_NOFILE). The system
// backend is used in production; tests pass their own to cover limits they cannot set.

#include <cstdint>

namespace kx {

struct OpenFileLimit {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;  // RLIM_INFINITY reads as the largest value
    bool operator==(const OpenFileLimit&) const = default;
};

class OpenFileLimitAccess {
  public:
    virtual ~OpenFileLimitAccess() = default;
    // False when the limit could not be read or set.
    virtual bool read(OpenFileLimit& out) = 0;
    virtual bool write(const OpenFileLimit& limit) = 0;

    // getrlimit / setrlimit on this process.
    static OpenFileLimitAccess& system();
};

}  // namespace kx

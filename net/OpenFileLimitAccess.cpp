#include "net/OpenFileLimitAccess.hpp"

#include <sys/resource.h>

namespace kx {
namespace {

class SystemOpenFileLimitAccess final : public OpenFileLimitAccess {
  public:
    bool read(OpenFileLimit& out) override {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        out = {static_cast<std::uint64_t>(limit.rlim_cur),
               static_cast<std::uint64_t>(limit.rlim_max)};
        return true;
    }
    bool write(const OpenFileLimit& value) override {
        rlimit limit{static_cast<rlim_t>(value.soft), static_cast<rlim_t>(value.hard)};
        return setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
};

}  // namespace

OpenFileLimitAccess& OpenFileLimitAccess::system() {
    static SystemOpenFileLimitAccess access;
    return access;
}

}  // namespace kx

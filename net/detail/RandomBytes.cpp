#include "net/detail/RandomBytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace kx::net_detail {

std::vector<std::uint8_t> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n = getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("getrandom failed");
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace kx::net_detail

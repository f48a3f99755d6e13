#include "Vantorix_Viewer/core/input/ClickCounter.hpp"

#include <cmath>

namespace kx {

std::int64_t ClickCounter::press(int button, double x, double y, std::int64_t timeMs) {
    std::int64_t count = 1;
    if (last_ && last_->button == button && timeMs >= last_->timeMs &&
        timeMs - last_->timeMs <= intervalMs_ && std::abs(x - last_->x) <= distance_ &&
        std::abs(y - last_->y) <= distance_)
        count = last_->count + 1;
    last_ = Press{button, x, y, timeMs, count};
    return count;
}

}  // namespace kx

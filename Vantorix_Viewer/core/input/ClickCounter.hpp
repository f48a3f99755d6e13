#pragma once
// ClickCounter: the click count of each press, as the desktop counts double clicks: a press of
// the same button within the double-click time and distance of the previous one counts one
// more; any other press starts again at 1.

#include <cstdint>
#include <optional>

namespace kx {

class ClickCounter {
  public:
    // The desktop's double-click interval (ms) and distance (points, on each axis).
    ClickCounter(std::int64_t intervalMs = 400, double distance = 5)
        : intervalMs_(intervalMs), distance_(distance) {}

    void configure(std::int64_t intervalMs, double distance) {
        intervalMs_ = intervalMs;
        distance_ = distance;
    }
    // The count of a press of `button` at (x, y) at `timeMs` (a monotonic clock).
    std::int64_t press(int button, double x, double y, std::int64_t timeMs);
    // Forgets the previous press: the next one counts 1.
    void reset() { last_.reset(); }

  private:
    struct Press {
        int button;
        double x;
        double y;
        std::int64_t timeMs;
        std::int64_t count;
    };
    std::int64_t intervalMs_;
    double distance_;
    std::optional<Press> last_;
};

}  // namespace kx

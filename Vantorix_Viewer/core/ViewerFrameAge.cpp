/*
 * Asks the current controller for its frame age under a deadline and turns a missing answer into
 * infinity.
 */
#include "Vantorix_Viewer/core/ViewerFrameAge.hpp"

#include <limits>

#include "Vantorix_Viewer/core/ViewerCalls.hpp"

namespace kx {

Task<double> ViewerFrameAge::seconds() const {
    constexpr double none = std::numeric_limits<double>::infinity();
    auto controller = state_.sessionController();
    if (!controller) co_return none;
    std::optional<double> age;
    try {
        age = co_await withDeadline(controller->secondsSinceLastFrame(), timers_,
                                    viewerCallTimeoutMs);
    } catch (const std::exception& error) {
        runtimeLog(std::string("viewer frame age read failed: ") + error.what());
    }
    // Empty after a caught failure as well as after an empty answer; a reading of 2.5 passes
    // unchanged.
    co_return age.value_or(none);
}

}  // namespace kx

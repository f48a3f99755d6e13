/*
 * Finds the largest whole pixel size per module that fits the drawn width.
 */
#include "Vantorix_Host/presentation/QrCodeLayout.hpp"

#include <cmath>

namespace kx {

std::optional<int> qrModulePixels(int modules, double devicePixelRatio) {
    // The negated comparison also refuses a ratio that is not a number.
    if (modules <= 0 || !(devicePixelRatio > 0)) return std::nullopt;
    // 25 modules at ratio 2 give 328 / 33, so 9 pixels each.
    const double size = std::floor(164.0 * devicePixelRatio / (modules + 8));
    if (!(size >= 1) || size > 4096) return std::nullopt;
    return static_cast<int>(size);
}

}  // namespace kx

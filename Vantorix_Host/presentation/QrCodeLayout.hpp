#pragma once
// The size of the pairing QR code's modules on the pair page.

#include <cstddef>
#include <optional>

namespace kx {

// The QR code is drawn 164 points wide with a four-module quiet zone on each side, each module
// a whole number of device pixels: floor(164 × ratio ÷ (modules + 8)). Nothing when that is
// below one pixel or the code has no modules: the page then shows the code column alone.
std::optional<int> qrModulePixels(int modules, double devicePixelRatio);

// The most bytes a QR code of error-correction level M holds (version 40, byte mode); a longer
// text gets no QR code.
inline constexpr std::size_t qrLevelMCapacityBytes = 2331;

}  // namespace kx

#pragma once
// The desktop's clipboard for the viewer core: the X11 CLIPBOARD selection of $DISPLAY.

#include <optional>
#include <string>

#include "Vantorix_Viewer/core/ViewerCore.hpp"

namespace kx {

// Sets the parts' clipboard. Without a display the viewer keeps a clipboard of its own: the
// error is returned for the caller to show, nothing is set.
std::optional<std::string> useDesktopClipboard(ViewerCoreParts& parts);

}  // namespace kx

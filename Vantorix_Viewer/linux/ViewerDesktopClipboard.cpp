#include "Vantorix_Viewer/linux/ViewerDesktopClipboard.hpp"

#include "transfer/X11Clipboard.hpp"

namespace kx {

std::optional<std::string> useDesktopClipboard(ViewerCoreParts& parts) {
    try {
        parts.clipboard = std::make_shared<X11Clipboard>();
    } catch (const ClipboardError& error) {
        return std::string("desktop clipboard unavailable: ") + error.what();
    }
    return std::nullopt;
}

}  // namespace kx

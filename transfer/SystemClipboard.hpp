#pragma once
// SystemClipboard: the desktop's clipboard as the applications see it, text only. X11Clipboard
// is the desktop backend; InMemoryClipboard stands in for it in tests and headless runs.

#include <optional>
#include <string>

namespace kx {

class SystemClipboard {
  public:
    virtual ~SystemClipboard() = default;

    // The clipboard's text as UTF-8, or none when it holds no text or its owner does not
    // answer in time. Blocks the caller until then.
    virtual std::optional<std::string> readText() = 0;
    // Makes text the clipboard's content, served to other applications until one replaces it.
    virtual void writeText(std::string text) = 0;
};

}  // namespace kx

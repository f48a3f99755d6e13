#pragma once
// X11Clipboard: the X11 CLIPBOARD selection as a SystemClipboard. Texts travel as UTF8_STRING;
// texts larger than one property chunk go incrementally (INCR) both ways.
//
// One thread of its own owns the display connection: it serves other clients' requests while
// this side owns the clipboard and carries out reads for callers on other threads. A read
// gives up when the owner stays silent for the reply time-out, also between INCR chunks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "transfer/ClipboardError.hpp"
#include "transfer/SystemClipboard.hpp"

namespace kx {

class X11Clipboard final : public SystemClipboard {
  public:
    struct Options {
        std::string displayName;  // empty: $DISPLAY
        std::int64_t replyTimeoutMs = 1000;
        std::size_t maxReadBytes = 16 * 1024 * 1024;  // larger texts read as none
        std::size_t chunkBytes = 64 * 1024;           // larger texts are served with INCR
    };

    // Throws ClipboardError.systemClipboardUnavailable when the display cannot be opened.
    explicit X11Clipboard(Options options);
    X11Clipboard() : X11Clipboard(Options{}) {}
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    std::optional<std::string> readText() override;
    void writeText(std::string text) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kx

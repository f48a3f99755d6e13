// kx-clipboard-read: prints the text of the X display's clipboard (the CLIPBOARD selection, as
// UTF-8) to standard output, exactly as it is, for runs that check what another program put
// there. Exits 1 when the clipboard holds no text or its owner does not answer within 1 s,
// 2 without a display.

#include <cstdio>
#include <iostream>

#include "transfer/ClipboardError.hpp"
#include "transfer/X11Clipboard.hpp"

int main() {
    try {
        kx::X11Clipboard clipboard;
        const auto text = clipboard.readText();
        if (!text) {
            std::cerr << "kx-clipboard-read: the clipboard holds no text\n";
            return 1;
        }
        std::fwrite(text->data(), 1, text->size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const kx::ClipboardError& error) {
        std::cerr << "kx-clipboard-read: " << error.what() << "\n";
        return 2;
    }
}

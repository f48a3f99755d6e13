#pragma once
// DisplayLossExit: ends a window program at once when its X display goes away. Qt's X11
// platform, on a broken connection, warns "The X11 connection broke ..." and calls exit(1):
// the static objects (the diagnostics log, the TLS library's state) would then be destroyed
// while the session threads still use them. Installed first thing in main, this message handler
// recognises that warning, hands the program's last line to `lastWords` (what must reach the
// disk, e.g. the diagnostics log), flushes standard output, prints the line on standard error
// and ends the process with _exit(1), before any destructor runs. Every other message goes on
// to the handler installed before, and every orderly end of the program stays as it was.

#include <QString>

#include <functional>
#include <string>
#include <string_view>

namespace kx {

class DisplayLossExit {
  public:
    // Once per process, before the Qt application is made. `program` names the program in the
    // line; the display is the one DISPLAY names now.
    static void install(std::string program, std::function<void(const std::string&)> lastWords);

    // Qt's warnings of a broken X connection (from its event loop or from Xlib's I/O error).
    static bool isLostDisplayWarning(const QString& message);

    // "<program>: lost the connection to the X display <display>; quitting".
    static std::string quitLine(std::string_view program, std::string_view display);
};

}  // namespace kx

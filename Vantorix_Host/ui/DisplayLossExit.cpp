/*
 * Puts a message handler in front of Qt's current one and watches warnings for the text of a
 * broken X connection. install composes the farewell line in advance and keeps it with the
 * callback and the former handler in one record; handle then either ends the process with that
 * record or passes the message on.
 */
#include "Vantorix_Host/ui/DisplayLossExit.hpp"

#include <unistd.h>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kx {
namespace {

// Set once by install, before Qt can call the handler; read only on the thread that warns.
struct Installed {
    std::string line;
    std::function<void(const std::string&)> lastWords;
    QtMessageHandler previous = nullptr;
};
// A plain pointer that is never deleted, so no static destructor can take the record away while
// messages still arrive.
Installed* installed = nullptr;

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the text, so the loop continues from what is done; on an
        // error it gives up.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (installed && type == QtWarningMsg && DisplayLossExit::isLostDisplayWarning(message)) {
        // Nothing may escape into Qt's warning path, and the process must end here whatever
        // the last words do.
        try {
            if (installed->lastWords)
                installed->lastWords(installed->line + " (" + message.toStdString() + ")");
        } catch (...) {
        }
        // _exit does not flush stdio buffers, so pending standard output would be lost without
        // this.
        std::fflush(stdout);
        writeAll(STDERR_FILENO, installed->line + "\n");
        _exit(1);
    }
    if (installed && installed->previous) installed->previous(type, context, message);
}

}  // namespace

void DisplayLossExit::install(std::string program,
                              std::function<void(const std::string&)> lastWords) {
    // A second call is ignored. Otherwise qInstallMessageHandler would return handle itself as the
    // previous handler, and passing a message on would recurse without end.
    if (installed) return;
    const char* display = std::getenv("DISPLAY");
    installed =
        new Installed{quitLine(program, display ? display : ""), std::move(lastWords), nullptr};
    installed->previous = qInstallMessageHandler(handle);
}

bool DisplayLossExit::isLostDisplayWarning(const QString& message) {
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

std::string DisplayLossExit::quitLine(std::string_view program, std::string_view display) {
    std::string line(program);
    line += ": lost the connection to the X display";
    // An empty display adds nothing, not even the space: the line then reads "X display;
    // quitting".
    if (!display.empty()) {
        line += ' ';
        line += display;
    }
    line += "; quitting";
    return line;
}

}  // namespace kx

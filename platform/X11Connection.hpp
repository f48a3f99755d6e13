#pragma once
// X11Connection: one Xlib connection that cannot end the process, and the one place in the
// process that installs X error handlers.
//
// Xlib has one process-wide protocol-error handler and one I/O-error handler; their defaults
// print and exit, and whoever sets a handler last replaces everyone else's. So no other code
// sets them: the first connection opened here installs handlers that route each error to the
// connection it arrived on, where it is counted, and mark a connection whose server went away
// as dead, after which its owner stops using it. Errors of displays opened elsewhere go on to
// the handlers that were installed before, except Xlib's default protocol-error handler, which
// would end the process for a stray error.
//
// One connection belongs to one thread at a time; its counters may be read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct _XDisplay;

namespace kx {

class X11Connection {
  public:
    // Opens the display named (empty: $DISPLAY); null when it cannot be opened.
    static std::unique_ptr<X11Connection> open(const std::string& displayName = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return display_; }
    // False once the server went away; the display must then not be used for requests.
    bool alive() const { return alive_.load(); }
    // Protocol errors reported on this connection so far. A request failed when the count
    // moved across it and a round trip (XSync) after it.
    std::uint64_t errorCount() const { return errors_.load(); }
    // The error code of the last protocol error (0: none yet).
    int lastErrorCode() const { return lastError_.load(); }
    // The display's name as opened, for naming per-display files.
    const std::string& name() const { return name_; }

  private:
    X11Connection(_XDisplay* display, std::string name);
    friend struct X11ErrorRouting;

    _XDisplay* display_;
    std::string name_;
    std::atomic<bool> alive_{true};
    std::atomic<std::uint64_t> errors_{0};
    std::atomic<int> lastError_{0};
};

}  // namespace kx

#include "input/X11Connection.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace kx {

// Xlib's protocol-error handler is process-wide: it is set once and routes each error to the
// connection it arrived on; errors of connections opened elsewhere go to the handler that was
// there before.
struct X11ErrorRouting {
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::map<Display*, X11Connection*>& connections() {
        static std::map<Display*, X11Connection*> all;
        return all;
    }
    static XErrorHandler& previous() {
        static XErrorHandler handler = nullptr;
        return handler;
    }

    static int onError(Display* display, XErrorEvent* event) {
        XErrorHandler chained = nullptr;
        {
            std::lock_guard guard(lock());
            auto it = connections().find(display);
            if (it != connections().end()) {
                it->second->errors_ += 1;
                it->second->lastError_ = event->error_code;
                return 0;
            }
            chained = previous();
        }
        return chained ? chained(display, event) : 0;
    }

    // Called by Xlib once the connection is lost; returning keeps the process alive and the
    // display marked as failed, so later calls on it return at once.
    static void onConnectionLost(Display*, void* data) {
        static_cast<X11Connection*>(data)->alive_ = false;
    }
    // The process-wide fatal-error hook only reports; the per-connection exit hook above decides.
    static int onIOError(Display*) { return 0; }

    static void install(X11Connection* connection) {
        std::lock_guard guard(lock());
        static std::once_flag once;
        std::call_once(once, [] {
            previous() = XSetErrorHandler(&onError);
            XSetIOErrorHandler(&onIOError);
        });
        connections()[connection->display()] = connection;
        XSetIOErrorExitHandler(connection->display(), &onConnectionLost, connection);
    }
    static void remove(X11Connection* connection) {
        std::lock_guard guard(lock());
        connections().erase(connection->display());
    }
};

namespace {
std::once_flag threadsOnce;
}

std::unique_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
    // Several connections may be used from several threads.
    std::call_once(threadsOnce, [] { XInitThreads(); });
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return nullptr;
    std::unique_ptr<X11Connection> connection(
        new X11Connection(display, DisplayString(display) ? DisplayString(display) : ""));
    X11ErrorRouting::install(connection.get());
    return connection;
}

X11Connection::X11Connection(Display* display, std::string name)
    : display_(display), name_(std::move(name)) {}

X11Connection::~X11Connection() {
    if (alive_) {
        // Closing still syncs with the server: errors and a lost connection on the way out are
        // routed here too, so the connection leaves the routing only afterwards.
        XCloseDisplay(display_);
    } else {
        // After a lost connection Xlib's own locks are left taken and XCloseDisplay would wait
        // forever: only the socket is closed, the display's memory is given up.
        close(ConnectionNumber(display_));
    }
    X11ErrorRouting::remove(this);
}

}  // namespace kx

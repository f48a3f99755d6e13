#include "platform/X11Connection.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace kx {

// The process-wide handlers, set once, and the connections they route to. Xlib calls the
// handlers without its display lock held; nothing here calls into Xlib under our own lock.
struct X11ErrorRouting {
    std::mutex lock;
    std::map<Display*, X11Connection*> connections;
    XErrorHandler previousError = nullptr;  // null: Xlib's default, which exits
    XIOErrorHandler previousIOError = nullptr;
    // The displays of lost connections, which cannot be freed (see the destructor): kept
    // reachable, so that they are not taken for leaks.
    std::vector<Display*> abandoned;

    // Never destroyed: Xlib may call the handlers during the process's exit.
    static X11ErrorRouting& instance() {
        static X11ErrorRouting* const routing = new X11ErrorRouting;
        return *routing;
    }

    static int onError(Display* display, XErrorEvent* event) {
        XErrorHandler chained = nullptr;
        {
            auto& routing = instance();
            std::lock_guard guard(routing.lock);
            if (const auto it = routing.connections.find(display);
                it != routing.connections.end()) {
                it->second->errors_ += 1;
                it->second->lastError_ = event->error_code;
                return 0;
            }
            chained = routing.previousError;
        }
        return chained ? chained(display, event) : 0;
    }

    // Xlib calls this first on a lost connection, then the display's exit handler. Ours are
    // handled by their exit handler; the handler installed before hears of the others.
    static int onIOError(Display* display) {
        XIOErrorHandler chained = nullptr;
        {
            auto& routing = instance();
            std::lock_guard guard(routing.lock);
            if (routing.connections.contains(display)) return 0;
            chained = routing.previousIOError;
        }
        return chained ? chained(display) : 0;
    }

    // Returning keeps the process alive and the display marked as failed, so later calls on it
    // return at once.
    static void onConnectionLost(Display*, void* data) {
        static_cast<X11Connection*>(data)->alive_ = false;
    }

    static void install(X11Connection* connection) {
        auto& routing = instance();
        static std::once_flag once;
        std::call_once(once, [&routing] {
            // Setting null restores Xlib's default and hands back what was there; setting ours
            // then hands back the default, which tells whether anything else was installed.
            const XErrorHandler current = XSetErrorHandler(nullptr);
            const XErrorHandler xlibDefault = XSetErrorHandler(&onError);
            const XIOErrorHandler currentIO = XSetIOErrorHandler(&onIOError);
            std::lock_guard guard(routing.lock);
            routing.previousError = current == xlibDefault ? nullptr : current;
            routing.previousIOError = currentIO;
        });
        {
            std::lock_guard guard(routing.lock);
            routing.connections[connection->display()] = connection;
        }
        XSetIOErrorExitHandler(connection->display(), &onConnectionLost, connection);
    }

    static void remove(X11Connection* connection) {
        auto& routing = instance();
        std::lock_guard guard(routing.lock);
        if (!connection->alive_) routing.abandoned.push_back(connection->display());
        // The display's memory is free by now: a connection opened meanwhile on another thread
        // may have been given the same address, and its entry stays.
        const auto it = routing.connections.find(connection->display());
        if (it != routing.connections.end() && it->second == connection) {
            routing.connections.erase(it);
        }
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

#pragma once
// Plain Xlib clients for the clipboard tests: a requestor that asks the CLIPBOARD owner for a
// target (following INCR), and a fake owner that serves a text only incrementally or never
// answers at all.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kx::testing {

struct XClient {
    Display* display = XOpenDisplay(nullptr);
    Window window = None;
    Atom clipboard = None, utf8 = None, targets = None, incr = None, property = None;

    XClient() {
        if (!display) throw std::runtime_error("no X display");
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        targets = XInternAtom(display, "TARGETS", False);
        incr = XInternAtom(display, "INCR", False);
        property = XInternAtom(display, "TEST_REPLY", False);
        XSync(display, False);
    }
    ~XClient() {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The next event within timeoutMs.
    bool next(XEvent& event, int timeoutMs) {
        for (;;) {
            if (XPending(display) > 0) {
                XNextEvent(display, &event);
                return true;
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            if (::poll(&fd, 1, timeoutMs) <= 0) return false;
        }
    }

    struct Reply {
        Atom type = None;
        std::string bytes;
    };
    Reply take(Window from, Atom name) {
        Reply out;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, from, name, 0, LONG_MAX / 4, True, AnyPropertyType, &out.type,
                           &format, &count, &after, &data);
        if (data) {
            const std::size_t unit =
                format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
            out.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
            XFree(data);
        }
        return out;
    }
};

class TestRequestor : public XClient {
  public:
    // The owner's answer for target, INCR followed; none when refused or silent for 5 s.
    std::optional<Reply> convert(Atom target) {
        XDeleteProperty(display, window, property);
        XConvertSelection(display, clipboard, target, property, window, CurrentTime);
        XFlush(display);
        XEvent event;
        for (;;) {
            if (!next(event, 5000)) return std::nullopt;
            if (event.type == SelectionNotify) break;
        }
        if (event.xselection.property == None) return std::nullopt;
        Reply reply = take(window, property);
        if (reply.type != incr) return reply;
        Reply whole{None, {}};
        for (;;) {
            if (!next(event, 5000)) return std::nullopt;
            if (event.type != PropertyNotify || event.xproperty.atom != property ||
                event.xproperty.state != PropertyNewValue)
                continue;
            Reply chunk = take(window, property);
            whole.type = chunk.type;
            if (chunk.bytes.empty()) return whole;
            whole.bytes += chunk.bytes;
        }
    }
    std::vector<Atom> atomsOf(const Reply& reply) {
        std::vector<Atom> atoms(reply.bytes.size() / sizeof(long));
        for (std::size_t i = 0; i < atoms.size(); ++i)
            atoms[i] = static_cast<Atom>(reinterpret_cast<const long*>(reply.bytes.data())[i]);
        return atoms;
    }
};

class FakeOwner : public XClient {
  public:
    // silent: takes the clipboard and never answers a request.
    FakeOwner(std::string text, bool silent) : text_(std::move(text)), silent_(silent) {
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        XSync(display, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeOwner() {
        stop_ = true;
        thread_.join();
    }
    int requestsSeen() const { return requests_; }

  private:
    void serve() {
        Window requestor = None;
        Atom into = None;
        std::size_t offset = 0;
        bool sending = false;
        XEvent event;
        while (!stop_) {
            if (!next(event, 20)) continue;
            if (event.type == SelectionRequest) {
                ++requests_;
                const XSelectionRequestEvent& r = event.xselectionrequest;
                if (silent_ || r.target != utf8) continue;
                requestor = r.requestor;
                into = r.property;
                offset = 0;
                sending = true;
                XSelectInput(display, requestor, PropertyChangeMask);
                const long size = static_cast<long>(text_.size());
                XChangeProperty(display, requestor, into, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                XEvent reply{};
                reply.xselection =
                    XSelectionEvent{SelectionNotify, 0,        True, display, requestor,
                                    r.selection,     r.target, into, r.time};
                XSendEvent(display, requestor, False, NoEventMask, &reply);
                XFlush(display);
            } else if (event.type == PropertyNotify && sending &&
                       event.xproperty.window == requestor && event.xproperty.atom == into &&
                       event.xproperty.state == PropertyDelete) {
                const std::size_t n = std::min<std::size_t>(48 * 1024, text_.size() - offset);
                XChangeProperty(display, requestor, into, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text_.data() + offset),
                                static_cast<int>(n));
                XFlush(display);
                offset += n;
                if (n == 0) sending = false;
            }
        }
    }

    std::string text_;
    bool silent_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace kx::testing

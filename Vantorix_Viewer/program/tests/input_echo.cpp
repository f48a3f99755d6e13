// The host display's witness in real runs: one window over the whole screen that holds the
// keyboard focus and prints, one line each as it arrives, what the X server hands it:
//   ready WIDTH HEIGHT        once the window is mapped and focused
//   motion X Y                a pointer position in screen pixels
//   press|release BUTTON X Y  a pointer button
//   key KEYSYM                a key press, by its keysym's name (lower-case level)
// It draws a few coloured landmarks and the text typed so far, so that a grab of the streamed
// screen shows where the keys went. Runs until it is stopped.
// With --watch it opens no window and leaves the screen as it is (a test scene painted there
// stays visible) and prints the same "ready", "motion" and "key" lines: the keys from the X
// server's raw input on the root window, the pointer's position as it changes.
//
//   kx-input-echo [--watch]
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

unsigned long colour(Display* display, int screen, const char* name) {
    XColor exact{}, shown{};
    if (XAllocNamedColor(display, DefaultColormap(display, screen), name, &shown, &exact) == 0)
        return WhitePixel(display, screen);
    return shown.pixel;
}

void draw(Display* display, Window window, GC gc, int screen, int width, int height,
          const std::string& typed) {
    struct Landmark {
        const char* colour;
        int x, y;
    };
    // Squares at the quarters of the screen, in colours a grab tells apart.
    const Landmark landmarks[] = {{"red", width / 4, height / 4},
                                  {"green", 3 * width / 4, height / 4},
                                  {"blue", width / 4, 3 * height / 4},
                                  {"yellow", 3 * width / 4, 3 * height / 4}};
    for (const Landmark& mark : landmarks) {
        XSetForeground(display, gc, colour(display, screen, mark.colour));
        XFillRectangle(display, window, gc, mark.x - 40, mark.y - 40, 80, 80);
    }
    XSetForeground(display, gc, BlackPixel(display, screen));
    const std::string line = "typed: " + typed;
    XDrawString(display, window, gc, width / 2 - 60, height / 2, line.c_str(),
                static_cast<int>(line.size()));
}

// The keys as the server sees them before any window does (its raw events on the root
// window), and the pointer's position every 5 ms (a warped pointer makes no raw event).
int watch(Display* display, int width, int height) {
    int opcode = 0, event = 0, error = 0, major = 2, minor = 1;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        std::fprintf(stderr, "kx-input-echo: the X server has no XInput 2.1\n");
        return 1;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    const Window root = DefaultRootWindow(display);
    XISelectEvents(display, root, &mask, 1);
    XSync(display, False);
    std::printf("ready %d %d\n", width, height);
    int lastX = -1, lastY = -1;
    for (;;) {
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        if (XPending(display) == 0) poll(&connection, 1, 5);
        Window rootReturn = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int buttons = 0;
        if (XQueryPointer(display, root, &rootReturn, &child, &x, &y, &wx, &wy, &buttons) &&
            (x != lastX || y != lastY)) {
            std::printf("motion %d %d\n", x, y);
            lastX = x;
            lastY = y;
        }
        while (XPending(display) > 0) {
            XEvent xevent;
            XNextEvent(display, &xevent);
            XGenericEventCookie* cookie = &xevent.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode ||
                !XGetEventData(display, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                const KeySym keysym =
                    XkbKeycodeToKeysym(display, static_cast<KeyCode>(raw->detail), 0, 0);
                const char* name = XKeysymToString(keysym);
                std::printf("key %s\n", name != nullptr ? name : "NoSymbol");
            }
            XFreeEventData(display, cookie);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool watching = argc == 2 && std::strcmp(argv[1], "--watch") == 0;
    if (argc > 1 && !watching) {
        std::fprintf(stderr, "usage: kx-input-echo [--watch]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "kx-input-echo: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    if (watching) return watch(display, width, height);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour(display, screen, "light grey");
    attributes.event_mask = ExposureMask | StructureNotifyMask | PointerMotionMask |
                            ButtonPressMask | ButtonReleaseMask | KeyPressMask;
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XMapRaised(display, window);

    std::string typed;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
            case MapNotify:
                XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
                XSync(display, False);
                std::printf("ready %d %d\n", width, height);
                break;
            case Expose:
                if (event.xexpose.count == 0)
                    draw(display, window, gc, screen, width, height, typed);
                break;
            case MotionNotify:
                std::printf("motion %d %d\n", event.xmotion.x_root, event.xmotion.y_root);
                break;
            case ButtonPress:
            case ButtonRelease:
                std::printf("%s %u %d %d\n", event.type == ButtonPress ? "press" : "release",
                            event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root);
                break;
            case KeyPress: {
                const KeySym keysym = XLookupKeysym(&event.xkey, 0);
                const char* name = XKeysymToString(keysym);
                std::printf("key %s\n", name != nullptr ? name : "NoSymbol");
                char text[8] = {};
                if (XLookupString(&event.xkey, text, sizeof text - 1, nullptr, nullptr) == 1 &&
                    text[0] >= ' ' && text[0] < 0x7f) {
                    typed += text[0];
                    XClearWindow(display, window);
                    draw(display, window, gc, screen, width, height, typed);
                }
                break;
            }
            default:
                break;
        }
    }
}

// The host display's witness in real runs: one window over the whole screen that holds the
// keyboard focus and prints, one line each as it arrives, what the X server hands it:
//   ready WIDTH HEIGHT        once the window is mapped and focused
//   motion X Y                a pointer position in screen pixels
//   press|release BUTTON X Y  a pointer button
//   key KEYSYM                a key press, by its keysym's name (lower-case level)
// It draws a few coloured landmarks and the text typed so far, so that a grab of the streamed
// screen shows where the keys went. Runs until it is stopped.
//
//   kx-input-echo
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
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

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "kx-input-echo: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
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
